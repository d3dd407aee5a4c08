#include "session/mod.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "gpu/develop/full.hpp"
#include "gpu/reserve.hpp"
#include "hooks.hpp"
#include "raw/key.hpp"
#include "session/harness.hpp"

namespace {

using namespace std::chrono_literals;
using harness::World;
using session::DevelopSession;
using session::SessionView;

std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
std::mutex log_lock;
void record_log(std::string_view m) {
  std::lock_guard g(log_lock);
  log_lines().emplace_back(m);
}

class Session : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { hooks::set_log_hook(record_log); }
  void SetUp() override {
    std::lock_guard g(log_lock);
    log_lines().clear();
  }

  World world;
  std::shared_ptr<document::DecodeSlot> file = harness::held_file();
  document::Document doc = harness::raw_document(7, 64, 48, file);
  DevelopSession s{world.services()};
  SessionView idle{std::nullopt, false, true};
  SessionView working{std::nullopt, false, false};
  SessionView dragging{std::nullopt, true, false};

  session::StepResult step(const SessionView& v) { return s.step(&doc, v, world.notifier()); }
  std::uint64_t key_of(const document::DocumentContent& c) {
    return session::current_key(c, c.layers[0]);
  }
  // Decode, then the preview, each run to its end.
  void develop_preview() {
    step(working);  // asks for the decode
    world.run_next();
    step(working);  // installs it and asks for the preview
    world.run_next();
    step(working);  // installs the preview
    ASSERT_EQ(doc.reduced.layers[0].raw->key, key_of(doc.reduced));
  }
};

TEST_F(Session, DevelopsPreviewThenFullSizeAfterThePause) {
  doc.thumbnails_dirty = false;
  auto r = step(working);
  ASSERT_EQ(world.spawned.size(), 1u);
  EXPECT_EQ(world.spawned[0].name, "raw");
  ASSERT_TRUE(s.decode);
  world.run_next();
  EXPECT_EQ(world.notified, 1);

  r = step(working);
  EXPECT_FALSE(s.decode);
  ASSERT_EQ(s.decoded.size(), 1u);
  ASSERT_TRUE(s.develop);
  EXPECT_FALSE(s.develop->full_size);
  world.run_next();

  r = step(working);  // the preview is installed; full size waits for the pause
  EXPECT_EQ(doc.reduced.layers[0].raw->key, key_of(doc.reduced));
  EXPECT_EQ(doc.reduced.layers[0].pixels()->get(0, 0), (raster::Rgba16{1, 2, 3, 4}));
  EXPECT_TRUE(doc.view_dirty);
  EXPECT_TRUE(doc.thumbnails_dirty);  // the layers panel's picture follows the develop too
  EXPECT_FALSE(s.develop);
  EXPECT_EQ(r.repaint_after, std::chrono::nanoseconds(250ms));
  ASSERT_EQ(s.reduced_inputs.size(), 1u);

  r = step(idle);
  ASSERT_TRUE(s.develop);
  EXPECT_TRUE(s.develop->full_size);
  EXPECT_EQ(r.repaint_after, std::nullopt);
  world.run_next();
  r = step(idle);
  EXPECT_EQ(doc.content.layers[0].raw->key, key_of(doc.content));
  EXPECT_TRUE(r.failures.empty());
}

// A raw layer read from a document file does not know how large its photo is; its first develop
// tells both copies, so that its masks can be drawn and edited on the canvas.
TEST_F(Session, ALayerThatDidNotKnowItsPhotosSizeTakesItFromTheDevelop) {
  world.width = 80;  // the decoded photo is larger than the layer
  world.height = 70;
  ASSERT_EQ(doc.content.layers[0].raw->full_width, 0u);
  develop_preview();
  for (const document::DocumentContent* s : {&doc.content, &doc.reduced}) {
    EXPECT_EQ(s->layers[0].raw->full_width, 80u);
    EXPECT_EQ(s->layers[0].raw->full_height, 70u);
  }
}

// The pool's room for the next full-size develop is given back once develops have rested; while
// it is held, the step asks for a frame when it falls due.
TEST_F(Session, RestingDevelopsGiveThePoolsRoomBack) {
  const gpu::ContextRef before = gpu::global_slot().peek();
  auto ctx = gpu::GpuContext::make(nullptr, gpu::hal::AdapterInfo{}, false);
  gpu::global_slot().install(ctx);
  const auto now = std::chrono::steady_clock::now();

  gpu::reserve_for_develop(*ctx, 2 * gpu::POOL_BUDGET, now);
  auto r = s.step(nullptr, idle, world.notifier());
  ASSERT_TRUE(r.repaint_after);
  EXPECT_LE(*r.repaint_after, gpu::RESERVE_REST);
  EXPECT_GT(*r.repaint_after, gpu::RESERVE_REST - 5s);
  EXPECT_EQ(gpu::develop_reserve(*ctx), gpu::POOL_BUDGET);

  gpu::reserve_for_develop(*ctx, 2 * gpu::POOL_BUDGET, now - gpu::RESERVE_REST);
  r = s.step(nullptr, idle, world.notifier());
  EXPECT_EQ(r.repaint_after, std::nullopt);
  EXPECT_EQ(gpu::develop_reserve(*ctx), 0u);
  gpu::global_slot().install(before);
}

