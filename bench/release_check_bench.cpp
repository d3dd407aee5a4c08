// The release check on the UI thread. The first frame's logic pass with automatic checks on
// beside the same pass with them off: the check only notes the time then, so the two should
// cost the same (the exchange starts ten seconds later, on its own thread). And the check's step
// of every later frame with ten open tabs, off, waiting for the next daily check and with a
// check in flight (goal: under 50 µs a frame together with the recovery, pressure and idle steps).
#include <benchmark/benchmark.h>

#include "app/state.hpp"
#include "app/updates.hpp"

namespace release_check_bench {

namespace {

app::OpenDocument small_document(std::uint64_t id) {
  document::DocumentContent c;
  c.width = 64;
  c.height = 64;
  document::Layer l;
  l.id = 1;
  l.name = "layer";
  l.content = document::Pixels{raster::new_rgba16(c.width, c.height, {0, 0, 0, 65535})};
  c.layers.push_back(std::move(l));
  c.next_layer_id = 2;
  app::OpenDocument d;
  d.doc = document::make_document(id, "bench", std::move(c));
  return d;
}

// The program's service, but with a check that never leaves the machine should one start.
void offline(app::App& a) {
  a.update_service = updates::Service::program();
  a.update_service.transport =
      [](const std::string&) -> std::expected<updates::Response, updates::ReleaseError> {
    return std::unexpected(updates::ReleaseError::Network);
  };
}

// A fresh App and its first logic pass, as the window's first frame runs it.
void BM_FirstFrameLogic(benchmark::State& state) {
  const bool checks = state.range(0) != 0;
  for (auto _ : state) {
    app::App a;
    offline(a);
    a.library.shown = false;
    a.settings.check_updates = checks;
    app::Ui ui;
    ui.time = 0.0;
    a.logic(ui);
    benchmark::DoNotOptimize(a.auto_check_since);
  }
  state.SetLabel(checks ? "check on" : "check off");
}
BENCHMARK(BM_FirstFrameLogic)->ArgName("checks")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// 0: checks off; 1: on, the last check an hour ago; 2: on, a check in flight.
void BM_ReleaseCheckStep(benchmark::State& state) {
  app::App a;
  offline(a);
  for (std::uint64_t id = 1; id <= 10; ++id) a.add_document(small_document(id));
  const auto kind = state.range(0);
  a.settings.check_updates = kind != 0;
  a.auto_check_since = 0.0;
  a.last_update_check = 0.0;
  auto [tx, rx] = chan::make<updates::Result>();
  if (kind == 2) a.update_receiver = std::move(rx);
  for (auto _ : state) {
    app::Ui ui;
    ui.time = 3600.0;  // an hour after the last check, however many frames run
    updates::poll(a, ui);
    benchmark::DoNotOptimize(a.update_receiver);
  }
  state.SetLabel(kind == 0 ? "off" : kind == 1 ? "waiting a day" : "in flight");
}
BENCHMARK(BM_ReleaseCheckStep)->ArgName("state")->Arg(0)->Arg(1)->Arg(2);

}  // namespace

}  // namespace release_check_bench
