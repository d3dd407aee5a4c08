// The haze job's rules: dehaze treated as on, one message then one notification, and a view
// copied out of the shared model.
#include "gpu/develop/hazejob.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "gpu/develop/hazeframe.hpp"

namespace {

using gpu::develop::HazeFrame;
using gpu::develop::HazeJob;
using gpu::develop::HazeView;

// Runs haze jobs on hand-made models and checks what the requester receives, then checks which
// settings ask for a model and which of them enter its key. A job carries a sender, a callback
// that makes the frame and a callback that notifies; the test keeps the receiving end of the
// channel. The job hands its adjusted settings to the frame callback, sends a view or an empty
// value, and then notifies. The helper here wraps a list of w x h values as the shared frame such
// a callback returns.
std::shared_ptr<const HazeFrame> frame_with(std::vector<float> values, std::uint64_t w,
                                            std::uint64_t h) {
  HazeFrame f;
  f.model.haze = std::move(values);
  f.model.width = w;
  f.model.height = h;
  return std::make_shared<const HazeFrame>(std::move(f));
}

TEST(HazeJob, DehazeCountsAsOn) {
  struct Case {
    float in, out;
  };
  // Only a dehaze equal to zero becomes 1. Negative zero compares equal to zero and is replaced
  // too, while -40 and 60 pass through.
  for (const Case c :
       {Case{0.0f, 1.0f}, Case{-0.0f, 1.0f}, Case{-40.0f, -40.0f}, Case{60.0f, 60.0f}}) {
    develop::Develop d;
    d.dehaze = c.in;
    EXPECT_EQ(gpu::develop::haze_job_develop(d).dehaze, c.out) << c.in;
  }
  develop::Develop nan;
  nan.dehaze = std::numeric_limits<float>::quiet_NaN();
  // NaN is unequal to itself, so it can't go in the table above, which compares with EXPECT_EQ.
  EXPECT_TRUE(std::isnan(gpu::develop::haze_job_develop(nan).dehaze));
}

TEST(HazeJob, SendsTheViewThenNotifies) {
  auto [tx, rx] = chan::make<std::optional<HazeView>>();
  int notified = 0;
  float seen_dehaze = -1.0f;
  HazeJob job;
  job.sender = tx;
  // Drops the test's own handle, which leaves the sender with the job.
  tx.reset();
  job.key = 77;
  job.frame = [&](const develop::Develop& d)
      -> std::expected<std::shared_ptr<const HazeFrame>, gpu::GpuError> {
    seen_dehaze = d.dehaze;
    return frame_with({0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f}, 3, 2);
  };
  job.notify = [&] {
    // The message is already there when the requester hears of it.
    auto r = rx.try_recv();
    // A failed ASSERT leaves only this lambda, before the counter goes up, so the count checked
    // after the job also shows that the message was complete.
    ASSERT_EQ(r.status, chan::Status::Message);
    ASSERT_TRUE(r.value->has_value());
    EXPECT_EQ((*r.value)->key, 77u);
    EXPECT_EQ((*r.value)->width, 3u);
    EXPECT_EQ((*r.value)->height, 2u);
    EXPECT_EQ((*r.value)->values.size(), 6u);
    ++notified;
  };
  gpu::develop::haze_job(std::move(job));
  EXPECT_EQ(notified, 1);
  // The job's settings were left at their defaults, so the 1 seen here is the adjusted value. The
  // start value of -1 would remain if the frame callback had not run.
  EXPECT_EQ(seen_dehaze, 1.0f);
}

TEST(HazeJob, NoModelOrErrorSendsNone) {
  // A frame that is null without an error and a frame that failed must look the same to the
  // requester: one empty message and one notification.
  for (const bool error : {false, true}) {
    auto [tx, rx] = chan::make<std::optional<HazeView>>();
    int notified = 0;
    HazeJob job;
    job.sender = std::move(tx);
    job.frame = [&](const develop::Develop&)
        -> std::expected<std::shared_ptr<const HazeFrame>, gpu::GpuError> {
      if (error) return std::unexpected(gpu::GpuError::Unavailable);
      return nullptr;
    };
    job.notify = [&] { ++notified; };
    gpu::develop::haze_job(std::move(job));
    auto r = rx.try_recv();
    ASSERT_EQ(r.status, chan::Status::Message);
    // The outer optional says that a message came, the inner one that it holds no view.
    EXPECT_FALSE(r.value->has_value());
    EXPECT_EQ(notified, 1);
  }
}

TEST(HazeJob, GoneReceiverStillNotifies) {
  int notified = 0;
  HazeJob job;
  {
    // The receiver dies at the end of this block while the sender lives on in the job, so the
    // later send has nobody to take it.
    auto [tx, rx] = chan::make<std::optional<HazeView>>();
    job.sender = std::move(tx);
  }
  job.frame = [](const develop::Develop&)
      -> std::expected<std::shared_ptr<const HazeFrame>, gpu::GpuError> {
    return frame_with({0.5f}, 1, 1);
  };
  job.notify = [&] { ++notified; };
  gpu::develop::haze_job(std::move(job));
  EXPECT_EQ(notified, 1);
}

TEST(HazeFrame, WhoGetsAModelAndTheKeyRecord) {
  develop::Develop d;
  EXPECT_FALSE(gpu::develop::wants_haze(d));
  d.dehaze = 30.0f;
  EXPECT_TRUE(gpu::develop::wants_haze(d));
  d.scan = true;
  EXPECT_FALSE(gpu::develop::wants_haze(d));  // a film scan never
  develop::Develop nan;
  nan.dehaze = std::numeric_limits<float>::quiet_NaN();
  // NaN is not equal to zero and therefore counts as a dehaze that is set.
  EXPECT_TRUE(gpu::develop::wants_haze(nan));
  // An active mask with a dehaze offset asks for one.
  develop::Develop masked;
  rawmask::Mask m;
  m.parts.emplace_back();
  // The global dehaze of this record stays at its default, so the request comes from the mask
  // alone.
  m.local[gpu::develop::DEHAZE] = 20.0f;
  masked.masks.edit().push_back(m);
  EXPECT_TRUE(gpu::develop::wants_haze(masked));
  // The key record leaves dehaze and later controls out and keeps the light.
  develop::Develop a, b;
  a.dehaze = 30.0f;
  b.dehaze = 60.0f;
  b.contrast = 40.0f;
  b.hsl[1][2] = 10.0f;
  EXPECT_EQ(gpu::develop::haze_settings(a), gpu::develop::haze_settings(b));
  // Exposure is the one change since the records compared equal, so it alone must separate them.
  b.exposure = 1.0f;
  EXPECT_NE(gpu::develop::haze_settings(a), gpu::develop::haze_settings(b));
}

}  // namespace
