/*
 * Samples the pixels below the active adjustment layer in the background and derives from them the
 * histograms, clip shares, eyedropper hints and auto levels of the levels and curves panels.
 * Everything shared sits in one State inside the App. spawn_input_histogram is the pump: on each
 * call it collects a finished job, compares keys and starts another when the document has moved
 * on. The worker answers through a locked channel and never touches State. The histogram functions
 * read the stored input and recount only when a hash of what they depend on changes.
 */
#include "panels/levelsui/input.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "app/mod.hpp"
#include "document/build.hpp"
#include "hash.hpp"
#include "panels/gradeui/state.hpp"
#include "panels/rawui/state.hpp"
#include "panels/scanui.hpp"
#include "text.hpp"

namespace levelsui {

namespace {

constexpr ChannelEntry RGB[] = {
    {0, "channel.rgb"}, {1, "channel.red"}, {2, "channel.green"}, {3, "channel.blue"}};
constexpr ChannelEntry GRAY[] = {{0, "channel.gray"}};
// No entry 0 here: valid_channel turns a held channel 0 into 1 when the document is Lab.
constexpr ChannelEntry LAB[] = {{1, "channel.l"}, {2, "channel.a"}, {3, "channel.b"}};
constexpr ChannelEntry CMYK[] = {
    {0, "channel.cmyk"}, {1, "channel.c"}, {2, "channel.m"}, {3, "channel.y"}, {4, "channel.k"}};

color::ColorMode mode_of(std::uint8_t m) {
  return color::mode_or_rgb(m);
}

// Null when no document is open, no layer is active, or the active layer holds something other
// than adjustments. The pointer reaches into the layer, so it is good only while that layer's
// content stays in place.
const adjust::Adjustments* active_adjustments(const app::App& app) {
  if (!app.active) return nullptr;
  const document::Layer* l = app.active->doc.content.active_layer();
  return l ? std::get_if<adjust::Adjustments>(&l->content) : nullptr;
}

// Feeds all five values of every channel into the hash in a fixed order, so moving any one slider
// changes the key. The closing byte separates the levels from whatever a caller writes after them.
void write_levels(hash::SipHasher13& h, const adjust::Levels& l) {
  for (const auto& c : l)
    for (float v : {c.black, c.white, c.gamma, c.out_black, c.out_white}) h.write_f32(v);
  h.write_u8(0xFF);
}

// The sending end of the job's channel, shared by every copy of the thread body: when the last
// copy goes without having sent (a thread that never started, or one that died), the channel
// is marked gone so that the next frame tries again.
struct Sender {
  std::shared_ptr<InputChannel> ch;
  explicit Sender(std::shared_ptr<InputChannel> c) : ch(std::move(c)) {}
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;
  ~Sender() {
    std::lock_guard lock(ch->m);
    // Only a Waiting channel is marked: after a send the state is Sent, and the answer must
    // survive the end of the thread.
    if (ch->state == InputChannel::State::Waiting) ch->state = InputChannel::State::Gone;
  }
};

// Message and state change under the same lock, so the UI thread cannot see Sent without its
// message. A null message is a valid answer and means that sampling failed.
void send(InputChannel& ch, std::shared_ptr<const LevelsInput> in) {
  std::lock_guard lock(ch.m);
  ch.message = std::move(in);
  ch.state = InputChannel::State::Sent;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Channels and texts

std::span<const ChannelEntry> channels_of(std::uint8_t mode) {
  switch (mode) {
    case document::MODE_GRAY:
      return GRAY;
    case document::MODE_LAB:
      return LAB;
    case document::MODE_CMYK:
      return CMYK;
    default:
      return RGB;
  }
}

// Keeps a channel choice usable after a change of mode: channel 4 (black) of a CMYK document
// becomes 0 in RGB, while channel 2 stays 2. The tables are never empty, so front() is valid.
std::uint64_t valid_channel(std::uint64_t channel, std::uint8_t mode) {
  const auto list = channels_of(mode);
  for (const ChannelEntry& e : list)
    if (e.index == channel) return channel;
  return list.front().index;
}

// Channels count from 1 here, with 0 as the master, hence the index shift: RGB channel 2 reads
// c[1], the green. The master, black in CMYK, and all gray and Lab channels get the neutral gray
// at the end.
std::array<std::uint8_t, 3> channel_colour(std::uint8_t mode, std::size_t channel) {
  if (channel >= 1 && channel <= 3) {
    if (mode == document::MODE_RGB) {
      constexpr std::array<std::uint8_t, 3> c[] = {{232, 96, 92}, {110, 200, 120}, {96, 150, 240}};
      return c[channel - 1];
    }
    if (mode == document::MODE_CMYK) {
      constexpr std::array<std::uint8_t, 3> c[] = {{63, 200, 224}, {224, 79, 176}, {232, 212, 58}};
      return c[channel - 1];
    }
  }
  return {176, 176, 176};
}

// The product is computed as int, so 255 * 255 does not overflow, and the division rounds down:
// 176 at alpha 115 gives 20240 / 255 = 79. No colour component can exceed alpha, as premultiplied
// colour requires.
std::array<std::uint8_t, 4> premultiplied(std::array<std::uint8_t, 3> c, std::uint8_t alpha) {
  const auto s = [&](std::uint8_t v) { return static_cast<std::uint8_t>(v * alpha / 255); };
  return {s(c[0]), s(c[1]), s(c[2]), alpha};
}

// One decimal below ten percent, none from there on, with a decimal comma: 0.034 gives "3,4 %" and
// 0.256 gives "26 %".
std::string fmt_percent(float fraction) {
  const float p = fraction * 100.0f;
  std::string s = p < 10.0f ? fmt::format("{:.1f} %", p) : fmt::format("{:.0f} %", p);
  std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] The input and its job

std::optional<std::uint64_t> input_key(const app::App& app) {
  if (!app.active) return std::nullopt;
  const document::Document& d = app.active->doc;
  return levels::input_key(d.content, d.id, d.content.active);
}

// The returned function owns a copy of the composite hook and keeps no reference to the App, so a
// worker can call it while the UI thread goes on changing the App. A failed composite is passed on
// as an empty result.
levels::BelowCompositor below_compositor(const app::App& app) {
  return [hook = app.hooks.composite](const document::DocumentContent& doc,
                                      std::size_t end) -> std::optional<raster::RgbaRaster> {
    auto c = hook(doc, end);
    if (!c) return std::nullopt;
    return std::move(c->colour);
  };
}

// Runs on the worker with its own copy of the content. Either return path sends exactly once; a
// null answer tells the UI thread not to retry this key, unlike a channel marked Gone, which is
// retried.
void input_worker(document::DocumentContent doc, std::size_t index, std::uint64_t step,
                  std::uint64_t key, const levels::BelowCompositor& below,
                  std::shared_ptr<InputChannel> channel) {
  auto g = levels::sample_grid(doc, index, step, below);
  if (!g) {
    send(*channel, nullptr);
    return;
  }
  auto in = std::make_shared<LevelsInput>();
  in->grid = std::move(*g);
  in->key = key;
  send(*channel, std::move(in));
}

// Called on the UI thread. At most one job exists at a time: while it waits, the call only books
// another repaint; once it has ended, the same call goes on to decide whether a new one is needed.
void spawn_input_histogram(app::App& app, app::Ui& ui) {
  State& st = state(app);
  if (st.job) {
    InputChannel& ch = *st.job->channel;
    std::unique_lock lock(ch.m);
    if (ch.state == InputChannel::State::Waiting) {
      lock.unlock();
      ui.repaint_after(30);
      return;
    }
    const bool sent = ch.state == InputChannel::State::Sent;
    std::shared_ptr<const LevelsInput> message = std::move(ch.message);
    // Unlocked before the job is reset, since the job may hold the last reference to the channel
    // and so to this mutex. The key is copied out for the same reason.
    lock.unlock();
    const std::uint64_t key = st.job->key;
    st.job.reset();
    // An answer is stored even if the document was edited meanwhile; the key comparison below then
    // finds it outdated and asks again. A channel that is Gone stores nothing, so the key stays
    // eligible for a retry.
    if (sent) {
      if (message)
        st.input = std::move(message);
      else
        st.job_failed = key;
      ui.repaint_after(0);
    }
  }
  const auto key = input_key(app);
  if (!key) return;
  if (st.input) {
    // A key whose sampling failed is not tried again until an edit changes the key; otherwise each
    // frame would start another failing job.
    if (st.input->key == *key || st.job_failed == key) return;
    // Only a resample waits for the button to be released. With no input at all the first sampling
    // starts even during a drag.
    if (ui.pointer_held) {
      // The input is not sampled again during a drag; the outdated one stays on show.
      ui.repaint_after(100);
      return;
    }
  } else if (st.job_failed == key) {
    return;
  }
  const document::DocumentContent& c = app.active->doc.content;
  // A RAW layer still waiting for its develop holds stand-in pixels (flat grey right after an
  // open): sampled now, the histogram and the eyedroppers' marks would describe those, the marks
  // covering the whole picture. The earlier input, if any, stays on show until the develop lands.
  if (app.hooks.raw_outstanding && document::raw_layers_stale(c, app.hooks.raw_outstanding)) {
    ui.repaint_after(RAW_WAIT_MS);
    return;
  }
  const std::uint64_t step = levels::sample_step(c.width, c.height);
  auto channel = std::make_shared<InputChannel>();
  // The key stored with the job is the one worked out before the thread starts, so a failure is
  // recorded against the content that was sampled, not against later edits.
  st.job = InputJob{channel, *key};
  auto tx = std::make_shared<Sender>(channel);
  auto body = [doc = c, index = static_cast<std::size_t>(c.active), step, k = *key,
               below = below_compositor(app),
               tx]() mutable { input_worker(std::move(doc), index, step, k, below, tx->ch); };
  // Leaves the thread body as the sole owner of the sender, so the channel's state follows the
  // fate of the body alone.
  tx.reset();
  const bool started = app.hooks.spawn("levels input", std::move(body));
  (void)started;  // a thread that did not start dropped its sender: the next frame retries
  ui.repaint_after(30);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Histograms and clip shares

namespace {

// What the shown histogram depends on: the input, the channel and, for the master, the levels.
std::uint64_t display_key(const LevelsInput& in, const adjust::Levels& l, std::size_t channel) {
  hash::SipHasher13 h;
  h.write_u64(in.key);
  h.write_u64(channel);
  if (channel == 0) write_levels(h, l);
  return h.finish();
}

}  // namespace

Shown display_histogram(const LevelsInput& in, const adjust::Levels& l, std::size_t channel) {
  const std::uint8_t m = in.grid.mode;
  Shown s;
  s.key = display_key(in, l, channel);
  const auto counts = levels::display_counts(in.grid.samples, l, mode_of(m), channel);
  s.main = counts.main;
  // Only RGB and CMYK have a master made of several channels. Channel 0 of a gray document is its
  // one channel and takes the plain fill below.
  const bool master = channel == 0 && (m == document::MODE_RGB || m == document::MODE_CMYK);
  if (master) {
    s.fill = {38, 38, 38, 38};
    // The outlines start at the first colour channel, so outline 0 takes the colour of channel 1.
    for (std::size_t k = 0; k < counts.outlines.size(); ++k) {
      const auto c = channel_colour(m, k + 1);
      s.outlines.push_back({counts.outlines[k], {c[0], c[1], c[2], 255}});
    }
  } else {
    s.fill = premultiplied(channel_colour(m, channel), 115);
  }
  return s;
}

// Null until the first input has arrived. The pointer is into State's cache, whose content the
// next recount replaces, so use it within the frame.
const Shown* levels_histogram(app::App& app, const adjust::Levels& l, std::size_t channel) {
  State& st = state(app);
  if (!st.input) return nullptr;
  // Counting the samples is the costly part: only when the key moved.
  if (!st.histogram || st.histogram->key != display_key(*st.input, l, channel))
    st.histogram = display_histogram(*st.input, l, channel);
  return &*st.histogram;
}

// Shows the values that reach the curve, after levels. Without an input it returns the last
// histogram made, if there is one.
const Shown* curves_histogram(app::App& app, const adjust::Levels& l, const adjust::Curves& c,
                              std::size_t channel) {
  State& st = state(app);
  if (!st.input) return st.curves_histogram ? &*st.curves_histogram : nullptr;
  hash::SipHasher13 h;
  h.write_u64(st.input->key);
  h.write_u64(channel);
  write_levels(h, l);
  // A single channel's histogram also depends on the master curve, so its points join the key. The
  // channel's own curve stays out: dragging its points keeps the cached histogram.
  if (channel != 0) h.write(curves::points_text(c[0]));
  h.write_u8(0xFF);
  const std::uint64_t key = h.finish();
  if (st.curves_histogram && st.curves_histogram->key == key) return &*st.curves_histogram;
  const std::uint8_t m = st.input->grid.mode;
  const auto& samples = st.input->grid.samples;
  Shown s;
  s.key = key;
  s.main = levels::curve_counts(samples, l, c, mode_of(m), channel);
  const bool colour = m == document::MODE_RGB || m == document::MODE_CMYK;
  if (channel == 0 && colour) {
    s.fill = {30, 30, 30, 30};
    for (std::size_t k = 1; k <= 3; ++k) {
      const auto col = channel_colour(m, k);
      s.outlines.push_back({levels::channel_output_counts(samples, l, mode_of(m), k),
                            {col[0], col[1], col[2], 255}});
    }
  } else if (m == document::MODE_GRAY) {
    s.fill = {30, 30, 30, 30};
  } else {
    s.fill = premultiplied(channel_colour(m, channel), 115);
  }
  st.curves_histogram = std::move(s);
  return &*st.curves_histogram;
}

// The shares depend on the input and the levels but not on the shown channel, so switching
// channels reuses them. Empty until there is an input.
std::optional<ClipCache> clip_shares(app::App& app, const adjust::Levels& l) {
  State& st = state(app);
  if (!st.input) return std::nullopt;
  hash::SipHasher13 h;
  h.write_u64(st.input->key);
  write_levels(h, l);
  const std::uint64_t key = h.finish();
  if (!st.clip || st.clip->key != key) {
    const auto [b, w] =
        curves::clip_fractions(l, st.input->grid.samples, mode_of(st.input->grid.mode));
    st.clip = ClipCache{key, b, w};
  }
  return st.clip;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Eyedroppers and auto levels

bool picker_enabled(std::uint8_t id, std::uint8_t mode) {
  if (mode == document::MODE_CMYK) return false;
  return id != PICK_GRAY || mode == document::MODE_RGB;
}

// Works as a toggle: arming the picker that is already armed puts it away.
void arm(app::App& app, std::uint8_t id, bool from_curves) {
  State& st = state(app);
  if (st.armed_picker == id) {
    st.armed_picker = PICK_NONE;
  } else {
    // One canvas picker at a time: the grade qualifier's, the raw eyedroppers and the film
    // pickers give way.
    gradeui::state(app).pick = false;
    rawui::end_picks(app);
    scanui::end_pick(app);
    st.armed_picker = id;
  }
  // Set on disarming too, so pick_hint shows its text only in the panel used last.
  st.picker_from_curves = from_curves;
}

// An armed picker's prompt takes precedence over a stored message. The bool is true for an error,
// so a prompt carries false.
std::optional<std::pair<std::string, bool>> pick_hint(const app::App& app, bool from_curves) {
  const State& st = state(app);
  if (st.picker_from_curves != from_curves) return std::nullopt;
  if (st.armed_picker != PICK_NONE) {
    constexpr std::string_view keys[] = {"levels.armed.black", "levels.armed.gray",
                                         "levels.armed.white", "curves.armed"};
    // The picker number indexes the table above, so the two must keep the same order; this check
    // keeps a larger number from reading past the end.
    if (st.armed_picker > PICK_CURVE) return std::nullopt;
    return std::pair{app.tr(keys[st.armed_picker]), false};
  }
  if (!st.message || !app.active) return std::nullopt;
  const document::Layer* l = app.active->doc.content.active_layer();
  // Both ids are compared because layers of two documents may share an id; a message about one
  // layer must not appear under another.
  if (!l || l->id != st.message->layer_id || app.active->doc.id != st.message->document)
    return std::nullopt;
  return std::pair{st.message->text, st.message->error};
}

// With `working` the result goes into that copy alone, with no history step and no change to the
// document; without it the active layer itself is edited.
void auto_levels(app::App& app, app::Ui& ui, adjust::Adjustments* working) {
  const adjust::Adjustments* layer = active_adjustments(app);
  if (!layer) return;
  document::Document& doc = app.active->doc;
  const std::uint64_t layer_id = doc.content.active_layer()->id;
  const std::uint8_t mode = doc.content.mode;
  const auto key = input_key(app);
  State& st = state(app);
  if (!st.input || !key || st.input->key != *key) {
    // The background input is missing or stale: sample now, on this thread.
    const auto g = levels::sample_grid(doc.content, doc.content.active,
                                       levels::sample_step(doc.content.width, doc.content.height),
                                       below_compositor(app));
    if (!g) return;
    auto in = std::make_shared<LevelsInput>();
    in->grid = std::move(*g);
    in->key = key.value_or(0);
    st.input = std::move(in);
  }
  // The working copy, when given, is also the starting point, so edits not yet in the layer are
  // taken into account.
  const adjust::Levels& current = working ? working->levels : layer->levels;
  const levels::AutoResult r = levels::auto_levels(st.input->grid.samples, current, mode_of(mode));
  const std::string text =
      r.changed ? text::tr_fmt(app.lang(), "levels.auto.done", fmt_percent(r.black_share),
                               fmt_percent(r.white_share))
                : app.tr("levels.auto.none");
  st.message = Message{text, false, layer_id, doc.id};
  if (r.changed) {
    if (working) {
      working->levels = r.levels;
    } else {
      // The step is pushed before the levels are written, so that undo returns to the earlier
      // ones. The layer is then looked up again and its type checked before the write.
      app.push_history("h.levels.auto");
      if (document::Layer* l = doc.content.active_layer(); l && l->is_adjustment()) {
        std::get<adjust::Adjustments>(l->content).levels = r.levels;
        // The reduced copy is refreshed from the edited content before the view is marked for
        // redrawing; a result that changes nothing skips all of this and leaves only the message.
        document::refresh_reduced(doc);
        doc.view_dirty = true;
        doc.changed = true;
      }
    }
  }
  ui.repaint_after(0);
}

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

// True only when a picker was armed, so the caller can let Escape act elsewhere otherwise. The
// curve drag is returned to idle along with the picker.
bool escape(app::App& app) {
  State& st = state(app);
  if (st.armed_picker == PICK_NONE) return false;
  st.armed_picker = PICK_NONE;
  st.curve_drag.phase = CurveDrag::Phase::Idle;
  return true;
}

// False means the command belongs to someone else. Auto levels run from here has no working copy,
// so it edits the layer and adds a history step.
bool run_command(app::App& app, app::Ui& ui, command::Command c) {
  using C = command::Command;
  switch (c) {
    case C::LevelsBlack:
      arm(app, PICK_BLACK, false);
      return true;
    case C::LevelsGray:
      arm(app, PICK_GRAY, false);
      return true;
    case C::LevelsWhite:
      arm(app, PICK_WHITE, false);
      return true;
    case C::CurvesPoint:
      arm(app, PICK_CURVE, true);
      return true;
    case C::AutoLevels:
      auto_levels(app, ui, nullptr);
      return true;
    default:
      return false;
  }
}

}  // namespace levelsui
