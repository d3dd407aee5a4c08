/*
 * Drives the conversion of scanned film on the active layer: samples the layer on a worker thread,
 * derives a Scan from the samples, stores it on the layer and draws the panel that adjusts it. The
 * hub is measure, which answers from the cache or starts a job and queues the asking command as a
 * follow-up. On a later frame poll_measure takes the worker's answer and runs the queued commands
 * again, which then find the samples ready. The panel edits a copy of the layer's Scan and
 * collects button presses in Requests; finish_frame turns both into at most one history step.
 * Cache, armed eyedropper, hint and panel requests share one State, and pending work finishes only
 * while poll_measure keeps being called.
 */
#include "panels/scanui.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "app/mod.hpp"
#include "dialogs/modal.hpp"
#include "document/convert.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/inputs.hpp"
#include "panels/rawui/state.hpp"
#include "raster/mode.hpp"
#include "raster/pack.hpp"
#include "raster/space.hpp"
#include "raw/decoded.hpp"
#include "raw/key.hpp"
#include "shell/logfile.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"
#include "ui/formats.hpp"
#include "ui/slider.hpp"
#include "ui/widgets.hpp"

namespace scanui {

using scan::Medium;
using scan::Px;
using scan::Scan;

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

// Empties the pick, which also releases its snapshot, and tells whether one was armed.
bool end_pick(app::App& app) {
  return std::exchange(state(app).pick, std::nullopt).has_value();
}

namespace {

document::Document* active_doc(app::App& app) {
  return app.active ? &app.active->doc : nullptr;
}
const document::Document* active_doc(const app::App& app) {
  return app.active ? &app.active->doc : nullptr;
}

// The measurement's key text of a pixel layer: the pixels are read in the document's mode and
// working space, so either changing makes the samples stale.
std::string pixel_key_text(const document::DocumentContent& c) {
  // Indexed by the document's mode number, so the order matters; a number past the end is clamped
  // to the last name. Mode 1 in space 2 gives "pixels Gray ProPhoto".
  static constexpr std::array<std::string_view, 4> MODES = {"Rgb", "Gray", "Lab", "Cmyk"};
  static constexpr std::array<std::string_view, 4> SPACES = {"Srgb", "AdobeRgb", "ProPhoto",
                                                             "DisplayP3"};
  return fmt::format("pixels {} {}", MODES[std::min<std::size_t>(c.mode, 3)],
                     SPACES[std::min<std::size_t>(c.space, 3)]);
}

// The active layer's counterpart in the reduced copy, when it holds pixels.
const raster::Rgba16Raster* reduced_pixels(const document::Document& doc) {
  // The two copies of the document are matched by layer id, not by position, so the result is null
  // when the reduced copy lacks the layer or holds something other than pixels for it.
  const document::Layer* a = doc.content.active_layer();
  if (a == nullptr) return nullptr;
  const auto i = doc.reduced.index_of(a->id);
  if (!i) return nullptr;
  const auto* px = std::get_if<document::Pixels>(&doc.reduced.layers[*i].content);
  return px ? &px->raster : nullptr;
}

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r\n");
  return std::string(s.substr(first, last - first + 1));
}

// The geometric mean of the calibrated frames' gains: the sum of logarithms is divided by the
// frame count and raised again. A log sum of 2.773 over 2 frames gives exp(1.386), about 4. The
// count is taken as at least 1, so an entry with no frames does not divide by zero.
Px gains_of(const settings::ScannerCal& c) {
  Px g{};
  for (std::size_t i = 0; i < 3; ++i)
    g[i] = std::exp(c.log_sum[i] / static_cast<float>(std::max<std::uint32_t>(c.frames, 1)));
  return g;
}

// Replaces the whole Scan of the active layer and finishes the command. It pushes no history
// itself: callers push their step first, so that the step holds the layer as it was before the
// change.
void store_on_layer(app::App& app, const Scan& s) {
  document::Document* doc = active_doc(app);
  if (doc == nullptr) return;
  document::Layer* l = doc->content.active_layer();
  if (l == nullptr) return;
  l->scan = s;
  document::finish_command(*doc);
}

std::string medium_name(text::Lang lang, Medium m) {
  switch (m) {
    case Medium::BwNegative:
      return std::string(text::tr(lang, "scan.medium.bw"));
    case Medium::Slide:
      return std::string(text::tr(lang, "scan.medium.slide"));
    default:
      return std::string(text::tr(lang, "scan.medium.color"));
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// [SECTION] Film list

std::span<const std::uint8_t> film_order() {
  // The menu order of the film codes; film_menu filters it by medium, so only the order within one
  // medium shows. Each code from 0 to 35 stands here once. When FILM_COUNT grows, the new codes
  // must be added too: the array would otherwise be filled up with zeros and list code 0 again.
  static constexpr std::array<std::uint8_t, scan::FILM_COUNT> ORDER = {
      0,  1,  2,  3,  4,  5,  6,  7,  9,  8,  20, 21, 22, 10, 11, 23, 24, 25,
      26, 27, 28, 29, 30, 12, 19, 13, 15, 16, 17, 18, 14, 31, 32, 33, 34, 35};
  return ORDER;
}

// A code without a name of its own is shown as the generic film.
std::string film_list(text::Lang lang, std::uint8_t code) {
  const std::string_view name = scan::film_name(code);
  if (name.empty()) return std::string(text::tr(lang, "scan.film.generic"));
  return std::string(name);
}

// The film code that stands for a medium when no particular film is chosen. scan::medium_of has to
// lead back from the code to the same medium, because the panel derives the highlighted medium
// from the film alone.
std::uint8_t generic_code(Medium m) {
  switch (m) {
    case Medium::BwNegative:
      return 28;
    case Medium::Slide:
      return 31;
    default:
      return 0;
  }
}

bool is_bw(std::uint8_t film) {
  return scan::medium_of(film) == Medium::BwNegative;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Panel rules

void choose_medium(Scan& s, Medium m, Requests& r) {
  // Pressing the medium already in use keeps the chosen film instead of falling back to the
  // generic one.
  if (scan::medium_of(s.film) == m) return;
  s.film = generic_code(m);
  // Request 0 measures again but hands the layer's present base on to the new settings; see
  // remeasure.
  r.measure = 0;
}

void choose_film(Scan& s, std::uint8_t film, Requests& r) {
  if (s.film == film) return;
  s.film = film;
  r.measure = 0;
}

// Clears the print sliders and asks for measurement 1, which lets the base be found anew instead
// of keeping the stored one. The film, the lab and the linear switch stay as chosen.
void press_auto(Scan& s, Requests& r) {
  s.brightness = s.contrast = s.warmth = s.tint = s.blacks = s.whites = 0.0f;
  r.measure = 1;
}

std::string calibration_state(text::Lang lang, std::uint32_t frames) {
  if (frames == 1) return std::string(text::tr(lang, "scan.cal.one"));
  return text::tr_fmt(lang, "scan.cal.state", frames);
}

// For a generic film, whose calibration button is disabled, the reason comes first and the
// ordinary tip follows after a blank line.
std::string calibration_tip(text::Lang lang, std::uint8_t film) {
  const std::string tip(text::tr(lang, "scan.cal.tip"));
  if (!scan::is_generic(film)) return tip;
  return fmt::format("{}\n\n{}", text::tr(lang, "scan.cal.need.film"), tip);
}

// Carries out what the panel collected in one frame. working is the edited copy and untouched the
// layer's Scan as the frame began; nothing reaches the layer unless the two differ.
void finish_frame(app::App& app, app::Ui& ui, Scan working, const Scan& untouched,
                  const Requests& r) {
  if (r.pick != NONE) toggle_pick(app, ui, r.pick);
  bool changed = false;
  // A calibration that changed the settings has already run auto_settings on the samples, so a
  // measurement requested in the same frame is skipped.
  if (r.calibration != NONE) changed = calibrate(app, ui, working, r.calibration == 1);
  std::string_view label = "scan.h.cal";
  if (r.calibration == NONE || !changed || working == untouched) {
    // The result is ignored on purpose: while the samples are pending, a new film or a moved
    // slider in working is still stored now, and the queued follow-up recomputes the rest later.
    // Moving brightness from 0 to 10 makes no request at all and goes straight to the comparison
    // below.
    if (r.measure != NONE) remeasure(app, working, r.measure);
    if (working == untouched) return;
    label = "scan.h.adjust";
  }
  // Pushed before the store, so that undo returns to the settings from before this gesture.
  app.push_history_once(label);
  store_on_layer(app, working);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Measurement

std::optional<LayerPixels> reduced_layer_pixels(const app::App& app) {
  const document::Document* doc = active_doc(app);
  if (doc == nullptr) return std::nullopt;
  const raster::Rgba16Raster* px = reduced_pixels(*doc);
  if (px == nullptr) return std::nullopt;
  // Mode and space travel with the pixels, because layer_raster may run on a worker that must not
  // look into the document.
  return LayerPixels{*px, doc->reduced.mode, doc->reduced.space};
}

// Brings the pixels to 8-bit sRGB in a fixed order: first from the document's mode to RGB, still
// in the document's space, then from that space to sRGB. The workers call it for measuring and
// hints; arming an eyedropper calls it on the frame itself.
raster::RgbaRaster layer_raster(const LayerPixels& p) {
  const auto mode = static_cast<color::ColorMode>(p.mode);
  const auto space = static_cast<color::WorkingSpace>(p.space);
  raster::Rgba16Raster rgb =
      mode == color::ColorMode::Rgb ? p.pixels : raster::mode_to_rgb_rgba16(p.pixels, mode, space);
  // The conversion works in sRGB whatever the document's space (its kernel converts there
  // first): the measurements and the pickers read sRGB values too, or a ProPhoto document's
  // base and greys would be measured in the wrong colours.
  if (space != color::WorkingSpace::Srgb)
    rgb = raster::convert_space_rgba16(rgb, space, color::WorkingSpace::Srgb);
  return raster::rgba16_to_rgba(rgb);
}

std::optional<raster::RgbaRaster> reduced_layer_raster(const app::App& app) {
  const auto p = reduced_layer_pixels(app);
  if (!p) return std::nullopt;
  return layer_raster(*p);
}

// The key names the document, the layer, the decode and the develop settings, so a new decode or a
// changed setting asks for a new measurement. Null when no layer is active.
std::optional<ScanKey> raw_measure_key(const app::App& app, const document::RawSource& source) {
  const document::Document* doc = active_doc(app);
  const document::Layer* a = doc ? doc->content.active_layer() : nullptr;
  if (a == nullptr) return std::nullopt;
  develop::Develop linear = source.develop;
  // Forced on so that the key is the same before and after the conversion. convert_as_medium sets
  // this flag on the layer; without the line the conversion would invalidate the very samples it
  // was made from.
  linear.scan = true;
  return ScanKey{doc->id, a->id, reinterpret_cast<std::uintptr_t>(source.decode.get()),
                 develop::debug_text(linear)};
}

// Says which samples belong to the active layer now; null means that it cannot be measured. A
// result of measure or poll_measure counts only while this key equals the cached one.
std::optional<ScanKey> measure_key(const app::App& app) {
  const document::Document* doc = active_doc(app);
  if (doc == nullptr) return std::nullopt;
  const document::Layer* a = doc->content.active_layer();
  if (a == nullptr) return std::nullopt;
  // A raw layer not yet converted, or developed as linear light for its conversion, is measured
  // on its own linear develop: its pixels carry the ordinary develop and would mislead.
  if (a->raw && (!a->scan || a->raw->develop.scan)) return raw_measure_key(app, *a->raw);
  // What is left here is a raw layer that has a conversion but is not developed linear: neither
  // its pixels nor a linear develop would match it, so it gets no key.
  if (a->raw) return std::nullopt;
  const raster::Rgba16Raster* px = reduced_pixels(*doc);
  if (px == nullptr) return std::nullopt;
  // The content key changes with the pixels, the text with the mode or space they are read in.
  return ScanKey{doc->id, a->id, px->content_key(), pixel_key_text(doc->reduced)};
}

namespace {

// Starts a named worker through the App's spawner.
void start_worker(app::App& app, std::string_view name, std::function<void()> body) {
  // A thread that did not start was logged by the spawner, with the system's reason.
  app.hooks.spawn(std::string(name), std::move(body));
}

// Called by the workers after they have sent their answer; the frame it asks for is the one in
// which poll_measure picks that answer up.
std::function<void()> repaint_handle() {
  return [] { shell::request_repaint(); };
}

}  // namespace

// Three outcomes: Ready with the samples when the cache holds them for the present key, Pending
// when the caller has to wait, and an empty Outcome when the layer has no key. On Pending with a
// job, kind and argument are remembered and poll_measure repeats the command, so callers just
// return.
Outcome measure(app::App& app, std::uint8_t kind, std::uint8_t argument) {
  auto key = measure_key(app);
  if (!key) return {};
  ScanCache& cache = state(app).cache;
  if (cache.key == key) {
    if (cache.measurement) return {Measured::Ready, cache.measurement};
    if (cache.job) {
      // A button pressed several times while measuring runs once.
      const ScanFollowUp f{kind, argument};
      // Conversions count as the same whatever their argument; the other kinds must match in both
      // fields. Two presses of remeasure 0 and one of remeasure 1 during a job therefore leave two
      // entries.
      const bool queued =
          std::any_of(cache.follow_ups.begin(), cache.follow_ups.end(), [&](const ScanFollowUp& q) {
            return kind == FOLLOW_CONVERT ? q.kind == FOLLOW_CONVERT : q == f;
          });
      if (!queued) cache.follow_ups.push_back(f);
      return {Measured::Pending, nullptr};
    }
  }
  const document::Layer* active = active_doc(app)->content.active_layer();
  // The key decides the way: a raw layer's key text starts with the name of the develop settings,
  // a pixel layer's with "pixels".
  if (active && active->raw && key->text.starts_with("Develop")) {
    // The raw layer: its decoded light developed linear on the GPU, off this thread.
    auto decoded = app.hooks.raw_decoded ? app.hooks.raw_decoded(*active->raw) : nullptr;
    // Without a decode there is nothing to develop, so no job starts and no follow-up is queued:
    // the user has to repeat the command. Pending keeps the callers from adding a message of their
    // own.
    if (!decoded) {
      // No Ui is passed in, so one is made for the toast; the time is read only when an ImGui
      // context exists, since GetTime needs one.
      app::Ui ui;
      ui.time = ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0;
      app.toast(ui, app.tr("scan.raw.wait"), false);
      return {Measured::Pending, nullptr};
    }
    auto [tx, rx] = chan::make<ScanReply>();
    cache = ScanCache{};
    cache.job = std::move(rx);
    cache.follow_ups = {{kind, argument}};
    cache.key = std::move(key);
    // The worker gets its own copy of the source and a hold on the decode, so the layer may change
    // or disappear while it runs.
    document::RawSource source = *active->raw;
    start_worker(app, MEASURE_THREAD,
                 [source = std::move(source), decoded = std::move(decoded), tx = std::move(tx),
                  repaint = repaint_handle()] { measure_raw_job(source, *decoded, tx, repaint); });
    return {Measured::Pending, nullptr};
  }
  // The worker converts the pixels to floats: a copy sharing their tiles is all the frame makes.
  auto pixels = reduced_layer_pixels(app);
  if (!pixels) return {};
  auto [tx, rx] = chan::make<ScanReply>();
  // The previous job's receiver goes with the old cache: its result is lost.
  cache = ScanCache{};
  cache.job = std::move(rx);
  cache.follow_ups = {{kind, argument}};
  // Marks the cache as made from pixels: poll_measure drops such a measurement as soon as the key
  // differs. A raw measurement leaves this empty and stays until another one replaces it. It is
  // set before the pixels are moved into the worker below.
  cache.held = pixels->pixels;
  cache.key = std::move(key);
  start_worker(app, MEASURE_THREAD,
               [pixels = std::move(*pixels), tx = std::move(tx), repaint = repaint_handle()] {
                 measure_pixels_job(layer_raster(pixels), tx, repaint);
               });
  return {Measured::Pending, nullptr};
}

void measure_pixels_job(const raster::RgbaRaster& snapshot, chan::Sender<ScanReply> tx,
                        const std::function<void()>& repaint) {
  // Sent before the repaint is asked for; the other way round the woken frame could find the
  // channel still empty and leave the answer lying.
  tx.send(std::make_shared<const scan::ScanSamples>(scan::layer_samples(snapshot)));
  if (repaint) repaint();
}

// The active layer's full-size pixels with their mode and space. A raw layer's are returned only
// when they were developed with its present settings.
std::optional<DevelopedPixels> developed_raw_pixels(const app::App& app) {
  const document::Document* doc = active_doc(app);
  const document::Layer* a = doc ? doc->content.active_layer() : nullptr;
  const raster::Rgba16Raster* px = a ? a->pixels() : nullptr;
  if (px == nullptr) return std::nullopt;
  const std::uint8_t mode = doc->content.mode, space = doc->content.space;
  // The stored key is compared with one built from the current develop, geometry, mode, space and
  // size; a difference means that the pixels are older than the settings.
  if (a->raw && a->raw->key != raw::settings_key(a->raw->develop, a->raw->geometry, mode, space,
                                                 px->width(), px->height()))
    return std::nullopt;
  return DevelopedPixels{*px, mode, space};
}

// Fits the longer side to 1600 pixels and leaves smaller photos at their size. 6000 x 4000 gives a
// factor of 0.2667 and thus 1600 x 1067. Each side stays at least 1, even for a zero size or a
// very narrow strip.
std::pair<std::uint64_t, std::uint64_t> raw_measure_size(std::uint64_t width,
                                                         std::uint64_t height) {
  const std::uint64_t w = std::max<std::uint64_t>(width, 1), h = std::max<std::uint64_t>(height, 1);
  const float f = std::min(1600.0f / static_cast<float>(std::max(w, h)), 1.0f);
  const auto side = [&](std::uint64_t v) {
    return std::max<std::uint64_t>(
        1, static_cast<std::uint64_t>(std::round(static_cast<float>(v) * f)));
  };
  return {side(w), side(h)};
}

// Runs on the worker: shrinks the decoded light, develops it linear and sends the samples or the
// name of the error. The develop argument takes the place of the GPU develop when it is set.
void measure_raw_job(const document::RawSource& source, const raw::Decoded& decoded,
                     chan::Sender<ScanReply> tx, const std::function<void()>& repaint,
                     const RawMeasureDevelop& develop) {
  const std::uint64_t w = std::max<std::uint64_t>(decoded.width, 1),
                      h = std::max<std::uint64_t>(decoded.height, 1);
  const auto [rw, rh] = raw_measure_size(w, h);
  // The same factor as in raw_measure_size; the develop is told how far its input was reduced, so
  // the two formulas have to change together.
  const float f = std::min(1600.0f / static_cast<float>(std::max(w, h)), 1.0f);
  // The same forced setting as in raw_measure_key, so that the samples are what the key says they
  // are.
  develop::Develop linear = source.develop;
  linear.scan = true;
  const raw::RawImage view = decoded.view();
  // A photo that already fits is read as it is, without resampling.
  const std::vector<raw::Rgb> rgb = rw == decoded.width && rh == decoded.height
                                        ? view.rgb_range(0, view.sample_len()).to_vector()
                                        : view.rgb_pixels(rw, rh);
  const raw::RawImage input = raw::RawImage::from_f32(rgb, rw, rh);
  auto developed = develop ? develop(linear, decoded, input, f)
                           : [&]() -> std::expected<raster::RgbaRaster, gpu::GpuError> {
    auto out =
        gpu::develop::render_job({input, 0}, gpu::develop::RawAnalysis::from_decoded(decoded),
                                 gpu::develop::shot_from(decoded.shot), linear, f);
    if (!out) return std::unexpected(out.error());
    return std::move(out->raster);
  }();
  // Both branches send exactly one answer; a failure travels as text, which poll_measure writes to
  // the log.
  if (developed)
    tx.send(std::make_shared<const scan::ScanSamples>(scan::layer_samples(*developed)));
  else
    tx.send(std::unexpected(std::string(gpu::error_name(developed.error()))));
  if (repaint) repaint();
}

void hint_job(const raster::RgbaRaster& snapshot, chan::Sender<bool> tx,
              const std::function<void()>& repaint) {
  // Media 0 and 1 are the colour and black-and-white negatives. A slide, or a medium that could
  // not be told, gives false and therefore no hint.
  const std::uint8_t medium = scan::detect_medium(scan::layer_samples(snapshot));
  tx.send(medium < 2);
  if (repaint) repaint();
}

// Looks in the background whether the document is a film negative, and does so only when it has a
// single layer. The answer comes up as a toast in poll_measure.
void hint_worker(app::App& app) {
  const document::Document* doc = active_doc(app);
  if (doc == nullptr || doc->content.layers.size() != 1) return;
  // Film is never converted in CMYK, nor a layer twice, so the hint would point at a command
  // that refuses it.
  if (doc->content.mode == document::MODE_CMYK || doc->content.layers.front().scan) return;
  // Converted on the worker: the open's frame only copies the tile list.
  auto pixels = reduced_layer_pixels(app);
  if (!pixels) return;
  auto [tx, rx] = chan::make<bool>();
  start_worker(app, HINT_THREAD,
               [pixels = std::move(*pixels), tx = std::move(tx), repaint = repaint_handle()] {
                 hint_job(layer_raster(pixels), tx, repaint);
               });
  // The document's id is kept so that the toast appears only if that document is still active when
  // the answer arrives. A newer hint replaces an older one together with its receiver.
  state(app).hint = ScanHint{doc->id, std::move(rx)};
}

namespace {

// A follow-up that changes the layer's conversion: on a copy, with one undo step per gesture.
void adjust_layer(app::App& app, app::Ui& ui, const ScanFollowUp& f) {
  document::Document* doc = active_doc(app);
  const document::Layer* a = doc ? doc->content.active_layer() : nullptr;
  if (a == nullptr || !a->scan) return;
  Scan copy = *a->scan;
  // The samples are in the cache by now, so these calls can finish where the first attempt was
  // Pending. If they have to wait again, they queue themselves and return false.
  const bool done = f.kind == FOLLOW_REMEASURE ? remeasure(app, copy, f.argument)
                                               : calibrate(app, ui, copy, f.argument == 1);
  // Settings that come out the same leave no undo step.
  if (!done || copy == *a->scan) return;
  app.push_history_once(f.kind == FOLLOW_REMEASURE ? "scan.h.adjust" : "scan.h.cal");
  store_on_layer(app, copy);
  document::refresh_reduced(*doc);
}

// Repeats a command that had to wait for its samples, from the beginning and with its original
// argument, so that its checks are made against the present state of the layer.
void run_follow_up(app::App& app, app::Ui& ui, const ScanFollowUp& f) {
  switch (f.kind) {
    case FOLLOW_CONVERT:
      convert_film(app, ui);
      break;
    case FOLLOW_MEDIUM:
      if (const Outcome o = measure(app, FOLLOW_MEDIUM, f.argument); o.state == Measured::Ready)
        convert_as_medium(app, ui, *o.samples, f.argument);
      break;
    default:
      adjust_layer(app, ui, f);
      break;
  }
}

}  // namespace

// Called from frame to frame on the UI thread. It does not block: a job or hint without an answer
// is simply looked at again next time.
void poll_measure(app::App& app, app::Ui& ui) {
  ScanCache& cache = state(app).cache;
  // A measured layer whose pixels, mode or space changed drops its measurement.
  if (cache.held && !cache.job && measure_key(app) != cache.key) cache = ScanCache{};
  if (cache.job) {
    auto got = cache.job->try_recv();
    if (got.status != chan::Status::Empty) {
      // The job and the follow-ups are taken out of the cache before the commands run, because
      // these call measure again and may queue new entries or replace the cache. Running from the
      // local list keeps the loop valid.
      cache.job.reset();
      const auto follow_ups = std::exchange(cache.follow_ups, {});
      // A stopped worker leaves no value behind, so the status has to be tested before the value
      // is read.
      if (got.status == chan::Status::Disconnected || !*got.value) {
        const std::string why = got.status == chan::Status::Disconnected
                                    ? std::string("the worker stopped")
                                    : got.value->error();
        // After a failure the cache holds neither key nor samples, so the next request starts a
        // new job. The queued follow-ups are dropped with it.
        cache.key.reset();
        logfile::log(fmt::format("GPU: a film scan couldn't be developed for measuring ({})", why));
        app.toast(ui, app.tr("raw.gpu.failed"), true);
      } else {
        cache.measurement = **got.value;
        // The commands were meant for the measured layer: if another layer is active, its settings
        // have changed or the App is busy, they are dropped. The samples stay cached here and
        // serve a later request with the same key.
        if (measure_key(app) == cache.key && !app.busy())
          for (const auto& f : follow_ups) run_follow_up(app, ui, f);
      }
    }
  }
  if (std::optional<ScanHint>& hint = state(app).hint) {
    auto got = hint->receiver.try_recv();
    if (got.status != chan::Status::Empty) {
      // Read before the reset, which destroys the hint. A worker that ended without an answer also
      // clears it, only without a toast.
      const std::uint64_t id = hint->document_id;
      hint.reset();
      const document::Document* doc = active_doc(app);
      if (got.status == chan::Status::Message && *got.value && doc && doc->id == id)
        app.toast(ui, app.tr("scan.hint"), false);
    }
  }
}

// Computes the automatic settings again from the cached samples. False means that s is unchanged
// because the samples are not there; if a job is running, the request waits as a follow-up with
// the same keep value.
bool remeasure(app::App& app, Scan& s, std::uint8_t keep) {
  const Outcome o = measure(app, FOLLOW_REMEASURE, keep);
  if (o.state != Measured::Ready) return false;
  const auto& samples = o.samples;
  // Gains of 1 leave the readings as they are, for a scanner without a saved calibration.
  Px reads{1.0f, 1.0f, 1.0f};
  if (const auto cal = saved_calibration(app, s.linear)) reads = gains_of(*cal);
  // Here 0 keeps the layer's base, as after a change of film, while any other value passes none
  // and has it found from the samples, as the Auto button wants.
  const std::optional<Px> base = keep == 0 ? std::optional<Px>(s.base) : std::nullopt;
  s = scan::auto_settings(s, *samples, base, reads);
  return true;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Conversion and pickers

Scan starting_scan(std::uint8_t medium) {
  // The neutral starting point for auto_settings: multiplying values at one, added values and
  // sliders at zero.
  Scan s;
  // A medium above 2 is taken as 2. Medium 1 starts with film code 28, for example.
  s.film = generic_code(static_cast<Medium>(std::min<std::uint8_t>(medium, 2)));
  s.lab = 0;
  s.linear = false;
  s.base = {};
  s.reads = s.gain = {1.0f, 1.0f, 1.0f};
  s.offset = {};
  s.anchor = s.brightness = s.contrast = s.warmth = s.tint = 0.0f;
  s.dark = s.bright = -99.0f;
  s.blacks = s.whites = 0.0f;
  return s;
}

void convert_film(app::App& app, app::Ui& ui) {
  // The conversion measures and changes the layer as it is: what the tools left pending first.
  app.commit_pending_edits();
  // Looked up after the commit, so that the checks below see the layer as the commit left it.
  document::Document* doc = active_doc(app);
  const document::Layer* a = doc ? doc->content.active_layer() : nullptr;
  // A layer is converted once; asking again opens its panel.
  if (a != nullptr && a->scan) {
    state(app).panel_request = true;
    app.toast(ui, app.tr("scan.already"), false);
    return;
  }
  if (doc != nullptr && doc->content.mode == document::MODE_CMYK) {
    app.toast(ui, app.tr("scan.no.cmyk"), true);
    return;
  }
  const Outcome o = measure(app, FOLLOW_CONVERT, 0);
  if (o.state == Measured::Unavailable) {
    if (a == nullptr || !a->raw) app.toast(ui, app.tr("scan.pixels.only"), true);
    return;
  }
  // While the layer is measured on its own thread the command waits in the cache.
  if (o.state == Measured::Pending) return;
  const auto& samples = o.samples;
  const std::uint8_t medium = scan::detect_medium(*samples);
  // When the samples don't tell the medium, the user is asked. They remain in the cache meanwhile,
  // so answer_medium can normally convert without measuring again.
  if (medium == scan::MEDIUM_UNKNOWN) {
    app.dialogs.scan_question = true;
    return;
  }
  convert_as_medium(app, ui, *samples, medium);
}

// The conversion itself, reached with a detected medium or with the one the user chose. The
// samples are only borrowed, so the caller holds them through its Outcome until the call returns.
void convert_as_medium(app::App& app, app::Ui& ui, const scan::ScanSamples& samples,
                       std::uint8_t medium) {
  const Scan start = starting_scan(medium);
  std::optional<Px> reads;
  // Looked up with false because starting_scan switches linear off. Without a saved calibration no
  // gains are passed at all, unlike in remeasure, which passes ones.
  if (const auto cal = saved_calibration(app, false)) reads = gains_of(*cal);
  const Scan result = scan::auto_settings(start, samples, std::nullopt, reads);
  // The step is pushed before the layer is touched, so undo takes back the Scan and the raw flags
  // together.
  app.push_history("scan.convert");
  if (document::Document* doc = active_doc(app)) {
    if (document::Layer* l = doc->content.active_layer()) {
      l->scan = result;
      l->scan_shown = true;
      // A raw layer is developed from now on as linear sensor light for the conversion.
      if (l->raw) {
        // Both flags go together with the Scan: measure_key looks at develop.scan to choose the
        // linear measurement, and the panel at scan_attached to hide the linear switch.
        // remove_conversion clears them again.
        l->raw->scan_attached = true;
        l->raw->develop.scan = true;
      }
    }
    document::finish_command(*doc);
    state(app).panel_request = true;
  }
  // The scan's own picks take the canvas's clicks from here on.
  rawui::state(app).wb_pick.reset();
  app.toast(ui,
            text::tr_fmt(app.lang(), "scan.detected",
                         medium_name(app.lang(), scan::medium_of(result.film))),
            false);
}

void bake(app::App& app, app::Ui& ui) {
  document::Document* doc = active_doc(app);
  // Refused while raw layers are pending, before any history step is made, as the bake works on
  // the layer's present pixels.
  if (doc == nullptr || app.raw_layers_pending(ui)) return;
  app.push_history("cmd.scan.bake");
  if (document::Layer* l = doc->content.active_layer())
    document::bake_scan(*l, color::mode_or_rgb(doc->content.mode),
                        color::space_or_srgb(doc->content.space));
  document::finish_command(*doc);
  // Names the document rather than just setting a flag, so that the request stays tied to the one
  // whose conversion has gone.
  state(app).panel_close = doc->id;
}

void remove_conversion(app::App& app) {
  document::Document* doc = active_doc(app);
  if (doc == nullptr) return;
  app.push_history("cmd.scan.remove");
  if (document::Layer* l = doc->content.active_layer()) {
    l->scan.reset();
    // The raw layer is developed as an ordinary photograph again.
    if (l->raw) {
      l->raw->scan_attached = false;
      l->raw->develop.scan = false;
    }
  }
  document::finish_command(*doc);
  state(app).panel_close = doc->id;
}

// Arms the eyedropper for grey (0) or film base (1). The same mode again disarms it, the other
// mode switches over with a fresh snapshot.
void toggle_pick(app::App& app, app::Ui& ui, std::uint8_t mode) {
  std::optional<ScanPick>& armed = state(app).pick;
  const bool cancel = armed && armed->mode == mode;
  armed.reset();  // the previous snapshot is released first
  if (cancel) return;
  auto snapshot = reduced_layer_raster(app);
  // The previous pick has already been released, so after this notice no eyedropper is armed.
  if (!snapshot) {
    app.toast(ui, app.tr("scan.raw.developing"), false);
    return;
  }
  const document::Document* doc = active_doc(app);
  const document::Layer* a = doc ? doc->content.active_layer() : nullptr;
  if (a == nullptr) return;
  // The click will read this snapshot, and the ids let it be ignored if another document or layer
  // has become active by then.
  armed = ScanPick{std::move(*snapshot), doc->id, a->id, mode};
  // One eyedropper at a time: the white balance's would take the click first.
  rawui::state(app).wb_pick.reset();
}

// The mean of the 5 x 5 pixels around a point, cut off at the edges: column 10 covers 8 to 12,
// while the corner pixel (0, 0) averages only 3 x 3. The point must lie inside the raster, as
// pick_gray_or_base checks; far outside it the window would be empty and the division by zero.
Px window_mean(const raster::RgbaRaster& r, std::uint64_t column, std::uint64_t row) {
  const std::uint64_t x0 = column >= 2 ? column - 2 : 0, y0 = row >= 2 ? row - 2 : 0;
  const std::uint64_t x1 = std::min(column + 3, r.width()), y1 = std::min(row + 3, r.height());
  std::array<double, 3> sum{};
  for (std::uint64_t y = y0; y < y1; ++y)
    for (std::uint64_t x = x0; x < x1; ++x) {
      const raster::Rgba p = r.get(x, y);
      for (std::size_t c = 0; c < 3; ++c) sum[c] += p[c];
    }
  const auto n = static_cast<double>((x1 - x0) * (y1 - y0));
  return {static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n),
          static_cast<float>(sum[2] / n)};
}

// Takes the click at document point (x, y). The eyedropper is disarmed before the checks, so a
// click that misses the picture or comes after a change of layer also ends it.
void pick_gray_or_base(app::App& app, float x, float y) {
  const std::optional<ScanPick> pick = std::exchange(state(app).pick, std::nullopt);
  if (!pick) return;
  document::Document* doc = active_doc(app);
  if (doc == nullptr || doc->id != pick->document_id) return;
  const document::Layer* a = doc->content.active_layer();
  if (a == nullptr || a->id != pick->layer_id || !a->scan) return;
  // A raw scan was converted from the measurement of its own linear develop, not from the
  // reduced copy: a border pick re-measures on those samples when they are still the layer's, so
  // that the picked base does not also swap the samples the conversion rests on.
  std::shared_ptr<const scan::ScanSamples> raw_samples;
  if (pick->mode == 1 && a->raw && a->raw->develop.scan) {
    // Only samples whose key still matches the layer's raw source are used; otherwise the base
    // pick falls back to measuring the snapshot.
    const ScanCache& cache = state(app).cache;
    if (cache.measurement && cache.key && cache.key == raw_measure_key(app, *a->raw))
      raw_samples = cache.measurement;
  }
  // From document to snapshot pixels, with the width's ratio for both axes. In a document 6000
  // wide with a snapshot of 1500 the scale is 0.25, so x = 4001 lands in column 1000.
  const float scale = static_cast<float>(pick->snapshot.width()) /
                      static_cast<float>(std::max<std::uint64_t>(doc->content.width, 1));
  const float fx = std::trunc(x * scale), fy = std::trunc(y * scale);
  // Written as a negated comparison so that a coordinate that is not a number is rejected too,
  // before the conversion to an integer.
  if (!(fx >= 0.0f && fy >= 0.0f) || fx >= static_cast<float>(pick->snapshot.width()) ||
      fy >= static_cast<float>(pick->snapshot.height()))
    return;
  const Px colour =
      window_mean(pick->snapshot, static_cast<std::uint64_t>(fx), static_cast<std::uint64_t>(fy));
  const Scan& s = *a->scan;
  Scan result;
  if (pick->mode == 1) {
    // The base is stored as a density, not a colour, and depends on whether the scan is linear.
    // The settings are then derived anew around it, with the scanner gains the layer already has.
    const Px base = scan::density_at(colour, s.linear);
    result = raw_samples ? scan::auto_settings(s, *raw_samples, base, s.reads)
                         : scan::measure_layer(s, pick->snapshot, base, s.reads);
  } else {
    result = scan::neutral_at(s, colour);
  }
  app.push_history_once(pick->mode == 0 ? "scan.h.gray" : "scan.h.base");
  store_on_layer(app, result);
}

// Choices 0 to 2 are the media, and 255 says that the picture is already a positive and stays as
// it is. The question is closed in either case.
void answer_medium(app::App& app, app::Ui& ui, std::uint8_t choice) {
  app.dialogs.scan_question = false;
  if (choice == 255) {
    app.toast(ui, app.tr("scan.ask.positive.done"), false);
    return;
  }
  if (choice > 2) return;
  // If the samples have been lost since the question was asked, measure queues the chosen medium
  // and the conversion follows without asking again.
  if (const Outcome o = measure(app, FOLLOW_MEDIUM, choice); o.state == Measured::Ready)
    convert_as_medium(app, ui, *o.samples, choice);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Calibration

std::optional<std::string> source_key(const app::App& app, bool linear) {
  // The name under which a calibration is saved. Null when no layer is active.
  const document::Document* doc = active_doc(app);
  if (doc == nullptr) return std::nullopt;
  const document::Layer* a = doc->content.active_layer();
  if (a == nullptr) return std::nullopt;
  // A raw scan's scanner is the camera that took it, which every frame of the roll shares.
  if (a->raw) return trimmed(a->raw->shot.camera);
  // Pixel layers don't say which scanner made them, so they share one calibration for linear scans
  // and one for the others.
  return std::string(linear ? ":linear" : "");
}

std::optional<settings::ScannerCal> saved_calibration(const app::App& app, bool linear) {
  const auto key = source_key(app, linear);
  if (!key) return std::nullopt;
  const settings::ScannerCal* c = settings::saved_calibration(app.settings.scanners, *key);
  return c ? std::optional<settings::ScannerCal>(*c) : std::nullopt;
}

// Adds the layer's frame to the scanner's calibration, or forgets that calibration, then
// recomputes target with what is now saved. True only when target changed; the saved calibration
// may have changed even when the result is false.
bool calibrate(app::App& app, app::Ui& ui, Scan& target, bool add) {
  const auto key = source_key(app, target.linear);
  if (!key) return false;
  // Asked for before the settings are touched, so a calibration that has to wait is not counted
  // twice when its follow-up repeats it.
  const Outcome o = measure(app, FOLLOW_CALIBRATE, add ? 1 : 0);
  if (o.state != Measured::Ready) return false;
  const auto& samples = o.samples;
  if (add) {
    const auto factors = scan::calibrate_frame(target, *samples);
    std::array<double, 3> gains{};
    if (factors)
      for (std::size_t c = 0; c < 3; ++c) gains[c] = (*factors)[c];
    // The frame may give no factors, or the settings may refuse them; either way target and the
    // panel's settings stay as they were.
    if (!factors || !settings::calibrate(app.settings.scanners, *key, gains)) {
      app.toast(ui, app.tr("scan.cal.failed"), true);
      return false;
    }
    app.toast(ui, app.tr("scan.cal.done"), false);
  } else {
    settings::forget(app.settings.scanners, *key);
  }
  Px reads{1.0f, 1.0f, 1.0f};
  // Read again after the change: with a frame added this is the new mean over all frames, after
  // forgetting it is absent and the gains are 1.
  if (const auto cal = saved_calibration(app, target.linear)) reads = gains_of(*cal);
  const Scan before = target;
  // The base is passed on as it is; a calibration changes the gains, not the film's base.
  target = scan::auto_settings(target, *samples, target.base, reads);
  return !(target == before);
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Drawing

namespace {

using ui::space;

using ui::tip;

void medium_row(Scan& s, const app::App& app, Requests& r) {
  static constexpr std::array<std::pair<Medium, std::string_view>, 3> ROW = {{
      {Medium::ColourNegative, "scan.medium.color"},
      {Medium::BwNegative, "scan.medium.bw"},
      {Medium::Slide, "scan.medium.slide"},
  }};
  // Read once before the loop, so that a click does not highlight two media in the same frame.
  const Medium current = scan::medium_of(s.film);
  for (std::size_t i = 0; i < ROW.size(); ++i) {
    if (i > 0) ImGui::SameLine();
    const std::string label = app.tr(ROW[i].second) + "##scan-medium";
    // The last argument leaves out what follows "##", which is only the widget's id, so each entry
    // is as wide as its visible word.
    const ImVec2 size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    if (ImGui::Selectable(label.c_str(), current == ROW[i].first, 0, size))
      choose_medium(s, ROW[i].first, r);
  }
}

void film_menu(Scan& s, const app::App& app, Requests& r) {
  const Medium current = scan::medium_of(s.film);
  for (const std::uint8_t code : film_order()) {
    if (scan::medium_of(code) != current) continue;
    // The code is part of the id because films without a name share the same visible label, and
    // ImGui needs to tell them apart.
    const std::string label = film_list(app.lang(), code) + "##film" + std::to_string(code);
    if (ImGui::Selectable(label.c_str(), code == s.film)) choose_film(s, code, r);
  }
}

// The position in KEYS is the value stored in lab, so the order of the names must not change.
void lab_row(const app::App& app, std::uint8_t& lab) {
  static constexpr std::array<std::string_view, 3> KEYS = {"scan.lab.frontier", "scan.lab.noritsu",
                                                           "scan.lab.neutral"};
  ImFont* f = theme::font(theme::Family::Proportional, 12.5f);
  if (f != nullptr) ImGui::PushFont(f);
  ImGui::TextUnformatted(app.tr("scan.lab").c_str());
  if (f != nullptr) ImGui::PopFont();
  tip(app.tr("scan.lab.tip"));
  for (std::size_t i = 0; i < KEYS.size(); ++i) {
    ImGui::SameLine();
    const std::string label = app.tr(KEYS[i]) + "##scan-lab";
    const ImVec2 size = ImGui::CalcTextSize(label.c_str(), nullptr, true);
    if (ImGui::Selectable(label.c_str(), lab == i, 0, size)) lab = static_cast<std::uint8_t>(i);
    tip(app.tr(fmt::format("{}.tip", KEYS[i])));
  }
}

void print_slider(const app::App& app, std::string_view key, float& v) {
  ui::typed_slider(
      app.tr(key), v, 0, -100.0f, 100.0f, 0.0f, 0.0f, [](float x) { return ui::fmt_plus(x); },
      app.tr(fmt::format("{}.tip", key)),
      [](std::string_view t) { return ui::parse_typed_number(t); }, false, false);
}

// The buttons only record what was pressed; finish_frame acts on it once the panel is drawn.
void pick_buttons(app::App& app, Requests& r, const Scan& s) {
  if (ImGui::Button(app.tr("scan.auto").c_str())) r.measure = 1;
  tip(app.tr("scan.auto.tip"));
  const auto picker = [&](std::uint8_t mode, std::string_view key) {
    const std::optional<ScanPick>& pick = state(app).pick;
    // Fixed before the button is drawn, so that the style colour is pushed and popped under the
    // same condition.
    const bool armed = pick && pick->mode == mode;
    ImGui::SameLine();
    if (armed)
      ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
    if (ImGui::Button(app.tr(key).c_str())) r.pick = mode;
    if (armed) ImGui::PopStyleColor();
    tip(app.tr(fmt::format("{}.tip", key)));
  };
  // Black-and-white film has no colour cast to neutralise, so the grey eyedropper is offered for
  // the other media only.
  if (!is_bw(s.film)) picker(0, "scan.pick.gray");
  picker(1, "scan.pick.base");
}

}  // namespace

void scan_panel(app::App& app, app::Ui& ui) {
  document::Document* doc = active_doc(app);
  if (doc == nullptr) return;
  const document::Layer* a = doc->content.active_layer();
  if (a == nullptr || !a->scan) return;
  // The widgets write to this copy. The layer stays as it is until finish_frame, which needs the
  // second copy to see whether anything changed.
  Scan working = *a->scan;
  const Scan untouched = working;
  Requests r;
  const bool raw_scan = a->raw && a->raw->scan_attached;

  ui::section_heading(app.tr("scan.group"));
  ui::hint_label(app.tr("scan.group.tip"), true);
  space(4);
  medium_row(working, app, r);
  ImGui::SetNextItemWidth(std::max(ImGui::GetContentRegionAvail().x - 4, 20.0f));
  if (ImGui::BeginCombo("##scan-film", film_list(app.lang(), working.film).c_str())) {
    film_menu(working, app, r);
    ImGui::EndCombo();
  }
  tip(app.tr("scan.film.tip"));
  lab_row(app, working.lab);
  print_slider(app, "scan.brightness", working.brightness);
  print_slider(app, "scan.contrast", working.contrast);
  print_slider(app, "scan.whites", working.whites);
  print_slider(app, "scan.blacks", working.blacks);
  if (!is_bw(working.film)) {
    print_slider(app, "scan.warmth", working.warmth);
    print_slider(app, "scan.tint", working.tint);
  }
  space(2);
  pick_buttons(app, r, working);
  // Must come before the linear switch: that one also sets measurement 1 but is meant to keep the
  // sliders, which press_auto clears.
  if (r.measure == 1) press_auto(working, r);
  if (raw_scan) {
    ui::hint_label(app.tr("scan.raw.note"), true);
  } else {
    // Switching changes how the pixel values are read, so the stored base no longer fits and is
    // measured anew.
    if (ImGui::Checkbox(app.tr("scan.linear").c_str(), &working.linear)) r.measure = 1;
    tip(app.tr("scan.linear.tip"));
  }
  if (const std::optional<ScanPick>& pick = state(app).pick)
    ui::hint_label(app.tr(pick->mode == 0 ? "scan.picking.gray" : "scan.picking.base"), true);
  if (!is_bw(working.film)) {
    space(2);
    // A calibration needs a known film, so the button is disabled for a generic one. The tooltip
    // below is asked for with AllowWhenDisabled, as it explains just that.
    ImGui::BeginDisabled(scan::is_generic(working.film));
    if (ImGui::Button(app.tr("scan.cal").c_str())) r.calibration = 1;
    ImGui::EndDisabled();
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", calibration_tip(app.lang(), working.film).c_str());
    if (const auto cal = saved_calibration(app, working.linear)) {
      ui::hint_label(calibration_state(app.lang(), cal->frames));
      ImGui::SameLine();
      // Request 0 forgets the calibration, where 1 adds a frame. It is offered only when one is
      // saved for this source.
      if (ImGui::SmallButton(app.tr("scan.cal.forget").c_str())) r.calibration = 0;
      tip(app.tr("scan.cal.forget.tip"));
    }
  }
  space(8);
  finish_frame(app, ui, working, untouched, r);
}

// Draws the question about the medium for as long as convert_film's flag is set, and hands the
// answer to answer_medium.
void ask_dialog(app::App& app, app::Ui& ui) {
  if (!app.dialogs.scan_question) return;
  const char* id = "##scan-ask";
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  // Stands for "nothing chosen yet"; 0 would not do, since it is a medium, nor 255, which is the
  // answer for a positive.
  std::uint8_t choice = 0xFE;
  bool closed = false;
  ImGui::SetNextWindowSize(ImVec2(420 + 2 * ImGui::GetStyle().WindowPadding.x, 0));
  if (ImGui::BeginPopupModal(id, nullptr,
                             ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize)) {
    ImFont* title = theme::font(theme::Family::Semibold, 16.0f);
    if (title != nullptr) ImGui::PushFont(title);
    ImGui::PushStyleColor(ImGuiCol_Text, theme::TEXT_PRIMARY_COL);
    ImGui::TextUnformatted(app.tr("scan.ask.title").c_str());
    ImGui::PopStyleColor();
    if (title != nullptr) ImGui::PopFont();
    space(6);
    ui::hint_label(app.tr("scan.ask.body"));
    space(12);
    static constexpr std::array<std::pair<std::uint8_t, std::string_view>, 4> CHOICES = {{
        {0, "scan.medium.color"},
        {1, "scan.medium.bw"},
        {2, "scan.medium.slide"},
        {255, "scan.ask.positive"},
    }};
    ImFont* choices = theme::font(theme::Family::Proportional, 13.5f);
    if (choices != nullptr) ImGui::PushFont(choices);
    for (const auto& [value, key] : CHOICES)
      if (ImGui::Button(app.tr(key).c_str(), ImVec2(ImGui::GetContentRegionAvail().x, 32)))
        choice = value;
    if (choices != nullptr) ImGui::PopFont();
    space(10);
    if (ImGui::Button(app.tr("cancel").c_str())) closed = true;
    // Escape and a click beside the question cancel it, as they do every other question.
    if (choice == 0xFE && modal::dismissed()) closed = true;
    if (closed || choice != 0xFE) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  } else {
    // The popup is no longer open, so the question counts as cancelled; otherwise the flag would
    // open it again on the next frame.
    closed = true;
  }
  // An answer goes before a cancel. answer_medium clears the flag itself, so only the cancelled
  // question has to do it here.
  if (choice != 0xFE)
    answer_medium(app, ui, choice);
  else if (closed)
    app.dialogs.scan_question = false;
}

}  // namespace scanui
