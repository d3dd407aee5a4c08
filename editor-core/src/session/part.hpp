// Developing just the visible part. When the user zooms into a photo made of a single plain RAW
// layer, the reduced preview turns blurry well before a full-size develop would pay off. So the
// session develops only what is in view, at one of a few fixed scales, and holds on to the latest
// such part for the canvas. UI thread, apart from part_thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "document/mod.hpp"
#include "session/mod.hpp"

namespace session {

// Develop scales of parts: few distinct sizes, so that parts are rarely redone.
inline constexpr std::array<float, 6> PART_LADDER = {0.25f, 0.35f, 0.5f, 0.7f, 0.85f, 1.0f};
// A zoom slightly above a rung still uses that rung.
inline constexpr float PART_LADDER_SLACK = 0.97f;
// Parts are wanted only above the reduced copy's scale times this.
inline constexpr float PART_OVER_REDUCED = 1.15f;
// Regions are widened to whole blocks, so small scrolls need no new part.
inline constexpr std::uint64_t PART_BLOCK = 32;

// Whether the document is one plain raw layer (RGB, one visible layer, no groups, full opacity,
// normal blend, unclipped, unmasked, not a film scan, of the document's size), and the index of
// the visible layer (the last examined one when not).
std::pair<bool, std::size_t> single_plain_raw(const document::Document& doc);
// Whether the document is one plain raw layer and that layer has this id: the canvas then draws
// a live result over the whole document.
bool is_single_plain_raw(const document::Document& doc, std::uint64_t layer);

// A developed part's pixels (ProPhoto RGB, as every raw layer develops, unless the develop made
// them in another space) as the canvas shows them: dithered 8-bit sRGB. None when they cannot be
// packed.
std::shared_ptr<const raster::ByteImage> screen_bytes(
    const raster::Rgba16Raster& pixels, color::WorkingSpace space = color::WorkingSpace::ProPhoto);

// The rung for a zoom: the first at least min(zoom, 1) x 0.97, else 1.
float part_scale(float zoom);

// The region of a visible rectangle: x0, y0 down and x1, y1 up to whole blocks, the ends limited
// to the document's size.
Region part_region(const Region& visible, std::uint64_t width, std::uint64_t height);

struct PartWanted {
  std::size_t index = 0;
  std::uint64_t layer = 0, key = 0;
  float scale = 1.0f;
};
// Nothing without a view of the document, for a document that is not one plain raw layer, at a
// zoom the reduced copy serves, or at scale 1 once the layer shows its current settings.
std::optional<PartWanted> part_wanted(const document::Document& doc,
                                      const std::optional<Shown>& shown);
// The view the canvas drew the document in last, from its view record: none while the image is
// out of sight.
std::optional<Shown> shown_of(const document::Document& doc);

// What the canvas compares to know whether a part still fits its layer: SipHash-1-3 (zero keys)
// of (1, width, height) for a raw layer, else (0), then each geometry step's text and a 0xFF.
std::uint64_t layer_hash(std::span<const document::Layer> layers, std::size_t index);

// Everything a part thread owns.
struct PartJob {
  chan::Sender<PartAnswer> sender;
  document::RawSource source;
  std::shared_ptr<const raw::Decoded> decoded;
  std::uint8_t space = 0;
  std::uint64_t layer_width = 0, layer_height = 0;
  float scale = 1.0f;
  Region region;
  Notifier notify;
  std::shared_ptr<PartCache> cache;
  job::JobPtr job;
};

// The body of a part's "raw" thread: the part develop on a pool of its own with the job current,
// one message, one notify.
void part_thread(PartJob& work, const PartFn& render);

}  // namespace session
