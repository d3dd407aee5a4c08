/*
 * Develops the visible piece of a single plain RAW layer on a worker thread and decides which
 * finished part the canvas may draw. part_step drives this: it collects the part in flight, asks
 * part_wanted whether the view needs one, and through request_part either asks for a decode or
 * starts part_thread. The thread sends its answer over a channel, and a later step stores it in
 * last_part, from which shown_part serves it. The slot `part` holds one part at a time. Settings
 * keys and layer_hash tie a result to the settings and geometry it was made for.
 */
#include "session/part.hpp"

#include <chrono>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "gpu/mod.hpp"
#include "hash.hpp"
#include "hooks.hpp"

namespace session {

using namespace std::chrono_literals;
using Delay = std::optional<std::chrono::nanoseconds>;

namespace {

// Returned while a part is in flight.
constexpr std::chrono::nanoseconds PART_DELAY = 30ms;
// Returned instead when the decode has to come first.
constexpr std::chrono::nanoseconds PART_DECODE_DELAY = 50ms;

// Rounds up to a multiple of step, which must not be zero, and saturates instead of wrapping: 33
// with step 32 leaves r = 1 and gives 33 + 31 = 64.
std::uint64_t round_up(std::uint64_t v, std::uint64_t step) {
  const std::uint64_t r = v % step;
  if (r == 0) return v;
  return v > std::numeric_limits<std::uint64_t>::max() - (step - r)
             ? std::numeric_limits<std::uint64_t>::max()
             : v + (step - r);
}

}  // namespace

std::shared_ptr<const raster::ByteImage> screen_bytes(const raster::Rgba16Raster& pixels,
                                                      color::WorkingSpace space) {
  auto bytes = raster::display_rgba8(pixels, color::ColorMode::Rgb, space, false);
  if (!bytes) return nullptr;
  return std::make_shared<const raster::ByteImage>(std::move(*bytes));
}

// Testing plain first matters: for a document without layers the index is 0 and must not be used.
bool is_single_plain_raw(const document::Document& doc, std::uint64_t layer) {
  const auto [plain, index] = single_plain_raw(doc);
  return plain && doc.content.layers[index].id == layer;
}

std::pair<bool, std::size_t> single_plain_raw(const document::Document& doc) {
  const document::DocumentContent& c = doc.content;
  std::size_t visible = 0, index = 0;
  bool group = false;
  for (std::size_t i = 0; i < c.layers.size(); ++i) {
    // A hidden group disqualifies the document too, while other hidden layers are ignored.
    if (c.layers[i].is_group()) group = true;
    if (c.layers[i].visible) {
      ++visible;
      index = i;
    }
  }
  // Leaving here unless exactly one layer is visible also guards the indexing below against an
  // empty layer list.
  if (c.mode != document::MODE_RGB || visible != 1 || group) return {false, index};
  const document::Layer& l = c.layers[index];
  const bool plain = is_raw_layer(l) && l.opacity >= 0.999f && !l.clipped && !l.parent &&
                     l.windows.empty() && !l.k_plane && (!l.mask || !l.mask_enabled) &&
                     l.blend == document::BlendMode::Normal && !(l.scan && l.scan_shown) &&
                     !l.raw->develop.scan && layer_size(c, l) == std::pair(c.width, c.height);
  return {plain, index};
}

// Zoom 0.72 becomes 0.698 and takes rung 0.7; zoom 0.75 becomes 0.728 and takes 0.85. Since the
// slack keeps z below the last rung, the final return is reached just for NaN.
float part_scale(float zoom) {
  const float z = std::min(zoom, 1.0f) * PART_LADDER_SLACK;
  for (const float rung : PART_LADDER)
    if (z <= rung) return rung;
  return 1.0f;
}

// Works in document pixels, before any scaling. A visible span of 40 to 100 widens to 32 to 128,
// or to 32 to 120 if the document ends at 120.
Region part_region(const Region& v, std::uint64_t width, std::uint64_t height) {
  return {v.x0 / PART_BLOCK * PART_BLOCK, v.y0 / PART_BLOCK * PART_BLOCK,
          std::min(round_up(v.x1, PART_BLOCK), width),
          std::min(round_up(v.y1, PART_BLOCK), height)};
}

std::optional<Shown> shown_of(const document::Document& doc) {
  if (!doc.view.visible || doc.view.visible_rect.empty() || !(doc.view.zoom > 0.0f))
    return std::nullopt;
  const raster::Rect& r = doc.view.visible_rect;
  return Shown{{r.x0, r.y0, r.x1, r.y1}, doc.view.zoom};
}

std::optional<PartWanted> part_wanted(const document::Document& doc,
                                      const std::optional<Shown>& shown) {
  if (!shown) return std::nullopt;
  const auto [plain, index] = single_plain_raw(doc);
  if (!plain) return std::nullopt;
  const float z = std::min(shown->zoom, 1.0f);
  // With a reduced copy at scale 0.25 the bound is 0.2875, so zoom 0.28 needs no part and zoom 0.3
  // may. The same bound is used in holds_current_part and part_step and must stay in agreement.
  if (z <= doc.reduced.scale * PART_OVER_REDUCED) return std::nullopt;
  const float c = part_scale(shown->zoom);
  const document::Layer& l = doc.content.layers[index];
  const std::uint64_t k = current_key(doc.content, l);
  // Differing keys mean the layer's full-size pixels were made with other settings, so a part is
  // wanted even at scale 1.
  if (k != l.raw->key || c < 1.0f) return PartWanted{index, l.id, k, c};
  return std::nullopt;
}

std::uint64_t layer_hash(std::span<const document::Layer> layers, std::size_t index) {
  hash::SipHasher13 h(0, 0);
  if (index >= layers.size()) return h.finish();
  const document::Layer& l = layers[index];
  if (is_raw_layer(l)) {
    h.write_u64(1);
    h.write_u64(l.pixels()->width());
    h.write_u64(l.pixels()->height());
  } else {
    h.write_u64(0);
  }
  if (l.raw)
    for (const develop::GeomOp& op : l.raw->geometry) {
      h.write(op.to_text());
      // The separator keeps neighbouring texts apart: steps "ab", "c" and "a", "bc" would
      // otherwise feed the same bytes.
      h.write_u8(0xFF);
    }
  return h.finish();
}

// Tells part_step whether last_part still matches the current settings at a zoom above the reduced
// copy's range, so it can stay up while the view is being composed.
bool DevelopSession::holds_current_part(const document::Document& doc,
                                        const std::optional<Shown>& shown) const {
  if (!last_part || last_part->document != doc.id || !shown) return false;
  if (std::min(shown->zoom, 1.0f) <= doc.reduced.scale * PART_OVER_REDUCED) return false;
  const auto [plain, index] = single_plain_raw(doc);
  if (!plain) return false;
  const document::Layer& l = doc.content.layers[index];
  return l.id == last_part->layer && last_part->key == current_key(doc.content, l);
}

// Picks the part to draw, or null, by comparing three keys: the current settings, the layer's
// full-size pixels and the part. The pointer leads into last_part, so it must not be kept across a
// part_step, which may replace or drop that part.
const LastPart* DevelopSession::shown_part(const document::Document& doc,
                                           bool view_composing) const {
  if (!last_part || last_part->document != doc.id) return nullptr;
  const LastPart& p = *last_part;
  const auto [plain, index] = single_plain_raw(doc);
  if (!plain) return nullptr;
  const document::Layer& l = doc.content.layers[index];
  if (l.id != p.layer) return nullptr;
  const std::uint64_t key = current_key(doc.content, l);
  // The full size is in: it is sharper than any part, once the view shows it.
  if (l.raw->key == key) return view_composing && p.key == key ? &p : nullptr;
  // The full-size pixels already have this part's settings, so the part adds nothing.
  if (l.raw->key == p.key) return nullptr;
  if (p.key == key) return &p;
  // A part with outdated settings may still stand in until a current one arrives, provided its
  // generation is above that of the full size and the layer's size and geometry steps are
  // unchanged.
  const bool newer = p.generation > full_size_generation;
  return newer && p.layer_hash == layer_hash(doc.content.layers, index) ? &p : nullptr;
}

// Offers live_part until developed pixels with the current settings take over. Once the full size
// is current it is withheld; once just the reduced copy is current, it stays for as long as the
// view is still composing.
const LastPart* DevelopSession::shown_live(const document::Document& doc,
                                           bool view_composing) const {
  if (!live_part || live_part->document != doc.id) return nullptr;
  const auto [plain, index] = single_plain_raw(doc);
  if (!plain) return nullptr;
  const document::Layer& l = doc.content.layers[index];
  if (l.id != live_part->layer || live_part->layer_hash != layer_hash(doc.content.layers, index))
    return nullptr;
  if (l.raw->key == current_key(doc.content, l)) return nullptr;
  const auto r = doc.reduced.index_of(l.id);
  if (!r) return nullptr;
  const document::Layer& rl = doc.reduced.layers[*r];
  const bool preview_in = is_raw_layer(rl) && rl.raw->key == current_key(doc.reduced, rl);
  return !preview_in || view_composing ? &*live_part : nullptr;
}

// Runs on the worker. The answer starts as a failure and exceptions are turned into one, so the UI
// side gets a message whether or not the render succeeds.
void part_thread(PartJob& w, const PartFn& render) {
  const auto t0 = std::chrono::steady_clock::now();
  PartAnswer answer = std::unexpected(gpu::GpuError::Failed);
  try {
    PartCall call{&w.source,      w.decoded, w.space,  w.layer_width,
                  w.layer_height, w.scale,   w.region, {}};
    if (w.decoded) call.repaired = dust_repairs(*w.decoded, w.source.develop.dust);
    auto finished = job::run(w.job, false, [&] {
      // Held for the whole render, so parts sharing this cache take turns on its resources. The
      // dust repairs above are worked out before taking it.
      std::lock_guard g(w.cache->lock);
      return render(call, w.cache->resources);
    });
    answer = finished.cancelled ? PartAnswer(std::unexpected(gpu::GpuError::Cancelled))
                                : std::move(finished.value);
    // Packing the screen bytes here keeps that work off the UI thread.
    if (answer && *answer) (*answer)->display = screen_bytes((*answer)->pixels);
  } catch (...) {
    answer = std::unexpected(gpu::GpuError::Failed);
  }
  if (hooks::profiling())
    hooks::log(fmt::format("RAW part on screen: {}×{} at {}, {:.0f} ms", w.region.x1 - w.region.x0,
                           w.region.y1 - w.region.y0, w.scale, hooks::ms_since(t0)));
  // The answer is sent before the notify, so that a step run in response can find it.
  w.sender.send(std::move(answer));
  if (w.notify) w.notify();
}

Delay DevelopSession::part_step(document::Document& doc, const SessionView& view,
                                const Notifier& notify) {
  // The part in flight.
  if (part) {
    auto got = part->rx.try_recv();
    if (auto* v = got.value ? &*got.value : nullptr) {
      // The slot is emptied before the answer is handled, which lets this same step request the
      // next part.
      PartWork work = std::move(*part);
      part.reset();
      // Two levels are checked: the answer may be an error, or a success that carries no part.
      if (v->has_value() && v->value()) {
        ++part_generation;
        last_part = LastPart{std::move(*v->value()), work.document,  work.layer, work.key,
                             work.layer_hash,        part_generation};
      } else {
        if (!v->has_value() && v->error() != gpu::GpuError::Cancelled)
          hooks::log(
              fmt::format("RAW part on screen failed on the GPU: {}", gpu::error_name(v->error())));
        add_failed_key(failed_part_keys, work.key);
      }
    } else if (got.status == chan::Status::Disconnected) {
      // The sender went away without an answer, so there is nothing left to wait for.
      part.reset();
    } else if (part->document != doc.id) {
      // The result would belong to another document; dropping the receiver as well means it is not
      // collected later.
      part->job->request_cancel();
      part.reset();
    }
  }

  // A part is wanted: requested unless the last one still covers the view.
  const auto wanted = part_wanted(doc, view.shown);
  if (wanted && view.shown) {
    part_active = true;
    // One part at a time: even if the view has moved, the running part is awaited and then checked
    // against the new view.
    if (part) return PART_DELAY;
    const std::uint64_t W = doc.content.width, H = doc.content.height;
    const float s = wanted->scale;
    const std::uint64_t sw = scaled_side(W, s), sh = scaled_side(H, s);
    const Region& v = view.shown->visible;
    // The factors come from the whole-pixel scaled sides, not from s, so they match the scaled
    // grid exactly. The floor of 1 avoids dividing by zero.
    const double fx = static_cast<double>(sw) / static_cast<double>(std::max<std::uint64_t>(W, 1));
    const double fy = static_cast<double>(sh) / static_cast<double>(std::max<std::uint64_t>(H, 1));
    // Starts round down and ends round up, so partly visible pixels count: at a factor of 0.5, 101
    // to 201 becomes 50 to 101.
    const auto lo = [](double x, std::uint64_t cap) {
      return std::min(cap, static_cast<std::uint64_t>(std::floor(x)));
    };
    const auto hi = [](double x, std::uint64_t cap) {
      return std::min(cap, static_cast<std::uint64_t>(std::ceil(x)));
    };
    const std::uint64_t x0s = lo(static_cast<double>(v.x0) * fx, sw),
                        y0s = lo(static_cast<double>(v.y0) * fy, sh),
                        x1s = hi(static_cast<double>(v.x1) * fx, sw),
                        y1s = hi(static_cast<double>(v.y1) * fy, sh);
    // Reuse needs the same document, layer, settings and scale, because the region is compared in
    // scaled pixels and those differ from rung to rung.
    if (last_part && last_part->document == doc.id && last_part->layer == wanted->layer &&
        last_part->key == wanted->key && last_part->part.scale == s) {
      const Region& r = last_part->part.region;
      const bool empty = x0s >= x1s || y0s >= y1s;
      const bool inside = x0s >= r.x0 && y0s >= r.y0 && x1s <= r.x1 && y1s <= r.y1;
      if (empty || inside) return std::nullopt;
    }
    return request_part(doc, *view.shown, wanted->index, wanted->key, s, view.input_active, notify);
  }

  // No part wanted: drop the last one and, unless a zoom back may reuse it, the GPU cache. A
  // part of the current settings stays while the view has yet to bring the full size that
  // made it unwanted to the screen: without it the picture from before the change, or the
  // blurred reduced copy, shows through for the frames the composition takes.
  part_active = false;
  const bool composing = view.view_pending || doc.view_dirty;
  if (!composing || !holds_current_part(doc, view.shown)) last_part.reset();
  // Emptying swaps in a fresh cache instead of clearing the shared one under its lock: a part
  // thread may still hold that lock, and the step never waits. The old cache dies with the last
  // thread that uses it.
  const auto empty_cache = [&] { part_cache = std::make_shared<PartCache>(); };
  const bool plain = single_plain_raw(doc).first;
  if (view.shown && plain) {
    if (part) return PART_DELAY;
    // Above this bound the part is unwanted because the full size is current at scale 1. Zooming
    // out a little can want parts again, so the cache is kept.
    if (std::min(view.shown->zoom, 1.0f) <= doc.reduced.scale * PART_OVER_REDUCED) empty_cache();
    return std::nullopt;
  }
  if (part) return PART_DELAY;
  empty_cache();
  return std::nullopt;
}

// Starts a part, or the decode it depends on. When it asks for a decode the slot stays empty, and
// a later step comes back here to find the image in `decoded`.
Delay DevelopSession::request_part(document::Document& doc, const Shown& shown, std::size_t index,
                                   std::uint64_t key, float scale, bool input_active,
                                   const Notifier& notify) {
  const Region region = part_region(shown.visible, doc.content.width, doc.content.height);
  const document::Layer& l = doc.content.layers[index];
  const DecodeKey dkey = decode_key(*l.raw);
  const auto listed = [&](const std::vector<std::uint64_t>& list) {
    return std::find(list.begin(), list.end(), key) != list.end();
  };
  // Without this check a key that has failed would be requested again on each step.
  if (in_failed_decodes(dkey) || listed(failed_keys) || listed(failed_part_keys)) {
    part_active = false;
    return std::nullopt;
  }
  std::shared_ptr<const raw::Decoded> image;
  for (const DecodedEntry& e : decoded)
    if (e.key.matches(dkey)) image = e.image;
  if (!image) {
    // No decode is started while input is active; the step gives up for now and returns no delay.
    if (input_active) {
      part_active = false;
      return std::nullopt;
    }
    request_decode(*l.raw, notify);
    return PART_DECODE_DELAY;
  }
  auto [tx, rx] = chan::make<PartAnswer>();
  const auto [lw, lh] = layer_size(doc.content, l);
  // The job shares ownership of the image and the cache, so both outlive their removal from the
  // session while the thread runs.
  auto work =
      std::make_shared<PartJob>(PartJob{std::move(tx), *l.raw, image, doc.content.space, lw, lh,
                                        scale, region, notify, part_cache, job::make_job()});
  // The slot keeps the same job handle for cancelling, and the key and hash as they are at request
  // time, since the document may change before the answer arrives.
  PartWork slot{std::move(rx), work->job, doc.id, l.id, key, layer_hash(doc.content.layers, index)};
  if (services_.spawner)
    services_.spawner("raw", [work, fn = services_.render_part] { part_thread(*work, fn); });
  part = std::move(slot);
  return PART_DELAY;
}

}  // namespace session