// A full-size develop holds the device for seconds: it waits until the canvas has brought the
// fresh preview to the screen, or the preview would sit behind it in the device's queue.
TEST_F(Session, FullSizeWaitsWhileTheViewIsStillComposing) {
  develop_preview();
  SessionView composing = idle;
  composing.view_pending = true;
  auto r = step(composing);
  EXPECT_FALSE(s.develop);
  EXPECT_EQ(r.repaint_after, std::chrono::nanoseconds(30ms));
  r = step(idle);
  ASSERT_TRUE(s.develop);
  EXPECT_TRUE(s.develop->full_size);
  // Once running, a view that goes on composing does not cancel it.
  r = step(composing);
  EXPECT_TRUE(s.develop);
}

// The frame's view was settled when the step began, but the preview the step installs is not on
// the screen yet: the full size does not start in that same step, ahead of the preview's
// composite in the device's queue.
TEST_F(Session, FullSizeWaitsForThePreviewInstalledInTheSameStep) {
  step(working);  // asks for the decode
  world.run_next();
  step(working);  // asks for the preview
  world.run_next();
  auto r = step(idle);  // installs the preview while the user has paused
  EXPECT_EQ(doc.reduced.layers[0].raw->key, key_of(doc.reduced));
  EXPECT_FALSE(s.develop);
  EXPECT_EQ(r.repaint_after, std::chrono::nanoseconds(30ms));
  r = step(idle);  // the canvas has brought it to the screen
  ASSERT_TRUE(s.develop);
  EXPECT_TRUE(s.develop->full_size);
}

TEST_F(Session, OutdatedResultIsInstalledAndDevelopedAgain) {
  step(working);
  world.run_next();
  step(working);
  const std::uint64_t requested = s.develop->key;
  doc.reduced.layers[0].raw->develop.exposure = 1.0f;  // the user moved a slider meanwhile
  world.run_next();
  step(working);
  EXPECT_EQ(doc.reduced.layers[0].raw->key, requested);
  EXPECT_NE(requested, key_of(doc.reduced));
  // Still stale, so a new preview starts in the same frame, from the kept reduced input.
  ASSERT_TRUE(s.develop);
  EXPECT_EQ(s.develop->key, key_of(doc.reduced));
  world.run_next();
  ASSERT_EQ(world.develop_calls.size(), 2u);
  EXPECT_EQ(world.develop_calls[1].reduced, world.develop_calls[0].reduced);
}

// A result whose decode, size or document no longer fits is dropped without a message.
TEST_F(Session, ResultThatNoLongerFitsIsDropped) {
  const std::vector<std::pair<const char*, std::function<void(document::Document&)>>> cases = {
      {"decode kind", [](document::Document& d) { d.reduced.layers[0].raw->develop.process = 2; }},
      {"size",
       [](document::Document& d) {
         d.reduced.layers[0].content =
             document::Pixels{raster::Rgba16Raster::make(32, 24, raster::Rgba16{}).value()};
       }},
  };
  for (const auto& [name, change] : cases) {
    SCOPED_TRACE(name);
    World w;
    auto f = harness::held_file();
    document::Document d = harness::raw_document(7, 64, 48, f);
    DevelopSession ss{w.services()};
    ss.step(&d, working, w.notifier());
    w.run_next();
    ss.step(&d, working, w.notifier());
    ASSERT_TRUE(ss.develop);
    change(d);
    w.run_next();
    const auto r = ss.step(&d, working, w.notifier());
    EXPECT_EQ(d.reduced.layers[0].raw->key, document::NO_DEVELOP_KEY);
    EXPECT_EQ(d.reduced.layers[0].pixels()->get(0, 0), (raster::Rgba16{}));
    EXPECT_TRUE(r.failures.empty());
  }
}

TEST_F(Session, ResultForAnotherDocumentIsDropped) {
  step(working);
  world.run_next();
  step(working);
  world.run_next();
  document::Document other = harness::raw_document(8, 64, 48, harness::held_file());
  s.step(&other, working, world.notifier());
  EXPECT_FALSE(s.develop);
  EXPECT_EQ(other.reduced.layers[0].raw->key, document::NO_DEVELOP_KEY);
  step(working);
  EXPECT_EQ(doc.reduced.layers[0].raw->key, document::NO_DEVELOP_KEY);
}

