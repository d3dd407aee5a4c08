// The session's haze view: one request at a time on a "haze" thread, the last view kept on screen
// until a newer one arrives, the dehaze amount left out of the request key.
#include "session/haze.hpp"

#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using gpu::develop::HazeFrame;

// Adds a fake haze function to the world. It captures this, so the world must outlive a session
// that uses its services.
struct HazeWorld : harness::World {
  std::vector<float> dehaze_seen;
  bool no_model = false;

  session::Services haze_services() {
    session::Services s = services();
    s.haze = [this](const raw::Decoded& d, const develop::Develop& dev)
        -> std::expected<std::shared_ptr<const HazeFrame>, gpu::GpuError> {
      dehaze_seen.push_back(dev.dehaze);
      // Success with a null frame, not an error: the photo has no haze model.
      if (no_model) return nullptr;
      HazeFrame f;
      f.model.width = d.width / 4;
      f.model.height = d.height / 4;
      // The exposure fills the whole model, so a view's values tell which settings it was made
      // from.
      f.model.haze.assign(f.model.width * f.model.height, dev.exposure);
      return std::make_shared<const HazeFrame>(std::move(f));
    };
    return s;
  }
};

std::shared_ptr<raw::Decoded> decoded_of(std::uint64_t w, std::uint64_t h) {
  auto d = std::make_shared<raw::Decoded>();
  d->samples = raw::Pixels(w * h, raw::Rgb{});
  d->width = w;
  d->height = h;
  return d;
}

struct Fixture {
  HazeWorld w;
  document::Document doc = harness::raw_document(3, 64, 48, harness::held_file());
  session::DevelopSession s{w.haze_services()};

  document::RawSource& source() { return *doc.content.layers[0].raw; }
  void decode() { s.install_decoded(session::decode_key(source()), decoded_of(64, 48)); }
  // Both takes in a finished answer and asks for a missing one, so the tests call it again after
  // run_next to see the result.
  auto view() { return s.haze_view(source(), w.notifier()); }
};

TEST(HazeView, NothingStartsBeforeTheDecode) {
  Fixture f;
  EXPECT_FALSE(f.view());
  EXPECT_TRUE(f.w.spawned.empty());
  EXPECT_FALSE(f.s.haze_busy());
}

TEST(HazeView, OneRequestThenTheViewOfTheseSettings) {
  Fixture f;
  f.decode();
  EXPECT_FALSE(f.view());
  ASSERT_EQ(f.w.spawned.size(), 1u);
  EXPECT_EQ(f.w.spawned[0].name, "haze");
  EXPECT_TRUE(f.s.haze_busy());
  EXPECT_FALSE(f.view());  // still running: no second thread
  EXPECT_EQ(f.w.spawned.size(), 1u);
  f.w.run_next();
  EXPECT_EQ(f.w.notified, 1);
  // The settings hold dehaze 0 here, but the haze function receives 1.
  EXPECT_EQ(f.w.dehaze_seen, std::vector<float>{1.0f});  // dehaze 0 counts as on
  const auto v = f.view();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->key, session::haze_key(f.source().develop));
  EXPECT_EQ(v->width, 16u);
  // A quarter of the 64x48 photo on each side, as the fake makes it.
  EXPECT_EQ(v->height, 12u);
  EXPECT_EQ(v->values.size(), 16u * 12u);
  EXPECT_FALSE(f.s.haze_busy());
  EXPECT_EQ(f.view(), v);
  EXPECT_TRUE(f.w.spawned.empty());
}

TEST(HazeView, DehazeKeepsTheViewOtherSettingsAskAgainOnce) {
  Fixture f;
  f.decode();
  f.view();
  f.w.run_next();
  const auto first = f.view();
  ASSERT_TRUE(first);

  f.source().develop.dehaze = 60.0f;
  EXPECT_EQ(f.view(), first);
  EXPECT_TRUE(f.w.spawned.empty());

  f.source().develop.exposure = 0.5f;
  EXPECT_EQ(f.view(), first);  // the old view stays while the new one is made
  ASSERT_EQ(f.w.spawned.size(), 1u);
  f.source().develop.exposure = 0.75f;
  EXPECT_EQ(f.view(), first);  // one request at a time
  EXPECT_EQ(f.w.spawned.size(), 1u);
  // The body still works with exposure 0.5, although the source now says 0.75: a request keeps the
  // settings it was asked with.
  f.w.run_next();
  const auto second = f.view();  // the answer for 0.5 comes in, and 0.75 is asked for
  ASSERT_TRUE(second);
  EXPECT_NE(second, first);
  EXPECT_EQ(second->values[0], 0.5f);
  // The 0.5 body has left the queue, so the one counted here is the request for 0.75.
  EXPECT_EQ(f.w.spawned.size(), 1u);
  // Dehaze is left out of the key but still reaches the haze function, and a value other than 0
  // goes through unchanged.
  EXPECT_EQ(f.w.dehaze_seen.back(), 60.0f);
}

TEST(HazeView, NoViewIsNotAskedAgainForTheSameSettings) {
  Fixture f;
  f.decode();
  f.w.no_model = true;
  f.view();
  f.w.run_next();
  // The null answer is remembered for these settings; otherwise each call would start another
  // thread that finds nothing. A changed exposure makes a new key and lifts this.
  EXPECT_FALSE(f.view());
  EXPECT_TRUE(f.w.spawned.empty());
  EXPECT_FALSE(f.s.haze_busy());
  f.w.no_model = false;
  f.source().develop.exposure = 1.0f;
  f.view();
  EXPECT_EQ(f.w.spawned.size(), 1u);
}

TEST(HazeView, AThreadThatNeverRanIsAskedAgain) {
  Fixture f;
  f.decode();
  f.view();
  // Dropping the body destroys its sender, so the channel closes without an answer. Unlike a null
  // answer, that settles nothing for these settings, and the next call starts a new thread.
  f.w.drop_next();  // the body went without sending
  EXPECT_FALSE(f.view());
  EXPECT_EQ(f.w.spawned.size(), 1u);
}

TEST(HazeView, KeyLeavesDehazeOut) {
  develop::Develop a;
  develop::Develop b = a;
  // A negative amount is left out of the key just as a positive one is.
  b.dehaze = -40.0f;
  EXPECT_EQ(session::haze_key(a), session::haze_key(b));
  b.exposure = 1.0f;
  EXPECT_NE(session::haze_key(a), session::haze_key(b));
}

}  // namespace
