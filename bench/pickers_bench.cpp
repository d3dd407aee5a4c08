// The canvas pickers' per-frame work. The outlines, handles and markers of a local mask with ten
// parts on a 24 MP photo (6000 x 4000, turned and cropped so that every point goes through the
// geometry), built and painted into a draw list as the UI thread does each frame; beside it the
// painting alone of the same number of points already on the screen. And the levels pick marks
// of a 900 x 600 measurement grid, beside a plain loop that writes the same picture from the
// cells without the threshold and the widening.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <cmath>
#include <vector>

#include "develop/mod.hpp"
#include "levels.hpp"
#include "panels/maskui/mod.hpp"
#include "raw/geometry.hpp"

namespace pickers_bench {

namespace {

constexpr std::uint64_t SW = 6000, SH = 4000;

struct MaskFixture {
  std::vector<rawmask::Mask> list;
  std::vector<develop::GeomOp> geometry;
  ImGuiContext* ctx = ImGui::CreateContext();
  MaskFixture() {
    // One frame begun, so that the draw lists' shared data (circle tessellation) is set up.
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1600, 1000);
    io.Fonts->Build();
    ImGui::NewFrame();
    geometry = {*develop::GeomOp::parse("rotate 1"),
                *develop::GeomOp::parse("crop 200 100 3600 5600")};
    rawmask::Mask m;
    for (int i = 0; i < 10; ++i) {
      const float x = 0.1f + 0.08f * static_cast<float>(i);
      rawmask::Part p;
      if (i % 2 == 0)
        p.shape = rawmask::Radial{{x, 0.3f}, {0.08f, 0.05f}, 0.3f, 0.5f};
      else
        p.shape = rawmask::Linear{{x, 0.2f}, {x + 0.05f, 0.5f}};
      p.mode = i == 0 ? rawmask::MaskMode::Add : rawmask::MaskMode::Subtract;
      m.parts.push_back(p);
    }
    list.push_back(m);
    for (int i = 0; i < 4; ++i) list.push_back(maskui::with_part(m.parts[1]));
  }
  maskui::ToScreen to_screen() const {
    return [this](rawmask::Point p) -> std::optional<std::array<float, 2>> {
      const auto d = raw::point_from_source(geometry, SW, SH, {p[0] * float(SW), p[1] * float(SW)});
      if (!d) return std::nullopt;
      return std::array<float, 2>{20.0f + (*d)[0] * 0.2f, 10.0f + (*d)[1] * 0.2f};
    };
  }
};

MaskFixture& mask_fixture() {
  static MaskFixture f;
  return f;
}

void paint(ImDrawList& dl, const maskui::Mark& m) {
  if (m.kind == maskui::Mark::Kind::Line) {
    std::vector<ImVec2> v;
    for (const auto& p : m.points) v.emplace_back(p[0], p[1]);
    if (m.halo) dl.AddPolyline(v.data(), int(v.size()), IM_COL32(0, 0, 0, 110), 0, 3.0f);
    dl.AddPolyline(v.data(), int(v.size()),
                   IM_COL32(m.colour[0], m.colour[1], m.colour[2], m.colour[3]), 0, m.width);
  } else {
    dl.AddCircleFilled(ImVec2(m.points[0][0], m.points[0][1]), m.radius, IM_COL32_WHITE);
  }
}

void BM_MaskMarks10Parts24MP(benchmark::State& state) {
  MaskFixture& f = mask_fixture();
  const maskui::ToScreen to_screen = f.to_screen();
  ImDrawList dl(ImGui::GetDrawListSharedData());
  std::size_t points = 0;
  for (auto _ : state) {
    dl._ResetForNewFrame();
    dl.PushClipRectFullScreen();
    const auto marks = maskui::mask_marks(f.list, 0, 3, to_screen);
    points = 0;
    for (const auto& m : marks) {
      paint(dl, m);
      points += m.points.size();
    }
    benchmark::DoNotOptimize(dl.VtxBuffer.Data);
  }
  state.counters["points"] = static_cast<double>(points);
}
BENCHMARK(BM_MaskMarks10Parts24MP)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The painting alone: the same marks, their points already on the screen.
void BM_MaskMarksPaintOnly(benchmark::State& state) {
  MaskFixture& f = mask_fixture();
  const auto marks = maskui::mask_marks(f.list, 0, 3, f.to_screen());
  ImDrawList dl(ImGui::GetDrawListSharedData());
  for (auto _ : state) {
    dl._ResetForNewFrame();
    dl.PushClipRectFullScreen();
    for (const auto& m : marks) paint(dl, m);
    benchmark::DoNotOptimize(dl.VtxBuffer.Data);
  }
}
BENCHMARK(BM_MaskMarksPaintOnly)->Unit(benchmark::kMicrosecond)->UseRealTime();

levels::Grid marks_grid() {
  levels::Grid g;
  g.width = 900;
  g.height = 600;
  for (std::uint64_t y = 0; y < g.height; ++y)
    for (std::uint64_t x = 0; x < g.width; ++x) {
      const float v = 0.5f + 0.5f * std::sin(0.013f * float(x)) * std::cos(0.021f * float(y));
      const color::Rgb c{v, v * 0.9f, v * 0.8f};
      g.cells.push_back(c);
      g.samples.push_back(c);
    }
  return g;
}

void BM_LevelsPickMarks900x600(benchmark::State& state) {
  const levels::Grid g = marks_grid();
  for (auto _ : state) {
    auto rgba = levels::pick_marks(g, state.range(0) != 0);
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_LevelsPickMarks900x600)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same picture's memory walk: one pass over the cells writing amber where a cell is dark.
void BM_LevelsPickMarksPlainLoop900x600(benchmark::State& state) {
  const levels::Grid g = marks_grid();
  for (auto _ : state) {
    std::vector<std::uint8_t> rgba(g.width * g.height * 4, 0);
    for (std::size_t i = 0; i < g.cells.size(); ++i)
      if (g.cells[i] && (*g.cells[i])[2] < 0.05f) {
        rgba[4 * i] = 240;
        rgba[4 * i + 1] = 166;
        rgba[4 * i + 2] = 58;
        rgba[4 * i + 3] = 255;
      }
    benchmark::DoNotOptimize(rgba.data());
  }
}
BENCHMARK(BM_LevelsPickMarksPlainLoop900x600)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace pickers_bench