TEST_F(Session, FailingDevelopIsReportedOnceAndNotRetried) {
  world.develop_override =
      [](const session::DevelopCall&) -> std::expected<session::DevelopedPixels, gpu::GpuError> {
    return std::unexpected(gpu::GpuError::Failed);
  };
  step(working);
  world.run_next();
  step(working);
  world.run_next();
  auto r = step(working);
  EXPECT_EQ(r.failures, std::vector<session::StepFailure>{{gpu::GpuError::Failed}});
  {
    std::lock_guard g(log_lock);
    EXPECT_EQ(log_lines(), std::vector<std::string>{"RAW development failed on the GPU: Failed"});
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(step(working).failures.empty());
  EXPECT_TRUE(world.spawned.empty());
  EXPECT_FALSE(s.can_develop(doc.reduced.layers, 0, key_of(doc.reduced)));
}

TEST_F(Session, DevelopThatThrowsIsSentAsFailure) {
  // Caught in the thread: the key is blocked instead of the work restarting every free frame.
  world.develop_override =
      [](const session::DevelopCall&) -> std::expected<session::DevelopedPixels, gpu::GpuError> {
    throw std::bad_alloc();
  };
  step(working);
  world.run_next();
  step(working);
  world.run_next();
  EXPECT_EQ(step(working).failures, std::vector<session::StepFailure>{{gpu::GpuError::Failed}});
  EXPECT_TRUE(world.spawned.empty());
}

TEST_F(Session, CancelledDevelopLeavesNoTrace) {
  develop_preview();
  world.develop_override =
      [](const session::DevelopCall&) -> std::expected<session::DevelopedPixels, gpu::GpuError> {
    return std::unexpected(gpu::GpuError::Cancelled);
  };
  step(idle);
  ASSERT_TRUE(s.develop && s.develop->full_size);
  world.run_next();
  const auto r = step(idle);
  EXPECT_TRUE(r.failures.empty());
  EXPECT_TRUE(s.failed_keys.empty());
  std::lock_guard g(log_lock);
  EXPECT_TRUE(log_lines().empty());
}

// A full size that was made says so in the log even without profiling.
TEST_F(Session, AFullSizeThatWasMadeIsLogged) {
  develop_preview();
  {
    std::lock_guard g(log_lock);
    log_lines().clear();
  }
  step(idle);
  ASSERT_TRUE(s.develop && s.develop->full_size);
  world.run_next();
  step(idle);
  std::lock_guard g(log_lock);
  ASSERT_EQ(log_lines().size(), 1u);
  EXPECT_EQ(log_lines()[0].rfind("RAW full size: 64×48, ", 0), 0u) << log_lines()[0];
}

// At the program's end every running job of the session is told to stop.
TEST_F(Session, CancelAllRaisesTheCancelWordOfTheRunningWork) {
  develop_preview();
  step(idle);
  ASSERT_TRUE(s.develop && s.develop->full_size);
  const job::JobPtr full = s.develop->job;
  EXPECT_FALSE(full->is_cancelled());
  s.cancel_all();
  EXPECT_TRUE(full->is_cancelled());
  world.run_next();  // the develop ends early and answers
  EXPECT_TRUE(step(idle).failures.empty());
}

TEST_F(Session, DragDuringFullSizeCancelsItAndStartsPreviewSameFrame) {
  develop_preview();
  step(idle);
  ASSERT_TRUE(s.develop && s.develop->full_size);
  const job::JobPtr full = s.develop->job;
  doc.reduced.layers[0].raw->develop.exposure = 0.5f;
  doc.content.layers[0].raw->develop.exposure = 0.5f;
  step(dragging);
  EXPECT_TRUE(full->is_cancelled());
  EXPECT_TRUE(s.cancelled);
  ASSERT_TRUE(s.develop);
  EXPECT_FALSE(s.develop->full_size);
  // The preview ends; a new full size waits for the cancelled work to answer.
  ASSERT_EQ(world.spawned.size(), 2u);
  harness::Spawned preview = std::move(world.spawned[1]);
  world.spawned.pop_back();
  preview.body();
  auto r = step(idle);
  EXPECT_FALSE(s.develop);
  EXPECT_EQ(r.repaint_after, std::chrono::nanoseconds(30ms));
  world.run_next();  // the cancelled work answers
  step(idle);
  EXPECT_FALSE(s.cancelled);
  ASSERT_TRUE(s.develop);
  EXPECT_TRUE(s.develop->full_size);
}

// Holding a slider at a small zoom: the picture follows by develops at the screen's size, one at
// a time. A document of one plain raw layer gets them as a part the canvas draws over it (the
// reduced copy is left alone until the preview); any other document gets them enlarged into the
// reduced copy, whose layer stays stale. Either way the preview proper comes once the button is
// let go.
class SessionLive : public ::testing::Test {
 protected:
  SessionLive() {
    world.width = 1600;
    world.height = 1200;
  }
  World world;
  document::Document doc = harness::raw_document(3, 1600, 1200, harness::held_file());
  DevelopSession s{world.services()};
  const session::Shown fit{{0, 0, 1600, 1200}, 0.25f};
  const SessionView held{fit, true, false};
  const SessionView released{fit, false, false};

  session::StepResult step(const SessionView& v) { return s.step(&doc, v, world.notifier()); }
  void set_exposure(float e) {
    doc.reduced.layers[0].raw->develop.exposure = e;
    doc.content.layers[0].raw->develop.exposure = e;
  }
  std::uint64_t key_now() { return session::current_key(doc.reduced, doc.reduced.layers[0]); }
  void develop_preview() {
    step(released);  // the decode
    world.run_next();
    step(released);  // the preview
    world.run_next();
    step(released);
    ASSERT_EQ(doc.reduced.layers[0].raw->key, key_now());
  }
};

TEST_F(SessionLive, OnePlainRawLayerIsShownAsAPartUntilTheReducedCopyCatchesUp) {
  constexpr auto prophoto = static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto);
  doc.content.space = doc.reduced.space = prophoto;
  develop_preview();
  const std::uint64_t preview_key = doc.reduced.layers[0].raw->key;
  set_exposure(0.5f);
  step(held);
  ASSERT_TRUE(s.develop);
  EXPECT_TRUE(s.develop->live && s.develop->as_part);
  world.run_next();
  ASSERT_EQ(world.develop_calls.size(), 2u);
  // 480 / 1600: the screen's 400 pixels are below the smallest live size.
  EXPECT_FLOAT_EQ(world.develop_calls.back().scale, 0.3f);
  EXPECT_EQ(world.develop_calls.back().layer_width, 480u);
  EXPECT_EQ(world.develop_calls.back().reduced->width, 480u);
  // A part goes only to the screen, so it is developed into the screen's space; the layer's
  // preview in the document's own. Only the live input carries an identity for the device's
  // caches, which the next step's develop finds.
  EXPECT_EQ(world.develop_calls.back().space, static_cast<std::uint8_t>(color::WorkingSpace::Srgb));
  EXPECT_EQ(world.develop_calls[0].space, prophoto);
  EXPECT_EQ(world.develop_calls[0].reduced->generation, 0u);
  EXPECT_NE(world.develop_calls.back().reduced->generation, 0u);
  step(held);
  ASSERT_TRUE(s.live_part);
  EXPECT_EQ(s.live_part->part.pixels.width(), 480u);
  EXPECT_EQ(s.live_part->part.region, (session::Region{0, 0, 480, 360}));
  EXPECT_FLOAT_EQ(s.live_part->part.scale, 0.3f);
  EXPECT_EQ(s.live_part->part.space, color::WorkingSpace::Srgb);
  // Its screen form was made on the develop thread, not left to the interface.
  ASSERT_TRUE(s.live_part->part.display);
  EXPECT_EQ(s.live_part->part.display->width, 480u);
  EXPECT_EQ(s.live_part->part.display->bytes.size(), 480u * 360u * 4u);
  EXPECT_EQ(s.shown_live(doc, false), &*s.live_part);
  EXPECT_EQ(doc.reduced.layers[0].raw->key, preview_key);  // the reduced copy is left alone
  EXPECT_FALSE(s.develop);
  auto r = step(held);  // nothing new to show while the slider stands still
  EXPECT_FALSE(s.develop);
  EXPECT_EQ(r.repaint_after, std::chrono::nanoseconds(250ms));

  set_exposure(0.75f);
  // Drawn over the document, the next live part waits for no composite of the view.
  SessionView held_composing = held;
  held_composing.view_pending = true;
  step(held_composing);
  ASSERT_TRUE(s.develop && s.develop->live);
  world.run_next();
  // The samples at the live size were kept beside the preview's and used again.
  EXPECT_EQ(world.develop_calls.back().reduced, world.develop_calls[1].reduced);
  EXPECT_EQ(s.reduced_inputs.size(), 2u);

  step(released);  // the second live part comes in and the preview starts at once
  ASSERT_TRUE(s.develop);
  EXPECT_FALSE(s.develop->live);
  world.run_next();
  EXPECT_FLOAT_EQ(world.develop_calls.back().scale, 1.0f);
  // The step that installs the preview keeps the part: the view has not composed it yet.
  step(released);
  EXPECT_EQ(doc.reduced.layers[0].raw->key, key_now());
  EXPECT_TRUE(doc.view_dirty);
  ASSERT_TRUE(s.live_part);
  // Kept over the view until the preview's picture is composed, then dropped.
  EXPECT_TRUE(s.shown_live(doc, true));
  EXPECT_FALSE(s.shown_live(doc, false));
  doc.view_dirty = false;  // the canvas took the change up
  SessionView composing = released;
  composing.view_pending = true;
  step(composing);
  EXPECT_TRUE(s.live_part);
  step(released);
  EXPECT_FALSE(s.live_part);
}

