#include "document/persp.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "hash.hpp"
#include "perspective/record.hpp"
#include "perspective/warp.hpp"

namespace document {

namespace {

using perspective::Homography;
using perspective::IDENTITY;

void add_word(std::vector<std::uint64_t>& words, const auto* raster) {
  if (!raster) {
    words.push_back(0);
    return;
  }
  words.push_back(1);
  words.push_back(raster->content_key());
}

// The layer's rasters resampled through `m` (output -> source).
void warp_layer(Layer& l, const Homography& m) {
  if (m == IDENTITY) return;
  if (auto* p = l.pixels()) {
    *p = perspective::warp_rgba16(*p, m);
    if (l.k_plane) l.k_plane = perspective::warp_rgba16(*l.k_plane, m);
  }
  if (l.mask) l.mask = perspective::warp_to_raster(*l.mask, m, 1.0f);
}

}  // namespace

std::uint64_t content_key(const Layer& l) {
  std::vector<std::uint64_t> words;
  add_word(words, l.pixels());
  add_word(words, l.k_plane ? &*l.k_plane : nullptr);
  add_word(words, l.mask ? &*l.mask : nullptr);
  return hash::siphash13(std::as_bytes(std::span(words)));
}

const perspective::PerspectiveRecord* perspective_base(const DocumentContent& c) {
  const auto* r = c.perspective.get();
  return r && r->width == c.width && r->height == c.height ? r : nullptr;
}

Homography base_homography(const DocumentContent& c) {
  const auto* b = perspective_base(c);
  if (!b || perspective::is_neutral(b->settings)) return IDENTITY;
  return perspective::pixel_homography(b->settings, static_cast<double>(c.width),
                                       static_cast<double>(c.height));
}

std::optional<Homography> apply_perspective(DocumentContent& c,
                                            const perspective::Settings& settings,
                                            perspective::Mode mode,
                                            std::span<const perspective::Guide> guides) {
  const Homography m0 = base_homography(c);
  std::shared_ptr<const perspective::PerspectiveRecord> rec =
      perspective_base(c) ? c.perspective : nullptr;
  c.perspective.reset();
  const double w = static_cast<double>(c.width), h = static_cast<double>(c.height);
  const bool neutral = perspective::is_neutral(settings);
  const Homography m1 = neutral ? IDENTITY : perspective::pixel_homography(settings, w, h);
  const auto m1_inv = neutral ? std::optional<Homography>(IDENTITY) : perspective::inverse(m1);
  if (!m1_inv) return std::nullopt;
  // Map each output position backwards: M1 takes it to the image before any correction, and M0 from
  // there into the current layer pixels.
  const Homography current = rec ? perspective::multiply(m0, *m1_inv) : *m1_inv;
  const Homography moved = perspective::multiply(m1, perspective::inverse(m0).value_or(IDENTITY));

  std::vector<perspective::LayerEntry> entries;
  entries.reserve(c.layers.size());
  for (Layer& l : c.layers) {
    const perspective::LayerEntry* kept = nullptr;
    if (rec && !l.raw) {
      const std::uint64_t key = content_key(l);
      for (const auto& e : rec->entries)
        if (e.id == l.id && e.key == key && (e.pixels || e.mask)) kept = &e;
    }
    l.windows.clear();
    perspective::LayerEntry entry;
    entry.id = l.id;
    if (l.raw) {
      RawSource& raw = *l.raw;
      const auto before = develop_key(raw, c.mode, c.space, c.width, c.height);
      const bool was_current = before && raw.key == *before;
      bool redevelop = false;
      if (rec && !raw.geometry.empty() &&
          std::holds_alternative<develop::Warp>(raw.geometry.back())) {
        raw.geometry.pop_back();
        if (!neutral) raw.geometry.push_back(develop::Warp{*m1_inv});
        redevelop = true;
      } else if (current != IDENTITY) {
        raw.geometry.push_back(develop::Warp{current});
      }
      warp_layer(l, current);
      // The resampled pixels only stand in until the layer is developed again with its new
      // geometry: no settings key is 0, so every reader takes them as stale. NO_DEVELOP_KEY
      // would say they are this geometry's develop, and the preview, export and a saved file
      // would keep the twice-resampled picture.
      if (redevelop)
        raw.key = 0;
      else if (was_current)
        raw.key = develop_key(raw, c.mode, c.space, c.width, c.height).value_or(raw.key);
    } else if (kept) {
      entry.pixels = kept->pixels;
      entry.second = kept->second;
      entry.mask = kept->mask;
      // Neutral settings hand the kept rasters back as they are: exact, tiles shared.
      const auto back = [&](const auto& r) {
        return neutral ? r : perspective::warp_rgba16(r, *m1_inv);
      };
      if (kept->pixels && l.pixels()) {
        *l.pixels() = back(*kept->pixels);
        l.k_plane = kept->second ? std::optional(back(*kept->second)) : std::nullopt;
      }
      if (kept->mask)
        l.mask = neutral ? *kept->mask : perspective::warp_to_raster(*kept->mask, *m1_inv, 1.0f);
      else if (kept->pixels)
        l.mask.reset();
    } else {
      // Without a record the layer's rasters are the uncorrected ones. A layer edited since the
      // last correction stands in that correction's geometry: it is taken back through it, so
      // that the next correction, or neutral settings, start from the photo's own geometry.
      const auto uncorrected = [&](const raster::Rgba16Raster& r) {
        return rec ? perspective::warp_rgba16(r, m0) : r;
      };
      if (const auto* p = l.pixels()) {
        entry.pixels = uncorrected(*p);
        if (l.k_plane) entry.second = uncorrected(*l.k_plane);
      }
      if (l.mask) entry.mask = rec ? perspective::warp_to_raster(*l.mask, m0, 1.0f) : *l.mask;
      warp_layer(l, current);
    }
    entries.push_back(std::move(entry));
  }
  if (current != IDENTITY)
    for (Channel& ch : c.channels)
      ch.coverage = perspective::warp_mask(ch.coverage, current, 0, 0.0f);
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].key = content_key(c.layers[i]);
  if (!neutral)
    c.perspective =
        std::make_shared<const perspective::PerspectiveRecord>(perspective::PerspectiveRecord{
            settings, mode, {guides.begin(), guides.end()}, c.width, c.height, std::move(entries)});
  return moved;
}

}  // namespace document
