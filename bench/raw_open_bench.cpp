// The first pictures of a camera raw opened in the window, side by side: the camera's embedded
// picture (what the window shows at once) and the open worker's whole answer with its developed
// preview (what replaces it). The goal for the developed preview is under a second. The whole
// answer is then taken apart: the decode of the whole light with its measurements, and the
// preview's develop from that decode with the settings a newly opened photo gets.
//   EDITOR_GPU_PROFILE=1 build/bench/editor-bench --benchmark_filter=RawOpen
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <variant>
#include <vector>

#include "color.hpp"
#include "files/openfile.hpp"
#include "files/rawopen.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/inputs.hpp"
#include "job.hpp"
#include "open.hpp"
#include "reduced.hpp"
#include "session/decode.hpp"
#include "session/open.hpp"

namespace raw_open_bench {

namespace {

const char* const CAMERA_RAW = "/usr/share/doc/rawtran/IMG_5952.CR2";
// The reduced copy's limit before the canvas has told its size.
constexpr std::uint64_t PREVIEW_SIZE = 2560;

std::vector<std::uint8_t> camera_raw_bytes() {
  std::ifstream in(CAMERA_RAW, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The open's decode of a photo without stored settings: the newest process and its demosaic.
std::uint32_t open_kind() {
  return session::decode_kind(session::open_process(std::nullopt));
}

// The whole light as the open decodes it, and the settings of the photo's new raw layer.
struct Opened {
  raw::Decoded decoded;
  develop::Develop settings;
};

const Opened* opened() {
  static const std::optional<Opened> o = []() -> std::optional<Opened> {
    const auto bytes = camera_raw_bytes();
    if (bytes.empty()) return std::nullopt;
    auto d = editor_raw::decode_prepared(bytes, open_kind(), 3, nullptr,
                                         std::chrono::steady_clock::now());
    if (!d) return std::nullopt;
    Opened out{std::move(*d), {}};
    out.settings =
        editor_raw::layer_develop(out.decoded, std::nullopt, session::open_process(std::nullopt));
    return out;
  }();
  return o ? &*o : nullptr;
}

void BM_RawOpenCameraPicture(benchmark::State& state) {
  const auto bytes = camera_raw_bytes();
  if (bytes.empty()) return state.SkipWithError("rawtran-doc is not installed");
  for (auto _ : state) {
    auto picture = rawopen::embedded_preview(bytes);
    if (!picture) return state.SkipWithError("no embedded picture");
    benchmark::DoNotOptimize(picture->rgb.data());
  }
}
BENCHMARK(BM_RawOpenCameraPicture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole open at the initial preview size, from reading the file to the developed preview.
void BM_RawOpenDevelopedPreview(benchmark::State& state) {
  if (!std::filesystem::exists(CAMERA_RAW)) return state.SkipWithError("rawtran-doc is missing");
  for (auto _ : state) {
    openjob::OpenJob job;
    job.file_name = "IMG_5952.CR2";
    job.path = CAMERA_RAW;
    job.layer_name = "Background";
    job.job = job::make_job();
    auto result = rawopen::open_raw(job, 2560, openfile::flatten_on_gpu);
    if (!std::holds_alternative<openjob::Raw>(result)) return state.SkipWithError("open failed");
    // The "raw" thread finishing the whole light is not waited for: the preview is the answer.
    job.job->request_cancel();
  }
}
BENCHMARK(BM_RawOpenDevelopedPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

// The decode share of the open: the raw library's decode at full size with the program's
// demosaic, then the decode-time processing with its measurements (blur, noise, fringes).
void BM_RawOpenDecode(benchmark::State& state) {
  const auto bytes = camera_raw_bytes();
  if (bytes.empty()) return state.SkipWithError("rawtran-doc is not installed");
  for (auto _ : state) {
    auto d = editor_raw::decode_prepared(bytes, open_kind(), 3, nullptr,
                                         std::chrono::steady_clock::now());
    if (!d) return state.SkipWithError("the decode failed");
    benchmark::DoNotOptimize(d->width);
  }
}
BENCHMARK(BM_RawOpenDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

// The develop share of the open: the whole light brought to the preview's size and developed
// there with a new photo's settings (capture sharpening on, unlike a default record). A develop
// before the timing compiles and first runs every kernel; each timed develop takes a new buffer
// generation, so neither the upload nor the chain's caches help.
void BM_RawOpenPreviewDevelop(benchmark::State& state) {
  const Opened* o = opened();
  if (!o) return state.SkipWithError("rawtran-doc is not installed");
  const raw::Decoded& d = o->decoded;
  const reduced::Size size = reduced::fit(d.width, d.height, PREVIEW_SIZE);
  const auto analysis = gpu::develop::RawAnalysis::from_decoded(d);
  const auto shot = gpu::develop::shot_from(d.shot);
  const auto develop_once = [&] {
    const auto rgb = d.view().rgb_pixels(size.width, size.height);
    const gpu::develop::RawInput in{raw::RawImage::from_f32(rgb, size.width, size.height), 0};
    return gpu::develop::render(in, analysis, shot, o->settings,
                                static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto),
                                size.scale);
  };
  if (!develop_once()) return state.SkipWithError("the develop failed");
  for (auto _ : state) {
    auto out = develop_once();
    if (!out) return state.SkipWithError("the develop failed");
    benchmark::DoNotOptimize(out->raster.tile_id(0));
  }
}
BENCHMARK(BM_RawOpenPreviewDevelop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace raw_open_bench
