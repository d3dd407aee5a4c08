/*
 * Produces the full-size result, from a running preview if its setting key matches and otherwise
 * by filtering the target here. The wait reports a timeout, a mismatch and a cancel alike as no
 * result, so filter_full asks the job again before it starts its own pass. Either result then goes
 * through the same size check. The two hash functions give callers keys to compare settings and
 * target contents.
 */
#include "filters/full.hpp"

#include <thread>

#include "hash.hpp"
#include "job.hpp"
#include "raster/resample.hpp"

namespace filters {

std::uint64_t settings_key(const Filter& f) {
  hash::SipHasher13 h(0x66696c746572ull, 0x6b6579ull);
  if (const ApplyImage* a = f.apply_image()) {
    const auto& p = a->params;
    // The first byte tells Apply Image (1) from the plane filters (0), so the two field layouts do
    // not share a prefix.
    h.write_u8(1);
    h.write_u64(a->document);
    // The flag keeps "no layer" apart from layer id 0, which would both write 0 below.
    h.write_u8(a->layer ? 1 : 0);
    h.write_u64(a->layer.value_or(0));
    h.write_f32(p.opacity);
    h.write_f32(p.scale);
    h.write_f32(p.offset);
    h.write_u8(p.blend);
    h.write_u8(p.channel);
    h.write_u8(p.invert);
    h.write_u8(p.preserve);
    return h.finish();
  }
  const PlaneFilter& p = *f.plane();
  h.write_u8(0);
  h.write_u8(static_cast<std::uint8_t>(p.kind));
  h.write_f32(p.p1);
  // p1 is hashed for each plane kind, the rest only where listed. A parameter newly read by a kind
  // must be added here, or two different settings would share a key.
  switch (p.kind) {
    case FilterKind::Motion:
      h.write_f32(p.p2);
      break;
    case FilterKind::Unsharp:
      h.write_f32(p.p2);
      h.write_f32(p.p3);
      break;
    case FilterKind::Noise:
      h.write_u8(p.mode);
      h.write_u8(p.mono);
      break;
    case FilterKind::Defringe:
      for (const auto* fr : {&p.fringe.purple, &p.fringe.green}) {
        h.write_f32(fr->amount);
        h.write_f32(fr->hue);
        h.write_f32(fr->range);
      }
      h.write_f32(p.fringe.reach);
      h.write_u8(p.fringe.view ? 1 : 0);
      h.write_u8(p.mode);
      break;
    default:
      break;
  }
  return h.finish();
}

std::uint64_t target_revision(const FilterTarget& t) {
  hash::SipHasher13 h;
  if (const LayerPixels* lp = t.pixels()) {
    h.write_u64(lp->pixels.content_key());
    h.write_u64(lp->black ? lp->black->content_key() : 0);
  } else {
    h.write_u64(t.mask()->content_key());
  }
  return h.finish();
}

namespace {

// The preview's result when it arrives in time with the same setting; polls so that a cancel
// request or the deadline ends the wait.
std::optional<FilterTarget> wait_for_preview(chan::Receiver<FullPreview>& rx, std::uint64_t key,
                                             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tried before the deadline test, so a result already waiting is taken even with a limit of 0.
    auto got = rx.try_recv();
    if (got.status == chan::Status::Message) {
      // One message settles the wait: with another key there is no point in waiting for a second.
      if (got.value->key != key) return std::nullopt;
      return std::move(got.value->result);
    }
    if (got.status == chan::Status::Disconnected) return std::nullopt;
    if (job::cancelled() || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The filters keep the target's size, so this only mends a preview made from another size.
// Masks are never resampled: a mask of another size is refused rather than stretched.
std::optional<FilterTarget> to_size(FilterTarget t, std::uint64_t w, std::uint64_t h) {
  if (t.width() == w && t.height() == h) return t;
  LayerPixels* lp = std::get_if<LayerPixels>(&t.value);
  if (!lp) return std::nullopt;
  lp->pixels = raster::resized(lp->pixels, w, h);
  // Resized together with the pixels, because both rasters must keep the same size.
  if (lp->black) lp->black = raster::resized(*lp->black, w, h);
  return t;
}

}  // namespace

std::optional<FilterTarget> filter_full(FullInput in) {
  std::optional<FilterTarget> out;
  if (in.preview) {
    out = wait_for_preview(*in.preview, settings_key(in.filter), in.wait_limit);
    in.preview.reset();
  }
  // Tells a cancelled wait from one that merely gave no result; only the latter goes on to filter.
  if (job::cancelled()) return std::nullopt;
  if (!out) {
    out = apply(in.filter, in.target, in.source ? &*in.source : nullptr,
                in.selection ? &*in.selection : nullptr, in.channels, 1.0f);
  }
  // A cancel during apply can leave tiles at their fill, so its result is dropped even though one
  // was returned.
  if (!out || job::cancelled()) return std::nullopt;
  return to_size(std::move(*out), in.width, in.height);
}

}  // namespace filters
