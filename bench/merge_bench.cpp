// The HDR core on a bracket of three 24-megapixel frames (a quarter, one and four times the
// Canon CR2 sample's light, clipped at 1, the camera moved by a few pixels between them), with
// alignment and ghost removal at Medium, beside Hugin's align_image_stack followed by enfuse on
// the same frames as 16-bit TIFFs. The peers run when installed and are skipped otherwise.
#include <sys/resource.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "cr2.hpp"
#include "io/encode.hpp"
#include "merge/hdr.hpp"
#include "merge/job.hpp"
#include "raster/interleave.hpp"

namespace merge_bench {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t W = 6000, H = 4000;

// The three frames, made once: the CR2's frame tiled up to 6000 x 4000, times each gain.
const std::vector<merge::BracketFrame>* bracket() {
  static const std::optional<std::vector<merge::BracketFrame>> frames =
      []() -> std::optional<std::vector<merge::BracketFrame>> {
    std::ifstream in(bench::CR2_FILE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto p = merge::load_raw(bytes, false);
    if (!p || !p->decoded.profile) return std::nullopt;
    const merge::Pixels src =
        merge::frame_pixels(p->decoded, merge::white_gains(p->decoded.profile->color.white_gains));
    const std::uint64_t sw = p->decoded.width, sh = p->decoded.height;
    std::vector<merge::BracketFrame> out;
    const std::array<std::pair<float, std::array<int, 2>>, 3> shots = {
        {{0.25f, {0, 0}}, {1.0f, {3, -2}}, {4.0f, {-1, 4}}}};
    for (const auto& [gain, shift] : shots) {
      merge::BracketFrame f;
      f.width = W;
      f.height = H;
      f.exposure = gain;
      f.pixels.resize(W * H);
      job::parallel_for(H, [&](std::size_t y) {
        for (std::uint64_t x = 0; x < W; ++x) {
          // Mirrored tiling keeps the picture continuous across the copies.
          const auto fold = [](std::int64_t v, std::uint64_t n) {
            const std::int64_t period = static_cast<std::int64_t>(2 * n);
            std::int64_t m = ((v % period) + period) % period;
            return static_cast<std::uint64_t>(m < static_cast<std::int64_t>(n) ? m
                                                                               : period - 1 - m);
          };
          const merge::Rgb& s = src[fold(static_cast<std::int64_t>(y) - shift[1], sh) * sw +
                                    fold(static_cast<std::int64_t>(x) - shift[0], sw)];
          f.pixels[y * W + x] = {std::min(s[0] * gain, 1.0f), std::min(s[1] * gain, 1.0f),
                                 std::min(s[2] * gain, 1.0f)};
        }
      });
      out.push_back(std::move(f));
    }
    return out;
  }();
  return frames ? &*frames : nullptr;
}

void BM_MergeBracket24mp(benchmark::State& s) {
  const auto* frames = bracket();
  if (!frames) {
    s.SkipWithError("the CR2 sample is missing");
    return;
  }
  for (auto _ : s) {
    auto m = merge::merge_bracket(*frames, true, merge::GhostLevel::Medium, {});
    benchmark::DoNotOptimize(m);
  }
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  s.counters["peak_rss_mb"] = static_cast<double>(u.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_MergeBracket24mp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

bool installed(const char* program) {
  return std::system((std::string("command -v ") + program + " > /dev/null 2>&1").c_str()) == 0;
}

// The frames as 16-bit TIFFs in a folder of their own, written once.
std::optional<fs::path> tiff_frames() {
  static const std::optional<fs::path> dir = []() -> std::optional<fs::path> {
    const auto* frames = bracket();
    if (!frames) return std::nullopt;
    const fs::path d = fs::temp_directory_path() / "merge-bench-frames";
    fs::create_directories(d);
    for (std::size_t i = 0; i < frames->size(); ++i) {
      const merge::BracketFrame& f = (*frames)[i];
      std::vector<std::uint16_t> samples(f.pixels.size() * 3);
      for (std::size_t p = 0; p < f.pixels.size(); ++p)
        for (int c = 0; c < 3; ++c) samples[p * 3 + c] = io::pack16(f.pixels[p][c]);
      const raster::RgbaRaster r = raster::rgba_from_interleaved(f.width, f.height, 3, samples);
      std::vector<std::uint8_t> bytes;
      if (!io::encode_image(r, nullptr, io::RasterFormat::Tiff, 1, std::nullopt, {1, 1, 1},
                            std::nullopt, false, bytes))
        return std::nullopt;
      std::ofstream(d / ("frame" + std::to_string(i) + ".tif"), std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()),
                 static_cast<std::streamsize>(bytes.size()));
    }
    return d;
  }();
  return dir;
}

// align_image_stack lines the frames up (its own alignment by control points) and enfuse blends
// them: the peers' road from a bracket to one image.
void BM_MergeBracket24mpPeerHugin(benchmark::State& s) {
  if (!installed("align_image_stack") || !installed("enfuse")) {
    s.SkipWithError("align_image_stack or enfuse is not installed");
    return;
  }
  const auto dir = tiff_frames();
  if (!dir) {
    s.SkipWithError("the frames could not be written");
    return;
  }
  const std::string d = dir->string();
  const std::string cmd = "cd " + d + " && align_image_stack -a aligned_ frame0.tif frame1.tif " +
                          "frame2.tif > /dev/null 2>&1 && enfuse -o fused.tif aligned_0000.tif " +
                          "aligned_0001.tif aligned_0002.tif > /dev/null 2>&1";
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("the peers failed");
}
BENCHMARK(BM_MergeBracket24mpPeerHugin)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

// align_image_stack alone, for when enfuse is missing: a lower bound of the peers' time.
void BM_MergeBracket24mpPeerAlignOnly(benchmark::State& s) {
  if (!installed("align_image_stack")) {
    s.SkipWithError("align_image_stack is not installed");
    return;
  }
  const auto dir = tiff_frames();
  if (!dir) {
    s.SkipWithError("the frames could not be written");
    return;
  }
  const std::string cmd = "cd " + dir->string() +
                          " && align_image_stack -a aligned_ frame0.tif frame1.tif frame2.tif " +
                          "> /dev/null 2>&1";
  for (auto _ : s)
    if (std::system(cmd.c_str()) != 0) s.SkipWithError("align_image_stack failed");
}
BENCHMARK(BM_MergeBracket24mpPeerAlignOnly)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace

}  // namespace merge_bench
