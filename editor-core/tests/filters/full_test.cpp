/*
 * Runs filter jobs on a small flat layer and checks where each result comes from. Every job is
 * built by input(), which fixes the layer, the filter and the wait limit; a test may then attach
 * the receiving end of a preview channel and move the whole input into filter_full. The sender's
 * behaviour (matching key, other key, empty result, closed, silent) decides whether the preview's
 * pixels come back or the job filters the layer itself. The remaining tests cover the two values
 * used to recognise unchanged work: the settings key and the target revision.
 */
#include "filters/full.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "job.hpp"

namespace {

using filters::Filter;
using filters::FilterKind;
using namespace std::chrono_literals;

Filter blur(float r) {
  auto f = filters::default_filter(FilterKind::Gaussian, 0);
  f.p1 = r;
  return Filter{f};
}

filters::FullInput input(const Filter& f) {
  filters::FullInput in;
  // The layer is one flat colour, so a blur gives back about the same colour and the first sample
  // stays near 100.
  in.target = filters::FilterTarget{
      filters::LayerPixels{raster::new_rgba16(40, 30, {100, 200, 300, 65535}), std::nullopt}};
  in.filter = f;
  in.width = 40;
  in.height = 30;
  in.wait_limit = 2000ms;
  return in;
}

// A result no filter of a flat layer can give, to tell the preview's result from the job's own.
filters::FilterTarget marker() {
  return filters::FilterTarget{filters::LayerPixels{raster::new_rgba16(40, 30, {7, 7, 7, 7}), {}}};
}

TEST(FilterJob, SettingKeysFollowFilterEquality) {
  auto g = filters::default_filter(FilterKind::Gaussian, 0), g2 = g;
  g2.p2 = 9;  // not read by the Gaussian
  // Equal keys are needed for settings that filter alike, or a usable preview would be turned down
  // over a field without effect.
  EXPECT_EQ(filters::settings_key(Filter{g}), filters::settings_key(Filter{g2}));
  EXPECT_NE(filters::settings_key(blur(4)), filters::settings_key(blur(5)));
  EXPECT_NE(filters::settings_key(blur(4)),
            filters::settings_key(Filter{filters::default_apply_image(1)}));
}

TEST(FilterJob, TakesThePreviewOnlyWhenItCarriesTheSameSetting) {
  struct Case {
    const char* what;
    bool same_key, with_result, close_only;
    bool want_marker;
  };
  const Case cases[] = {
      {"same setting", true, true, false, true},
      {"older setting", false, true, false, false},
      {"preview gave nothing", true, false, false, false},
      {"preview closed", true, false, true, false},
  };
  for (const Case& c : cases) {
    auto in = input(blur(3));
    auto [tx, rx] = chan::make<filters::FullPreview>();
    in.preview.emplace(std::move(rx));
    // The job itself blurs by 3, so a key made from radius 2 stands for a preview of an earlier
    // setting.
    const std::uint64_t key = filters::settings_key(c.same_key ? blur(3) : blur(2));
    if (!c.close_only)
      tx.send(filters::FullPreview{key, c.with_result ? std::optional(marker()) : std::nullopt});
    // Assigning an empty sender drops the real one and closes the channel. In the close-only case
    // nothing was sent, so the job meets a closed channel instead of an open, silent one.
    tx = chan::Sender<filters::FullPreview>();
    const auto out = filters::filter_full(std::move(in));
    ASSERT_TRUE(out) << c.what;
    // The sample is 7 only if the marker was handed through; a result computed from the layer
    // stays near 100.
    EXPECT_EQ(out->pixels()->pixels.get(0, 0)[0] == 7, c.want_marker) << c.what;
  }
}

TEST(FilterJob, TheWaitEndsAtItsDeadline) {
  auto in = input(blur(3));
  auto [tx, rx] = chan::make<filters::FullPreview>();
  in.preview.emplace(std::move(rx));
  in.wait_limit = 50ms;
  const auto t0 = std::chrono::steady_clock::now();
  const auto out = filters::filter_full(std::move(in));  // the sender stays open, silent
  EXPECT_TRUE(out);
  // It waited the limit out, then went on without the silent sender; the upper bound is loose,
  // as a busy machine may hold the test's thread for seconds.
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(waited, 50ms);
  EXPECT_LT(waited, 10'000ms);
}

TEST(FilterJob, ACancelEndsTheWaitAndNothingIsHandedOn) {
  auto in = input(blur(3));
  auto [tx, rx] = chan::make<filters::FullPreview>();
  in.preview.emplace(std::move(rx));
  // The limit is far above the 10 s bound checked below, so returning in time shows that the
  // cancel ended the wait.
  in.wait_limit = 60'000ms;
  const job::JobPtr j = job::make_job();
  // The thread holds its own copy of the job pointer and cancels after 30 ms, to reach the job
  // while it waits for the silent sender.
  std::thread canceller([j] {
    std::this_thread::sleep_for(30ms);
    j->request_cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto done = job::run_on(j, 2, [&] { return filters::filter_full(std::move(in)); });
  // Joined before the checks, since destroying a joinable std::thread terminates the program.
  canceller.join();
  EXPECT_FALSE(done.value);
  EXPECT_TRUE(done.cancelled);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10'000ms);
}

TEST(FilterJob, RevisionChangesWithTheTargetsTiles) {
  auto px = raster::new_rgba16(300, 10, {1, 2, 3, 65535});
  const filters::FilterTarget a{filters::LayerPixels{px, {}}};
  const auto r0 = filters::target_revision(a);
  // A second target built from the same raster must give the same revision, so the value follows
  // the tiles and not the target object.
  EXPECT_EQ(filters::target_revision(filters::FilterTarget{filters::LayerPixels{px, {}}}), r0);
  // One pixel changes in the second tile only; the 300 pixel width is there so that this tile
  // exists.
  px.tile_mut(1)[0] = {9, 9, 9, 9};
  EXPECT_NE(filters::target_revision(filters::FilterTarget{filters::LayerPixels{px, {}}}), r0);
}

}  // namespace
