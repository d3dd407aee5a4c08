#include <benchmark/benchmark.h>

#include <cmath>

#include "document/mod.hpp"
#include "select/feather.hpp"
#include "select/selection.hpp"

namespace selection_bench {

namespace {

constexpr std::uint64_t W = 8660, H = 5774;  // about 50 MP

// A 10,000-point lasso: a wobbly loop across most of the image.
selection::SelectionPart lasso() {
  selection::Path p;
  p.reserve(10000);
  for (int i = 0; i < 10000; ++i) {
    const float t = static_cast<float>(i) / 10000.0f * 6.2831855f;
    const float r = 0.42f + 0.04f * std::sin(37.0f * t) + 0.02f * std::cos(191.0f * t);
    p.push_back({W * (0.5f + r * std::cos(t)), H * (0.5f + r * 1.1f * std::sin(t))});
  }
  return {selection::polygon(std::move(p)), false};
}

void BM_RasteriseLasso(benchmark::State& state) {
  const auto part = lasso();
  for (auto _ : state) benchmark::DoNotOptimize(selection::rasterize(part, W, H, 1.0f));
}
BENCHMARK(BM_RasteriseLasso)->Unit(benchmark::kMillisecond);

// Feathered lasso at 8 px (full-resolution tiles) and 200 px (reduced grid).
void BM_FeatherLasso(benchmark::State& state) {
  const selection::SelectionPart part{
      selection::feathered(lasso(), static_cast<float>(state.range(0)),
                           selection::FeatherSide::Outside),
      false};
  for (auto _ : state) benchmark::DoNotOptimize(selection::rasterize(part, W, H, 1.0f));
}
BENCHMARK(BM_FeatherLasso)->Arg(8)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// The feather dialog's preview job on its largest plane (a 4000 x 3000 photo's 1280 x 960
// reduced coverage of an ellipse), 60 preview pixels wide, each side; beside it the same job
// without a feather (copy, overlay and outline only), the floor any preview pays.
constexpr std::uint64_t PW = 1280, PH = 960;

std::vector<float> preview_plane() {
  const selection::SelectionPart part{selection::ellipse(200, 150, 1100, 820), false};
  return selection::coverage_at_scale(part, PW, PH, 1.0f);
}

void BM_FeatherPreviewJob(benchmark::State& state) {
  const auto plane = preview_plane();
  const auto side = static_cast<selection::FeatherSide>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(feather::preview(plane, PW, PH, 60.0f, 1.0f, side));
}
BENCHMARK(BM_FeatherPreviewJob)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_FeatherPreviewUnfeathered(benchmark::State& state) {
  const auto plane = preview_plane();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        feather::preview(plane, PW, PH, 0.0f, 1.0f, selection::FeatherSide::Center));
}
BENCHMARK(BM_FeatherPreviewUnfeathered)->Unit(benchmark::kMillisecond);

// An undo or redo of a selection step on a 24 MP document (6000 x 4000, a 10,000-point lasso
// feathered by 8 px): the step puts back the selection replaced last, with its masks and outline
// (0), beside building the same selection again as the step did before it kept them (1). Each
// round deselects and selects again, the deselect's cost in both.
void BM_SelectionStepBack(benchmark::State& state) {
  constexpr std::uint64_t DW = 6000, DH = 4000;
  selection::Path p;
  for (int i = 0; i < 10000; ++i) {
    const float t = static_cast<float>(i) / 10000.0f * 6.2831855f;
    const float r = 0.42f + 0.04f * std::sin(37.0f * t) + 0.02f * std::cos(191.0f * t);
    p.push_back({DW * (0.5f + r * std::cos(t)), DH * (0.5f + r * 1.1f * std::sin(t))});
  }
  const document::SelectionPart part{selection::feathered({selection::polygon(std::move(p)), false},
                                                          8.0f, selection::FeatherSide::Outside),
                                     false};
  document::Document d = document::make_document(
      1, "t",
      document::from_single_layer(raster::new_rgba16(DW, DH, {1, 2, 3, 65535}), "Background"));
  document::set_selection(d, part);
  const bool build = state.range(0) == 1;
  for (auto _ : state) {
    document::set_selection(d, std::nullopt);
    if (build) d.replaced_selection.reset();
    document::set_selection(d, part);
  }
}
BENCHMARK(BM_SelectionStepBack)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace selection_bench
