// The develop session with its work on real threads, as the application runs it: the decode, the
// preview, the part on screen and the full size each answer from a thread of their own while the
// test's thread steps the session. The fakes share nothing but atomics, so that under
// ThreadSanitizer every report is the session's own.
#include "session/mod.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "gpu/mod.hpp"
#include "job.hpp"
#include "session/harness.hpp"
#include "session/part.hpp"

namespace {

using namespace std::chrono_literals;

// Starts each body on a thread of its own and counts the threads still running, so that a test
// ends only after its last thread. The counts (and the notifications) are shared with the
// threads: a test that stops at a failed check returns while they still run, and they must not
// write into its frame then. The threads are joined once they have all ended: one still on its
// way out when the program ends leaves what its thread-local variables registered for the leak
// checker to report.
struct Threads {
  struct Counts {
    std::atomic<int> running{0}, started{0}, notified{0};
  };
  // Kept by the test's thread only; those left when a failed test ends go on detached.
  struct Handles {
    std::mutex m;
    std::vector<std::thread> threads;
    ~Handles() {
      for (auto& t : threads)
        if (t.joinable()) t.detach();
    }
  };
  std::shared_ptr<Counts> counts = std::make_shared<Counts>();
  std::shared_ptr<Handles> handles = std::make_shared<Handles>();

  session::Spawner spawner() const {
    return [counts = counts, handles = handles](std::string, std::function<void()> body) {
      ++counts->running;
      ++counts->started;
      const std::lock_guard lock(handles->m);
      handles->threads.emplace_back([counts, body = std::move(body)]() mutable {
        body();
        body = nullptr;  // what the body owns goes before the count says so
        --counts->running;
      });
      return true;
    };
  }
  session::Notifier notifier() const {
    return [counts = counts] { ++counts->notified; };
  }
  int started() const { return counts->started.load(); }
  int notified() const { return counts->notified.load(); }
  bool wait_all(std::chrono::steady_clock::time_point deadline) const {
    while (counts->running.load() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (counts->running.load() != 0) return false;
    const std::lock_guard lock(handles->m);
    for (auto& t : handles->threads) t.join();
    handles->threads.clear();
    return true;
  }
};

session::DevelopedPixels plain(std::uint64_t w, std::uint64_t h) {
  return session::DevelopedPixels{
      raster::Rgba16Raster::make(w, h, raster::Rgba16{1, 2, 3, 4}).value(), std::nullopt};
}

// Decoder and GPU develop fakes; the full-size develop runs its rows on the job's pool and stops
// when the job is cancelled.
session::Services services(Threads& threads, std::uint64_t width, std::uint64_t height) {
  session::Services s;
  s.spawner = threads.spawner();
  s.decode.read_info = [width, height](const raw::Bytes&) {
    return std::expected<session::ImageSize, std::string>(session::ImageSize{width, height});
  };
  s.decode.decode =
      [width, height](
          const raw::SharedBytes&, std::uint32_t kind, std::uint32_t quality,
          std::chrono::steady_clock::time_point) -> std::expected<raw::Decoded, std::string> {
    raw::Decoded d;
    d.samples = raw::Pixels(width * height, raw::Rgb{0.5f, 0.25f, 0.125f});
    d.width = width;
    d.height = height;
    d.kind = kind;
    d.quality = quality;
    return d;
  };
  s.develop =
      [](const session::DevelopCall& c) -> std::expected<session::DevelopedPixels, gpu::GpuError> {
    // Reads the shared decode (or the preview's resampled input) from several pool threads.
    const std::size_t rows = c.reduced ? c.reduced->height : c.decoded->height;
    std::atomic<std::uint64_t> seen{0};
    const auto* whole = std::get_if<raw::Pixels>(&c.decoded->samples);
    if (!c.reduced && !whole) return std::unexpected(gpu::GpuError::Failed);
    job::parallel_for(rows, [&](std::size_t y) {
      const float v =
          c.reduced ? c.reduced->rgb[y * c.reduced->width][0] : (*whole)[y * c.decoded->width][0];
      seen += v > 0.0f ? 1 : 0;
    });
    if (seen.load() != rows) return std::unexpected(gpu::GpuError::Failed);
    return plain(c.layer_width, c.layer_height);
  };
  s.render_part = [](const session::PartCall& c, std::optional<gpu::develop::PartCache>& cache)
      -> std::expected<std::optional<session::ScreenPart>, gpu::GpuError> {
    // The cache is the part develop's own between calls (the session holds its lock).
    if (!cache) cache.emplace();
    ++cache->key;
    const double f = c.scale;
    const session::Region r{
        static_cast<std::uint64_t>(std::floor(static_cast<double>(c.region.x0) * f)),
        static_cast<std::uint64_t>(std::floor(static_cast<double>(c.region.y0) * f)),
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(c.region.x1) * f)),
        static_cast<std::uint64_t>(std::ceil(static_cast<double>(c.region.y1) * f))};
    return session::ScreenPart{plain(r.x1 - r.x0, r.y1 - r.y0).pixels, r, c.scale, nullptr};
  };
  return s;
}

bool current(const document::DocumentContent& c) {
  return c.layers[0].raw->key == session::current_key(c, c.layers[0]);
}

