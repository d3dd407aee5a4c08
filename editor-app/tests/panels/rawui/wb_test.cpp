// Measured white balance on a raw layer, headless: when a measurement starts, when a request is
// a repeat, when a remembered automatic result applies at once, and how a result is stored.
// Results are fed in by hand; no measuring thread runs.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "panels/levelsui/input.hpp"
#include "panels/rawui/mod.hpp"
#include "panels/scanui.hpp"

namespace {

// One open document with a single 40 x 30 raw layer, document id 1 and layer id 1, plus counters
// for what the code under test asks of its hooks. The hooks capture this, so a Rig must stay where
// it was built: a copied or moved one would still count into the old object.
struct Rig {
  app::App a;
  app::Ui ui;
  std::shared_ptr<raw::Decoded> decoded = std::make_shared<raw::Decoded>();
  // While false, both decode hooks return null, as if the photo had not been read yet.
  bool decode_held = true;
  int spawned = 0, decode_requests = 0;

  Rig() {
    document::Layer l;
    l.id = 1;
    l.name = "photo";
    l.content = document::Pixels{raster::new_rgba16(40, 30, {30000, 30000, 30000, 65535})};
    l.raw = document::RawSource{};
    l.raw->decode = std::make_shared<document::DecodeSlot>();
    // A definite starting balance: requests carry it, and a result's effect shows as a move away
    // from it.
    l.raw->develop.temperature = 5000.0f;
    document::DocumentContent c;
    c.width = 40;
    c.height = 30;
    c.layers.push_back(std::move(l));
    c.next_layer_id = 2;
    app::OpenDocument od;
    od.doc = document::make_document(1, "raw", std::move(c));
    a.settings.lang = settings::Lang::En;
    a.add_document(std::move(od));
    decoded->shot.tint = 4.0f;
    // The work passed in is dropped, not run, so a started job stays pending until answer() or the
    // test itself supplies a channel.
    a.hooks.spawn = [this](std::string name, std::function<void()>) {
      EXPECT_EQ(name, "white balance");
      ++spawned;
      return true;
    };
    a.hooks.raw_full_decoded = [this](const document::RawSource&) {
      return decode_held ? std::shared_ptr<const raw::Decoded>(decoded) : nullptr;
    };
    a.hooks.raw_decoded = a.hooks.raw_full_decoded;
    a.hooks.request_raw_decode = [this](const document::RawSource&) { ++decode_requests; };
  }
  develop::Develop& develop() { return a.active->doc.content.layers[0].raw->develop; }
  // Answers the running measurement with `r` and lets the logic pass take it.
  void answer(const WbResult& r) {
    // Needs a running job. A failed ASSERT here leaves only this helper, and the calling test
    // carries on.
    ASSERT_TRUE(rawui::state(a).wb_job);
    auto [tx, rx] = chan::make<WbResult>();
    // The job's own receiver is swapped for one the test can feed. The result is sent before the
    // poll, so a single poll is enough to take it.
    rawui::state(a).wb_job->rx = std::move(rx);
    tx.send(r);
    rawui::poll_white_balance(a, ui);
  }
  // Arming is a toggle, so this works only while no pick is armed; calling it with one armed would
  // switch the eyedropper off first.
  void click(double x, double y) {
    rawui::start_wb_pick(a);
    rawui::pick_white_balance(a, ui, x, y);
  }
  std::vector<std::string> labels() const {
    std::vector<std::string> out;
    for (const auto& e : a.active->doc.history.entries) out.push_back(e.label);
    return out;
  }
};

// With the rig's as-shot tint of 4, this is stored as temperature 3300 and tint 10 - 4 = 6.
const whitebalance::Xy WARM = whitebalance::xy_from_temperature_tint(3300.0f, 10.0f);

TEST(WhiteBalanceJob, AutoRunsOnceThenTheRememberedResultAppliesAtOnce) {
  Rig r;
  rawui::auto_white_balance(r.a, r.ui);
  rawui::auto_white_balance(r.a, r.ui);  // the running measurement answers this one too
  EXPECT_EQ(r.spawned, 1);
  r.answer(WbResult::found(WARM));
  EXPECT_FALSE(rawui::state(r.a).wb_job);
  ASSERT_EQ(rawui::state(r.a).wb_auto.size(), 1u);
  EXPECT_NEAR(r.develop().temperature, 3300.0f, 2.0f);
  EXPECT_NEAR(r.develop().tint, 6.0f, 1.0f);  // less the as-shot tint
  EXPECT_EQ(r.labels(), std::vector<std::string>{"Auto white balance"});
  const document::RawSource& source = *r.a.active->doc.content.layers[0].raw;
  EXPECT_TRUE(rawui::wb_is_auto(r.a, source, r.develop())) << "the preset box reads Auto";
  // Works on a copy, so the layer keeps the measured balance; the tint still matches and only the
  // temperature differs.
  develop::Develop as_shot = r.develop();
  as_shot.temperature = 0.0f;
  EXPECT_FALSE(rawui::wb_is_auto(r.a, source, as_shot));

  // Moves the layer off the remembered balance, so the next automatic request has something to
  // change and adds a second history entry without a new measurement.
  r.develop().temperature = 5000.0f;
  EXPECT_FALSE(rawui::wb_is_auto(r.a, source, r.develop()));
  rawui::auto_white_balance(r.a, r.ui);
  EXPECT_EQ(r.spawned, 1);
  EXPECT_FALSE(rawui::state(r.a).wb_job);
  EXPECT_NEAR(r.develop().temperature, 3300.0f, 2.0f);
  EXPECT_EQ(r.labels().size(), 2u);
}

TEST(WhiteBalanceJob, SamePointIsARepeatAnotherPointReplaces) {
  Rig r;
  r.click(10.0, 12.0);
  EXPECT_FALSE(rawui::state(r.a).wb_pick);
  r.click(10.0, 12.0);
  EXPECT_EQ(r.spawned, 1);
  // One pixel to the right is already a different point, so a second measurement starts and its
  // request takes the place of the first.
  r.click(11.0, 12.0);
  EXPECT_EQ(r.spawned, 2);
  ASSERT_TRUE(rawui::state(r.a).wb_job);
  EXPECT_EQ(rawui::state(r.a).wb_job->request.x, 11.0f);
  EXPECT_EQ(rawui::state(r.a).wb_job->request.layer_width, 40u);
  EXPECT_EQ(rawui::state(r.a).wb_job->request.layer_height, 30u);
  // The request keeps the temperature the layer had when it was made; Results covers a balance
  // that changes before the answer arrives.
  EXPECT_EQ(rawui::state(r.a).wb_job->request.temperature, 5000.0f);
  r.answer(WbResult::found(WARM));
  EXPECT_EQ(r.labels(), std::vector<std::string>{"White balance from eyedropper"});
  EXPECT_TRUE(rawui::state(r.a).wb_auto.empty());  // only automatic results are remembered
}

TEST(WhiteBalanceJob, WithoutTheDecodeItAsksAndWaits) {
  Rig r;
  r.decode_held = false;
  rawui::auto_white_balance(r.a, r.ui);
  r.click(5.0, 5.0);
  EXPECT_EQ(r.spawned, 0);
  // Each attempt asks for the decode again, though the second adds no toast.
  EXPECT_EQ(r.decode_requests, 2);
  ASSERT_EQ(r.a.toasts.size(), 1u);  // the same toast twice shows once
  EXPECT_EQ(r.a.toasts[0].text, "The photo is still being read; try again in a moment.");
  // The click used up the armed pick even though nothing could be measured.
  EXPECT_FALSE(rawui::state(r.a).wb_pick);
}

// Each row starts a measurement in a fresh rig, optionally moves the balance, then feeds in one
// result. The last two rows store a value: 1800 K is raised to 2000 and tint 150 - (-20) = 170 is
// held at 150, while the cool light keeps 13400 and gets 0 - 4 = -4.
TEST(WhiteBalanceJob, Results) {
  struct Case {
    const char* name;
    std::uint32_t kind;
    WbResult result;
    float shot_tint;
    float changed_temperature;  // 0: the balance is left as asked
    const char* toast;          // empty: none
    // Whether the eyedropper is armed after the answer. The click has already disarmed it, so true
    // means the failure armed it again for another try.
    bool armed;
    float temperature, tint;  // stored; 0, 0: unchanged
  };
  const Case cases[] = {
      {"outside", WB_POINT, WbResult::fail(WB_OUTSIDE), 4, 0, "That spot is outside the photo.",
       true, 0, 0},
      {"clipped", WB_POINT, WbResult::fail(WB_CLIPPED), 4, 0,
       "The sensor clipped there, so its color is unknown: pick something a little darker.", true,
       0, 0},
      {"dark", WB_POINT, WbResult::fail(WB_DARK), 4, 0,
       "Too dark to tell its color: pick something brighter.", true, 0, 0},
      {"no answer", WB_POINT, WbResult::fail(WB_NO_ANSWER), 4, 0, "", false, 0, 0},
      {"balance moved meanwhile", WB_POINT, WbResult::found(WARM), 4, 6000, "", false, 0, 0},
      {"very warm light", WB_POINT,
       WbResult::found(whitebalance::xy_from_temperature_tint(1800.0f, 150.0f)), -20, 0, "", false,
       2000, 150},
      {"cool light", WB_AUTO,
       WbResult::found(whitebalance::xy_from_temperature_tint(13400.0f, 0.0f)), 4, 0, "", false,
       13400, -4},
  };
  for (const Case& c : cases) {
    Rig r;
    // The hooks hand out this same object, so the new tint must be set before the measurement
    // starts and the answer is taken.
    r.decoded->shot.tint = c.shot_tint;
    if (c.kind == WB_POINT)
      r.click(10.0, 10.0);
    else
      rawui::auto_white_balance(r.a, r.ui);
    if (c.changed_temperature != 0.0f) r.develop().temperature = c.changed_temperature;
    // Taken after the optional change, so the moved row checks that 6000 survives and not that
    // 5000 comes back.
    const develop::Develop before = r.develop();
    r.answer(c.result);
    EXPECT_FALSE(rawui::state(r.a).wb_job) << c.name;
    if (*c.toast) {
      ASSERT_EQ(r.a.toasts.size(), 1u) << c.name;
      EXPECT_EQ(r.a.toasts[0].text, c.toast) << c.name;
      EXPECT_TRUE(r.a.toasts[0].long_) << c.name;
    } else {
      EXPECT_TRUE(r.a.toasts.empty()) << c.name;
    }
    EXPECT_EQ(rawui::state(r.a).wb_pick.has_value(), c.armed) << c.name;
    if (c.temperature == 0.0f) {
      EXPECT_TRUE(r.develop().eq(before)) << c.name;
      EXPECT_TRUE(r.labels().empty()) << c.name;
    } else {
      // The chromaticity's round trip is exact to a fraction of a mired, a few kelvin up high.
      EXPECT_NEAR(r.develop().temperature, c.temperature, 1.0f + c.temperature * 1e-3f) << c.name;
      EXPECT_NEAR(r.develop().tint, c.tint, 1.0f) << c.name;
      EXPECT_EQ(r.labels().size(), 1u) << c.name;
    }
  }
}

TEST(WhiteBalanceJob, AClosedChannelEmptiesTheSlotQuietly) {
  Rig r;
  rawui::auto_white_balance(r.a, r.ui);
  ASSERT_TRUE(rawui::state(r.a).wb_job);
  {
    // The sender dies at the closing brace with nothing sent, so the poll finds a closed channel
    // instead of an empty one that may still deliver.
    auto [tx, rx] = chan::make<WbResult>();
    rawui::state(r.a).wb_job->rx = std::move(rx);
  }
  rawui::poll_white_balance(r.a, r.ui);
  EXPECT_FALSE(rawui::state(r.a).wb_job);
  EXPECT_TRUE(r.a.toasts.empty());
  EXPECT_TRUE(r.labels().empty());
  EXPECT_TRUE(rawui::state(r.a).wb_auto.empty());
}

// The eyedropper is a toggle; arming it ends an armed film pick, and arming a levels eyedropper
// ends it.
TEST(WhiteBalancePick, OneCanvasPickAtATime) {
  Rig r;
  scanui::state(r.a).pick = scanui::ScanPick{};
  rawui::start_wb_pick(r.a);
  // The pick is tied to a document and a layer, both with id 1 here.
  EXPECT_EQ(rawui::state(r.a).wb_pick, (std::pair<std::uint64_t, std::uint64_t>{1, 1}));
  EXPECT_FALSE(scanui::state(r.a).pick);
  rawui::start_wb_pick(r.a);
  EXPECT_FALSE(rawui::state(r.a).wb_pick);
  rawui::start_wb_pick(r.a);
  // Set directly while the white balance pick is armed, so that one call to arm() has two picks to
  // clear.
  rawui::state(r.a).fringe_pick = std::pair{1, 1};
  levelsui::arm(r.a, levelsui::PICK_BLACK, false);
  EXPECT_FALSE(rawui::state(r.a).wb_pick);
  EXPECT_FALSE(rawui::state(r.a).fringe_pick);
  EXPECT_EQ(levelsui::state(r.a).armed_picker, levelsui::PICK_BLACK);
}

}  // namespace
