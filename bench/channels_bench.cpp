// The Channels tab. Loading the composite as a selection (Ctrl-click on the composite row): the
// luminosity coverage of a 6000 x 4000 composite with a distinct tile in every slot, beside a
// plain parallel loop over the same pixels held flat, writing a flat 16-bit plane. Goal: the
// coverage within 1.5 times the loop. And a frame of the list with nothing changed (composite,
// three colours, a layer mask, two alpha channels, thumbnails already made): the goal is under
// 0.3 ms of the interface thread.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "app/state.hpp"
#include "job.hpp"
#include "num.hpp"
#include "panels/channels.hpp"
#include "process_time.hpp"
#include "raster/map.hpp"
#include "ui_context.hpp"

namespace channels_bench {

namespace {

// Both load benchmarks use this size, 24 million pixels each, so their times can be divided
// directly.
constexpr std::uint64_t W = 6000, H = 4000;

// Values are k / 999 with k from 0 to 999, so both 0 and 1 can occur. At x = 1, y = 2, c = 1 the
// sum is 7 + 26 + 101 = 134, giving about 0.134. Channel 3 is alpha, so coverage varies with it
// too.
float pattern(std::uint64_t x, std::uint64_t y, unsigned c) {
  return static_cast<float>((x * 7 + y * 13 + c * 101) % 1000) / 999.0f;
}

raster::RgbaRaster composite() {
  raster::RgbaRaster r = raster::new_rgba(W, H, {0, 0, 0, 1});
  // Comes before the parallel fill, in which each call writes only the tile of its own slot.
  r.own_zero_tiles();
  job::parallel_for(r.slot_count(), [&](std::size_t s) {
    auto t = r.tile_mut(s);
    const std::uint64_t x0 = r.slot_x0(s), y0 = r.slot_y0(s);
    for (std::size_t i = 0; i < t.size(); ++i) {
      // Tiles are 256 pixels wide and stored by rows: the low eight bits of i are the column, the
      // rest the row. i = 515 is column 3, row 2. Adding the slot's origin gives each pixel the
      // value the flat loop has at the same x, y.
      const std::uint64_t x = x0 + (i & 255), y = y0 + (i >> 8);
      t[i] = {pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2), pattern(x, y, 3)};
    }
  });
  return r;
}

void BM_ChannelLoadLuminosity(benchmark::State& state) {
  const raster::RgbaRaster c = composite();
  // Read after the composite is built, so its cost stays out of cpu_ms.
  const double start = bench_time::process_seconds();
  // The returned coverage is a temporary, so freeing it is timed as well.
  for (auto _ : state) benchmark::DoNotOptimize(raster::luminosity_coverage(c));
  bench_time::count_process_ms(state, start);
  bench_time::count_load(state);
}
BENCHMARK(BM_ChannelLoadLuminosity)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ChannelLoadPlainLoop(benchmark::State& state) {
  std::vector<raster::Rgba> flat(W * H);
  job::parallel_for(H, [&](std::size_t y) {
    for (std::uint64_t x = 0; x < W; ++x)
      flat[y * W + x] = {pattern(x, y, 0), pattern(x, y, 1), pattern(x, y, 2), pattern(x, y, 3)};
  });
  const double start = bench_time::process_seconds();
  for (auto _ : state) {
    // Allocated inside the timed loop, so the peer also pays for a new 48 MB result in every
    // iteration.
    std::vector<std::uint16_t> out(W * H);
    job::parallel_ranges(H, 16, [&](std::size_t y0, std::size_t y1) {
      // Rows lie end to end in `flat`, so one index covers a whole range: rows 2 and 3 are i =
      // 12000 to 23999. Ranges share no rows and need no locking.
      for (std::size_t i = y0 * W; i < y1 * W; ++i) {
        const raster::Rgba& p = flat[i];
        // The weights add up to 1, so the result stays within 0 to 1: a grey of 0.5 at alpha 0.5
        // gives 0.25. The brackets fix the order of the float additions; regrouping them can
        // change the rounding.
        out[i] = num::quant16(((0.3f * p[0] + 0.59f * p[1]) + 0.11f * p[2]) * p[3]);
      }
    });
    benchmark::DoNotOptimize(out.data());
  }
  bench_time::count_process_ms(state, start);
  bench_time::count_load(state);
}
BENCHMARK(BM_ChannelLoadPlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

app::App channel_document() {
  document::DocumentContent c;
  c.width = 2000;
  c.height = 1400;
  document::Layer l;
  l.id = 1;
  l.content = document::Pixels{raster::new_rgba16(c.width, c.height, {30000, 40000, 50000, 65535})};
  l.mask = raster::new_mask(c.width, c.height, 40000);
  c.layers.push_back(std::move(l));
  c.channels.push_back({"Alpha 1", raster::new_mask(c.width, c.height, 20000)});
  c.channels.push_back({"Alpha 2", raster::new_mask(c.width, c.height, 60000)});
  // Must stay above the ids in use; the single layer has id 1.
  c.next_layer_id = 2;
  app::OpenDocument od;
  od.doc = document::make_document(1, "bench", std::move(c));
  app::App a;
  a.settings.lang = settings::Lang::En;
  a.add_document(std::move(od));
  return a;
}

// One complete ImGui frame. It needs a current context, and the position and size must be set
// before Begin, since they apply to the next window opened. Render ends the frame and builds the
// draw lists without drawing them.
void list_frame(app::App& app, app::Ui& ui, ui::TextureStore& tex) {
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(1288, 84));
  ImGui::SetNextWindowSize(ImVec2(312, 600));
  ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings);
  channels::channels_list(app, ui, tex);
  channels::channel_buttons(app, ui);
  ImGui::End();
  ImGui::Render();
}

void BM_ChannelsFrameUnchanged(benchmark::State& state) {
  benchui::Context context(ImVec2(800, 600));  // resting on the canvas
  app::App app = channel_document();
  channels::State& cs = channels::state(app);
  const raster::RgbaRaster small = raster::new_rgba(64, 45, {0.3f, 0.5f, 0.7f, 1.0f});
  // A constant, so that no frame reports a change to the list.
  cs.generation = [](const app::App&) -> std::uint64_t { return 7; };
  // Holds `small` by reference, so `small` must outlive the frames drawn below. The answer is
  // Ready at once, whatever the arguments.
  cs.picture = [&small](const app::App&, std::uint64_t, std::uint64_t) {
    channels::PictureAnswer a;
    a.state = channels::PictureState::Ready;
    a.picture = channels::Picture{small, std::nullopt};
    return a;
  };
  app::Ui ui;
  ui::MemoryTextures tex;
  // Untimed frames for first-time work; `ui` and `tex` carry over into the timed ones.
  for (int i = 0; i < 5; ++i) list_frame(app, ui, tex);
  std::vector<double> ms;
  for (auto _ : state) {
    // Processor time of this thread alone, taken around the frame so that push_back is not
    // counted.
    const double c0 = bench_time::thread_ms();
    list_frame(app, ui, tex);
    ms.push_back(bench_time::thread_ms() - c0);
  }
  bench_time::count_median(state, "thread_ms_median", ms);
  // With no samples, size() - 1 would wrap around. 200 samples give index 190.
  if (!ms.empty())
    state.counters["thread_ms_p95"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  bench_time::count_load(state);
}
BENCHMARK(BM_ChannelsFrameUnchanged)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace channels_bench
