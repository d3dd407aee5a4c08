// The first pictures of a camera raw opened in the window, side by side: the camera's embedded
// picture (what the window shows at once) and the open worker's whole answer with its developed
// preview (what replaces it). The goal for the developed preview is under a second.
//   build/bench/editor-bench --benchmark_filter=RawOpen
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>
#include <vector>

#include "job.hpp"
#include "openfile.hpp"
#include "rawopen.hpp"

namespace {

const char* const CAMERA_RAW = "/usr/share/doc/rawtran/IMG_5952.CR2";

void BM_RawOpenCameraPicture(benchmark::State& state) {
  std::ifstream in(CAMERA_RAW, std::ios::binary);
  const std::vector<std::uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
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
    openfile::OpenJob job;
    job.file_name = "IMG_5952.CR2";
    job.path = CAMERA_RAW;
    job.layer_name = "Background";
    job.job = job::make_job();
    auto result = rawopen::open_raw(job, 2560);
    if (!std::holds_alternative<openfile::Raw>(result)) return state.SkipWithError("open failed");
    // The "raw" thread finishing the whole light is not waited for: the preview is the answer.
    job.job->request_cancel();
  }
}
BENCHMARK(BM_RawOpenDevelopedPreview)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