// The picture an open developed at the screen's size stands over the document until the view
// has composed the preview; a document that is not one plain raw layer takes none.
TEST_F(SessionLive, TheOpensFirstPictureIsShownUntilTheViewIsComposed) {
  develop_preview();
  doc.view_dirty = false;  // the new tab's canvas takes its document up
  const auto first = [] {
    return session::ScreenPart{raster::Rgba16Raster::make(400, 300, raster::Rgba16{}).value(),
                               {0, 0, 400, 300},
                               0.25f,
                               nullptr};
  };
  s.adopt_first_picture(doc, first());
  ASSERT_TRUE(s.live_part);
  EXPECT_EQ(s.shown_live(doc, true), &*s.live_part);
  SessionView composing = released;
  composing.view_pending = true;
  step(composing);
  EXPECT_TRUE(s.live_part);
  step(released);
  EXPECT_FALSE(s.live_part);

  doc.content.layers[0].opacity = doc.reduced.layers[0].opacity = 0.5f;
  s.adopt_first_picture(doc, first());
  EXPECT_FALSE(s.live_part);
}

TEST_F(SessionLive, OtherDocumentsGetTheResultEnlargedIntoTheReducedCopy) {
  doc.content.layers[0].opacity = doc.reduced.layers[0].opacity = 0.5f;
  doc.content.space = doc.reduced.space = static_cast<std::uint8_t>(color::WorkingSpace::ProPhoto);
  develop_preview();
  set_exposure(0.5f);
  step(held);
  ASSERT_TRUE(s.develop);
  EXPECT_TRUE(s.develop->live);
  EXPECT_FALSE(s.develop->as_part);
  world.run_next();
  // Its pixels go into the layer: in the document's space.
  EXPECT_EQ(world.develop_calls.back().space, doc.reduced.space);
  step(held);
  EXPECT_FALSE(s.live_part);
  EXPECT_EQ(doc.reduced.layers[0].pixels()->width(), 1600u);
  EXPECT_EQ(doc.reduced.layers[0].pixels()->get(1599, 1199), (raster::Rgba16{1, 2, 3, 4}));
  EXPECT_EQ(doc.reduced.layers[0].raw->key, 0u);
  EXPECT_TRUE(doc.view_dirty);
  EXPECT_FALSE(s.develop);
  // The next step waits until the screen has taken the last one.
  SessionView composing = held;
  composing.view_pending = true;
  set_exposure(0.75f);
  step(composing);
  EXPECT_FALSE(s.develop);
  step(held);
  ASSERT_TRUE(s.develop && s.develop->live);
  world.run_next();
  step(released);  // the second live result goes in and the preview starts at once
  EXPECT_EQ(doc.reduced.layers[0].raw->key, 0u);
  ASSERT_TRUE(s.develop);
  EXPECT_FALSE(s.develop->live);
  world.run_next();
  step(released);
  EXPECT_EQ(doc.reduced.layers[0].raw->key, key_now());
}

