// A develop slider held on the Canon CR2 (8.27 MP), driven through the develop session as the
// window drives it, but headless: each iteration moves the temperature one step and times until
// the session has a result for it that the canvas shows: a live part, or the reduced copy. At the
// fit zoom of a laptop window (0.27) the session develops live at the screen's size; beside it,
// the same step at a zoom equal to the reduced copy's scale, where the preview of the whole
// reduced copy (longest side 2560) is what follows the slider. The goal for the live step is
// half a second on lavapipe on a quiet machine.
//   build/bench/editor-bench --benchmark_filter=SliderStep
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "job.hpp"
#include "open.hpp"
#include "session/mod.hpp"

namespace live_develop_bench {

namespace {

const char* const CAMERA_RAW = "/usr/share/doc/rawtran/IMG_5952.CR2";
constexpr float FIT_ZOOM = 0.27f;

// The session's threads wake the driver as the window's repaint request would.
struct Wakes {
  std::mutex lock;
  std::condition_variable cv;
  std::uint64_t count = 0;
  void wake() {
    {
      std::lock_guard g(lock);
      ++count;
    }
    cv.notify_all();
  }
  // Waits for a wake after `seen` or the delay, whichever comes first.
  std::uint64_t wait(std::uint64_t seen, std::chrono::nanoseconds delay) {
    std::unique_lock g(lock);
    cv.wait_for(g, delay, [&] { return count != seen; });
    return count;
  }
};

struct Driven {
  document::Document doc;
  std::shared_ptr<Wakes> wakes = std::make_shared<Wakes>();
  std::unique_ptr<session::DevelopSession> session;

  // One frame's step; the wait the session asked for, cut short by a wake.
  void frame(const session::SessionView& view) {
    const std::uint64_t seen = [&] {
      std::lock_guard g(wakes->lock);
      return wakes->count;
    }();
    const auto r = session->step(&doc, view, [w = wakes] { w->wake(); });
    wakes->wait(seen, std::min<std::chrono::nanoseconds>(
                          r.repaint_after.value_or(std::chrono::milliseconds(20)),
                          std::chrono::milliseconds(20)));
  }
  bool preview_current() const {
    const document::Layer& l = doc.reduced.layers[0];
    return l.raw->key == session::current_key(doc.reduced, l);
  }
  bool quiet() const { return !session->develop && !session->decode && session->decodes.empty(); }
};

// The CR2 opened as the window opens it, its whole light decoded and its preview current.
Driven* driven() {
  static std::optional<Driven> d = []() -> std::optional<Driven> {
    if (!std::filesystem::exists(CAMERA_RAW)) return std::nullopt;
    session::install_develop_key();
    const auto spawner = [](std::string, std::function<void()> body) {
      std::thread(std::move(body)).detach();
      return true;
    };
    editor_raw::OpenRequest request;
    request.path = CAMERA_RAW;
    request.file_name = request.source_name = "IMG_5952.CR2";
    request.layer_name = "Background";
    request.preview_size = 2560;
    request.job = job::make_job();
    request.spawner = spawner;
    auto opened = editor_raw::open_file(request);
    if (!opened) return std::nullopt;
    Driven out;
    out.doc.id = 1;
    out.doc.content = std::move(opened->doc);
    out.doc.reduced = std::move(opened->reduced);
    out.session = std::make_unique<session::DevelopSession>(editor_raw::session_services(spawner));
    out.session->adopt_open_decode(out.doc, std::move(opened->decode));
    return out;
  }();
  return d ? &*d : nullptr;
}

// Steps released until the preview is current and nothing runs: not timed.
bool settle(Driven& d, const session::SessionView& released) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (!(d.preview_current() && d.quiet())) {
    if (std::chrono::steady_clock::now() > end) return false;
    d.frame(released);
  }
  return true;
}

void slider_step(benchmark::State& state, bool live) {
  Driven* d = driven();
  if (!d) return state.SkipWithError("rawtran-doc is not installed or the open failed");
  const float zoom = live ? FIT_ZOOM : d->doc.reduced.scale;
  const session::Shown fit{{0, 0, d->doc.content.width, d->doc.content.height}, zoom};
  const session::SessionView held{fit, true, false, false};
  const session::SessionView released{fit, false, false, false};
  if (!settle(*d, released)) return state.SkipWithError("the preview did not settle");
  float temperature = 5000.0f;
  for (auto _ : state) {
    temperature = temperature >= 6000.0f ? 5000.0f : temperature + 100.0f;
    for (document::DocumentContent* c : {&d->doc.content, &d->doc.reduced})
      c->layers[0].raw->develop.temperature = temperature;
    // A result is on its way to the screen: the reduced copy changed, or a live part came.
    d->doc.view_dirty = false;
    const std::uint64_t generation = d->session->part_generation;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!d->doc.view_dirty && d->session->part_generation == generation) {
      if (std::chrono::steady_clock::now() > end) return state.SkipWithError("no result came");
      d->frame(held);
    }
  }
  // Outside the timing: the next benchmark starts from a current preview.
  settle(*d, released);
}

void BM_SliderStepLive(benchmark::State& state) {
  slider_step(state, true);
}
BENCHMARK(BM_SliderStepLive)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_SliderStepPreview(benchmark::State& state) {
  slider_step(state, false);
}
BENCHMARK(BM_SliderStepPreview)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

}  // namespace live_develop_bench