TEST(SessionOnThreads, DecodePreviewPartAndFullSizeEachArriveAndAreInstalled) {
  Threads threads;
  const session::Notifier notify = threads.notifier();
  {
    session::DevelopSession s{services(threads, 1200, 40)};
    document::Document doc = harness::raw_document(5, 1200, 40, harness::held_file(), 0.25f);
    // Zoomed in past the preview's scale: the part on screen is wanted as well.
    const session::SessionView busy{session::Shown{{0, 0, 400, 40}, 0.5f}, false, false};
    const session::SessionView idle{session::Shown{{0, 0, 400, 40}, 0.5f}, false, true};
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    // Working first: the preview and the part, but no full size.
    while ((!current(doc.reduced) || !s.last_part) && std::chrono::steady_clock::now() < deadline) {
      const auto r = s.step(&doc, busy, notify);
      EXPECT_TRUE(r.failures.empty());
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(current(doc.reduced));
    ASSERT_TRUE(s.last_part);
    EXPECT_FALSE(current(doc.content));
    // Then a pause: the full size.
    while (!current(doc.content) && std::chrono::steady_clock::now() < deadline) {
      const auto r = s.step(&doc, idle, notify);
      EXPECT_TRUE(r.failures.empty());
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(current(doc.content));
    EXPECT_EQ(doc.content.layers[0].pixels()->get(0, 0), (raster::Rgba16{1, 2, 3, 4}));
    EXPECT_FALSE(s.develop);
    EXPECT_FALSE(s.part);
    EXPECT_TRUE(threads.wait_all(deadline));
  }
  // Decode, preview, part and full size; each thread notifies once.
  EXPECT_GE(threads.started(), 4);
  EXPECT_EQ(threads.notified(), threads.started());
}

// Full-size work cancelled again and again by a drag with new settings, each time with a preview
// started the same frame: the cancelled threads still run while their successors work.
TEST(SessionOnThreads, RepeatedCancelsLeaveTheNewestSettingsInstalled) {
  Threads threads;
  // Full-size work runs until it is cancelled, or until the test lets it finish.
  const auto finish = std::make_shared<std::atomic<bool>>(false);
  const session::Notifier notify = threads.notifier();
  {
    auto sv = services(threads, 800, 64);
    sv.develop = [finish, develop = sv.develop](const session::DevelopCall& c) {
      if (!c.reduced)
        while (!finish->load() && !job::cancelled()) std::this_thread::sleep_for(1ms);
      return develop(c);
    };
    session::DevelopSession s{sv};
    document::Document doc = harness::raw_document(6, 800, 64, harness::held_file(), 0.5f);
    const session::SessionView idle{std::nullopt, false, true};
    const session::SessionView dragging{std::nullopt, true, false};
    const auto deadline = std::chrono::steady_clock::now() + 120s;
    for (int round = 0; round < 4; ++round) {
      while (!(s.develop && s.develop->full_size) && std::chrono::steady_clock::now() < deadline) {
        s.step(&doc, idle, notify);
        std::this_thread::sleep_for(1ms);
      }
      ASSERT_TRUE(s.develop && s.develop->full_size);
      // A setting moves: both copies go stale.
      for (auto* c : {&doc.content, &doc.reduced}) c->layers[0].raw->develop.exposure += 0.25f;
      s.step(&doc, dragging, notify);
      ASSERT_TRUE(s.develop);
      EXPECT_FALSE(s.develop->full_size);
    }
    *finish = true;
    while ((!current(doc.reduced) || !current(doc.content)) &&
           std::chrono::steady_clock::now() < deadline) {
      const auto r = s.step(&doc, idle, notify);
      EXPECT_TRUE(r.failures.empty());
      std::this_thread::sleep_for(1ms);
    }
    EXPECT_TRUE(current(doc.reduced));
    EXPECT_TRUE(current(doc.content));
    EXPECT_TRUE(threads.wait_all(deadline));
  }
  EXPECT_EQ(threads.notified(), threads.started());
}

// A develop that throws on its thread: sent as a failure, reported once, not started again.
TEST(SessionOnThreads, ThrowingDevelopIsReportedOnce) {
  Threads threads;
  const session::Notifier notify = threads.notifier();
  {
    auto sv = services(threads, 64, 48);
    sv.develop =
        [](const session::DevelopCall&) -> std::expected<session::DevelopedPixels, gpu::GpuError> {
      throw std::runtime_error("out of device memory");
    };
    session::DevelopSession s{sv};
    document::Document doc = harness::raw_document(8, 64, 48, harness::held_file());
    const session::SessionView working{std::nullopt, false, false};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int reported = 0;
    while (s.failed_keys.empty() && std::chrono::steady_clock::now() < deadline) {
      reported += static_cast<int>(s.step(&doc, working, notify).failures.size());
      std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 20; ++i)
      reported += static_cast<int>(s.step(&doc, working, notify).failures.size());
    EXPECT_EQ(reported, 1);
    EXPECT_FALSE(s.develop);
    EXPECT_TRUE(threads.wait_all(deadline));
  }
  EXPECT_EQ(threads.started(), 2);  // the decode and one develop
  EXPECT_EQ(threads.notified(), 2);
}

}  // namespace