TEST(LiveScale, Table) {
  struct Case {
    std::uint64_t width;
    float reduced, zoom;
    std::optional<float> live;
  };
  const Case cases[] = {
      {3504, 0.73f, 0.27f, 0.27f},          // fit on a laptop screen
      {3504, 0.73f, 0.05f, 480.0f / 3504},  // tiny: at least the smallest live size
      {3504, 0.73f, 0.5f, std::nullopt},    // close to the preview's own size
      {3504, 0.73f, 2.0f, std::nullopt},    // zoomed in: the part on screen serves
      {600, 1.0f, 0.1f, std::nullopt},      // small photo: the preview is as cheap
      {3504, 0.73f, 0.0f, std::nullopt},    // no usable zoom
  };
  for (const Case& c : cases) {
    document::Document doc = harness::raw_document(1, c.width, c.width / 2, nullptr, c.reduced);
    const auto got = session::live_scale(doc, session::Shown{{0, 0, 1, 1}, c.zoom});
    ASSERT_EQ(got.has_value(), c.live.has_value()) << c.width << " " << c.zoom;
    if (got) {
      EXPECT_FLOAT_EQ(*got, *c.live);
    }
  }
  EXPECT_EQ(session::live_scale(harness::raw_document(1, 3504, 2336, nullptr, 0.73f), std::nullopt),
            std::nullopt);
}

TEST_F(Session, DecodeFailureGivesOneCodeAndBlocksTheFile) {
  world.decode_fails = true;
  auto r = step(working);
  world.run_next();
  r = step(working);
  EXPECT_EQ(r.failures, std::vector<session::StepFailure>{session::DECODE_FAILED});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(step(working).failures.empty());
  EXPECT_TRUE(world.spawned.empty());
}

TEST(StepFailure, TextsByKind) {
  using gpu::GpuError;
  struct Case {
    session::StepFailure failure;
    std::string_view key, english;
  };
  const Case cases[] = {
      {session::DECODE_FAILED, "raw.decode.failed",
       "The RAW file couldn't be read to develop it again."},
      {{GpuError::Unavailable},
       "raw.gpu.unavailable",
       "This computer has no GPU (nor a software adapter) to develop with."},
      {{GpuError::TooLarge},
       "raw.gpu.too_large",
       "The photo is larger than this computer\u2019s GPU can develop at once."},
      {{GpuError::Failed},
       "raw.gpu.failed",
       "The GPU couldn't develop the photo. It will try again when a setting changes; the log has "
       "the details."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(session::failure_text_key(c.failure), c.key);
    EXPECT_EQ(session::failure_english(c.failure), c.english) << c.key;
  }
}

TEST_F(Session, DelayTable) {
  // Decoding: nothing else runs.
  auto r = step(working);
  EXPECT_EQ(step(working).repaint_after, std::chrono::nanoseconds(50ms));
  world.run_next();
  step(working);  // preview in flight
  EXPECT_EQ(step(working).repaint_after, std::chrono::nanoseconds(30ms));
  world.run_next();
  EXPECT_EQ(step(working).repaint_after, std::chrono::nanoseconds(250ms));
  // A further decode in flight caps the delay at 50 ms.
  auto [tx, rx] = chan::make<session::DecodeAnswer>();
  s.decodes.push_back(
      {std::move(rx), session::decode_key(*doc.content.layers[0].raw), job::make_job()});
  EXPECT_EQ(step(working).repaint_after, std::chrono::nanoseconds(50ms));
  tx.send(nullptr);
}

TEST_F(Session, NoDocumentHandlesOnlyAnswers) {
  step(working);
  world.run_next();
  const auto r = s.step(nullptr, working, world.notifier());
  EXPECT_EQ(s.decoded.size(), 1u);
  EXPECT_FALSE(s.develop);
  EXPECT_EQ(r.repaint_after, std::nullopt);
}

TEST(FailedKeys, SeventeenthEvictsTheOldestAndRepeatsStay) {
  std::vector<std::uint64_t> list;
  for (std::uint64_t k = 1; k <= 16; ++k) session::add_failed_key(list, k);
  ASSERT_EQ(list.size(), 16u);
  session::add_failed_key(list, 5);  // a repeat does not move
  EXPECT_EQ(list[11], 5u);
  session::add_failed_key(list, 17);
  ASSERT_EQ(list.size(), 16u);
  EXPECT_EQ(list.front(), 17u);
  EXPECT_EQ(list.back(), 2u);
}

TEST(PreviewTarget, RoundsAndNeverGivesZero) {
  EXPECT_EQ(session::scaled_side(6000, 0.25f), 1500u);
  EXPECT_EQ(session::scaled_side(4000, 0.25f), 1000u);
  EXPECT_EQ(session::scaled_side(3, 0.1f), 1u);
  EXPECT_EQ(session::scaled_side(5, 0.5f), 3u);  // 2.5 rounds away from zero
}

// Real threads: the full-size work polls its job and stops when the step cancels it. The work
// answers only once the test has seen the cancel, so the answer can't overtake that check; the
// flags are shared with the thread, which outlives the test if a check fails. Otherwise the
// thread is joined at the end: one still on its way out when the program ends leaves what its
// thread-local variables registered for the leak checker to report.
TEST(SessionThreads, CancelledFullSizeWorkAnswersAndIsForgotten) {
  struct Flags {
    std::atomic<bool> started{false}, may_answer{false};
    std::atomic<int> notified{0};
  };
  const auto flags = std::make_shared<Flags>();
  struct Worker {
    std::thread thread;
    ~Worker() {
      if (thread.joinable()) thread.detach();
    }
  } worker;
  session::Services sv;
  sv.spawner = [&worker](std::string, std::function<void()> body) {
    worker.thread = std::thread(std::move(body));
    return true;
  };
  sv.develop =
      [flags](
          const session::DevelopCall& c) -> std::expected<session::DevelopedPixels, gpu::GpuError> {
    flags->started = true;
    while (!job::cancelled() || !flags->may_answer) std::this_thread::sleep_for(1ms);
    return session::DevelopedPixels{
        raster::Rgba16Raster::make(c.layer_width, c.layer_height, raster::Rgba16{}).value(),
        std::nullopt};
  };
  DevelopSession s{sv};
  auto file = harness::held_file();
  document::Document d = harness::raw_document(3, 16, 16, file);
  auto decoded = std::make_shared<raw::Decoded>();
  decoded->samples = raw::Pixels(256, raw::Rgb{});
  decoded->width = decoded->height = 16;
  s.install_decoded(session::decode_key(*d.content.layers[0].raw), decoded);
  d.reduced.layers[0].raw->key = session::current_key(d.reduced, d.reduced.layers[0]);
  const session::Notifier notify = [flags] { ++flags->notified; };
  s.step(&d, {std::nullopt, false, true}, notify);
  ASSERT_TRUE(s.develop && s.develop->full_size);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!flags->started && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  s.step(&d, {std::nullopt, false, false}, notify);  // the user is busy again
  EXPECT_FALSE(s.develop);
  flags->may_answer = true;
  ASSERT_TRUE(s.cancelled);
  while (s.cancelled && std::chrono::steady_clock::now() < deadline) {
    s.step(&d, {std::nullopt, false, false}, notify);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(s.cancelled);
  EXPECT_EQ(d.content.layers[0].raw->key, document::NO_DEVELOP_KEY);
  // The thread notifies after sending.
  while (flags->notified.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(1ms);
  EXPECT_EQ(flags->notified.load(), 1);
  if (flags->notified.load() == 1) worker.thread.join();
}

}  // namespace

namespace {

TEST(DevelopKeyHook, DocumentKeysAreTheSessionKeys) {
  session::install_develop_key();
  auto d = harness::raw_document(1, 30, 20, harness::held_file());
  const document::Layer& l = d.content.layers[0];
  EXPECT_EQ(document::develop_key(*l.raw, d.content.mode, d.content.space, 30, 20),
            std::optional(session::current_key(d.content, l)));
}

}  // namespace

namespace {

using harness::World;

std::shared_ptr<raw::Decoded> session_decoded_of(std::uint64_t w, std::uint64_t h) {
  auto d = std::make_shared<raw::Decoded>();
  d->samples = raw::Pixels(w * h, raw::Rgb{});
  d->width = w;
  d->height = h;
  return d;
}

TEST(SessionFullSizeFor, StartsAtOnceAndIsClearedWhenDone) {
  World w;
  auto file = harness::held_file();
  document::Document d = harness::raw_document(9, 64, 48, file);
  session::DevelopSession s{w.services()};
  s.install_decoded(session::decode_key(*d.content.layers[0].raw), session_decoded_of(64, 48));
  s.full_size_for = 9;
  const session::SessionView held{std::nullopt, true, false};
  s.step(&d, held, w.notifier());  // the preview, even with a button held
  ASSERT_TRUE(s.develop);
  EXPECT_FALSE(s.develop->full_size);
  w.run_next();
  s.step(&d, held, w.notifier());  // full size without waiting for the pause
  ASSERT_TRUE(s.develop);
  EXPECT_TRUE(s.develop->full_size);
  w.run_next();
  s.step(&d, held, w.notifier());
  EXPECT_FALSE(s.full_size_for);
}

TEST(SessionPreliminary, PreviewWaitsRatherThanEnlargeAndFullSizeNeverUsesIt) {
  World w;
  auto file = harness::held_file();
  document::Document d = harness::raw_document(9, 6000, 4000, file, 0.25f);
  d.reduced.layers[0].content =
      document::Pixels{raster::Rgba16Raster::make(1500, 1000, raster::Rgba16{}).value()};
  d.reduced.width = 1500;
  d.reduced.height = 1000;
  session::DevelopSession s{w.services()};
  const auto key = session::decode_key(*d.content.layers[0].raw);
  s.preliminary.push_back({key, session_decoded_of(1000, 667), 6000, 4000});
  const std::uint64_t k = session::current_key(d.reduced, d.reduced.layers[0]);
  s.request_develop(d, 0, false, k, w.notifier());
  EXPECT_FALSE(s.develop);
  EXPECT_TRUE(w.spawned.empty());
  s.request_develop(d, 0, true, k, w.notifier());
  EXPECT_FALSE(s.develop);
  EXPECT_TRUE(s.decode);  // the full decode was asked for instead
  // A large enough preliminary decode serves the preview and is marked as such.
  session::DevelopSession t{w.services()};
  t.preliminary.push_back({key, session_decoded_of(1600, 1067), 6000, 4000});
  t.request_develop(d, 0, false, k, w.notifier());
  ASSERT_TRUE(t.develop);
  EXPECT_TRUE(t.develop->preliminary);
}

TEST(SessionDecoded, KeepsTwoAndDropsTheReducedInputsOfTheOldest) {
  World w;
  session::DevelopSession s{w.services()};
  std::vector<std::shared_ptr<document::DecodeSlot>> files;
  for (int i = 0; i < 3; ++i) files.push_back(harness::held_file());
  const session::DecodeKey k0{1, 3, files[0]};
  s.reduced_inputs.push_back({k0, 1, 1, false, std::make_shared<session::ReducedInput>()});
  for (const auto& f : files)
    s.install_decoded(session::DecodeKey{1, 3, f}, session_decoded_of(2, 2));
  ASSERT_EQ(s.decoded.size(), 2u);
  EXPECT_TRUE(s.decoded[0].key.matches(session::DecodeKey{1, 3, files[1]}));
  EXPECT_TRUE(s.reduced_inputs.empty());
  // A file that died is pruned, and a decode of a dead file is not kept.
  files[1].reset();
  const session::DecodeKey dead{1, 3, std::weak_ptr<document::DecodeSlot>()};
  s.install_decoded(dead, session_decoded_of(2, 2));
  ASSERT_EQ(s.decoded.size(), 1u);
}

// The session's lookups by source: the complete decode and the samples kept at a scale (only
// with the same dust choice), whether a stuck layer failed, and forgetting a file entirely.
TEST(SessionServices, LookupFailureAndForgetting) {
  World w;
  session::DevelopSession s{w.services()};
  auto file = harness::held_file();
  auto other = harness::held_file();
  document::Document doc = harness::raw_document(3, 64, 48, file);
  const document::RawSource& src = *doc.content.layers[0].raw;
  const session::DecodeKey key = session::decode_key(src);

  EXPECT_FALSE(s.develop_cache_lookup(src, 1.0f).image);
  // A stand-in from a half-size open is not a complete decode.
  s.preliminary.push_back({key, session_decoded_of(32, 24), 64, 48});
  EXPECT_FALSE(s.develop_cache_lookup(src, 1.0f).image);
  s.install_decoded(key, session_decoded_of(64, 48));
  s.reduced_inputs.push_back({key, 16, 12, true, std::make_shared<session::ReducedInput>()});
  s.reduced_inputs.push_back({key, 16, 12, false, std::make_shared<session::ReducedInput>()});
  s.reduced_inputs.push_back({key, 1, 1, false, std::make_shared<session::ReducedInput>()});
  const auto quarter = s.develop_cache_lookup(src, 0.25f);
  ASSERT_TRUE(quarter.image);
  EXPECT_EQ(quarter.reduced, s.reduced_inputs[1].input);  // not the one made with dust repair
  EXPECT_EQ(s.develop_cache_lookup(src, 0.001f).reduced, s.reduced_inputs[2].input);
  EXPECT_FALSE(s.develop_cache_lookup(src, 1.0f).reduced);

  // Stale and failed, current, or failed but current.
  EXPECT_FALSE(s.stale_layer_failed(doc));
  s.failed_decodes.push_back(key);
  EXPECT_TRUE(s.stale_layer_failed(doc));
  doc.content.layers[0].raw->key = session::current_key(doc.content, doc.content.layers[0]);
  EXPECT_FALSE(s.stale_layer_failed(doc));

  // Forgetting the file drops every entry of it, of any decode kind, and cancels its decodes.
  const session::DecodeKey other_kind{2, 3, file};
  auto job = job::make_job();
  auto [tx, rx] = chan::make<session::DecodeAnswer>();
  s.decodes.push_back({std::move(rx), other_kind, job});
  s.install_decoded(session::DecodeKey{1, 3, other}, session_decoded_of(2, 2));
  s.forget_source(src);
  EXPECT_EQ(job->cancel.load(), 1u);
  EXPECT_TRUE(s.decodes.empty());
  EXPECT_TRUE(s.preliminary.empty());
  EXPECT_TRUE(s.reduced_inputs.empty());
  EXPECT_TRUE(s.failed_decodes.empty());
  ASSERT_EQ(s.decoded.size(), 1u);  // the other file's decode stays
  EXPECT_TRUE(s.decoded[0].key.matches(session::DecodeKey{1, 3, other}));
}

// A scan's develops read its dust repair when they ask for it: the preview's input and the full
// size both see the repaired pixel, the repair is made once for both, and a develop without
// dust neither makes it nor sees it.
TEST(SessionDust, DevelopsReadTheRepairMadeOnce) {
  constexpr std::uint32_t SPOT = 5;
  const raw::Rgb fixed{0.9f, 0.1f, 0.1f};
  std::atomic<int> repairs{0};
  gpu::develop::set_scan_repair([&](std::span<const raw::Rgb>, std::span<const float> plane,
                                    std::uint64_t w, std::uint64_t h) {
    ++repairs;
    EXPECT_EQ(plane.size(), w * h);
    return std::vector<raw::RepairedPixel>{{SPOT, fixed}};
  });
  for (const bool dust : {false, true}) {
    World w;
    auto file = harness::held_file();
    document::Document d = harness::raw_document(9, 64, 48, file);
    d.content.layers[0].raw->develop.dust = dust;
    d.reduced.layers[0].raw->develop.dust = dust;
    session::DevelopSession s{w.services()};
    auto decoded = session_decoded_of(64, 48);
    decoded->dust_repair = std::make_shared<raw::DustRepair>(std::vector<float>(64 * 48, 0.0f));
    s.install_decoded(session::decode_key(*d.content.layers[0].raw), decoded);
    s.full_size_for = 9;
    const session::SessionView idle{std::nullopt, false, true};
    s.step(&d, idle, w.notifier());
    ASSERT_TRUE(s.develop);
    w.run_next();
    s.step(&d, idle, w.notifier());
    ASSERT_TRUE(s.develop && s.develop->full_size);
    w.run_next();
    ASSERT_EQ(w.develop_calls.size(), 2u);
    const session::DevelopCall& preview = w.develop_calls[0];
    const session::DevelopCall& full = w.develop_calls[1];
    ASSERT_TRUE(preview.reduced);
    EXPECT_EQ(preview.reduced->rgb[SPOT] == fixed, dust);
    EXPECT_EQ(full.repaired.size(), dust ? 1u : 0u);
    EXPECT_EQ(repairs.load(), dust ? 1 : 0);
  }
  gpu::develop::set_scan_repair({});
}

}  // namespace
