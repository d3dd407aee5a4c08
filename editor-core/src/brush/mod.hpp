// The brush stroke: one segment of a pointer drag turned into changed layer pixels for the brush
// family (Brush, Mixer, Eraser, Dodge, Burn, Clone, and Brush or Eraser on a layer mask); Heal
// and Remove only record their path. Dabs and the Mixer live in brush/dab.hpp and brush/mixer.hpp.
//
// UI thread only: the caller owns the document and the stroke record; only the tile work of one
// dab runs on the pool. A stroke is never cancelled halfway.
//
// What the application's stroke start fills in `Stroke` before the first call (the press point
// passed twice), by tool:
//   - every tool: `carried` none (a default Stroke), `clone_offset` as kept from earlier strokes;
//   - Mixer: `mixer` = mixer_stroke_state(size, wet, load, mix, loaded) with `loaded` none when
//     `mixer_clean` is on, else paint_value(main, mode, space).colour; and `all_layers`
//     (document::sampling_composite of the content) when `mixer_all_layers` is on, else
//     `layer_copy` (the active layer's pixels);
//   - Clone: `all_layers` when `clone_all_layers` is on, else `layer_copy`; in a CMYK document
//     sampling the active layer, `k_source` = k_source(layer); `clone_offset` = source point
//     minus press point when a source is chosen and no offset is set yet;
//   - Heal, Remove: `heal_path` = {press point}, `remove` for Remove;
//   - one channel selected: `kept` = kept_planes(layer).
// Afterwards it passes the same record to every call of the stroke and reads `clone_offset`
// back to keep it for later strokes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "brush/dab.hpp"
#include "brush/mixer.hpp"
#include "color.hpp"
#include "document/build.hpp"
#include "document/mod.hpp"
#include "raster/mod.hpp"
#include "settings.hpp"

namespace brush {

// The tools a stroke tells apart. The application maps its own tool onto these; any other tool
// paints as the Brush does.
enum class Tool : std::uint8_t { Brush, Mixer, Eraser, Dodge, Burn, Clone, Heal, Remove };

// The settings a stroke reads, copied from the settings record at each call.
struct Options {
  Params brush;
  float mixer_wet = 0.5f, mixer_load = 0.5f, mixer_mix = 0.5f;
  bool mixer_clean = false, mixer_all_layers = false;
  bool clone_all_layers = false;
  std::uint64_t tone_range = 1;  // 0 shadows, 1 midtones, 2 highlights; above 2 counts as 2
  float tone_exposure = 0.5f;
  bool tone_protect = true;
};
Options options_of(const settings::Settings& s);

// Where a Clone stroke that samples the active layer reads CMYK K from. Normally that is the
// layer's K plane as it stood when the stroke began. If the layer has no K plane, a zero plane of
// the layer's size stands in, with one byte per 256 x 256 tile that stays 0 until the stroke first
// touches that tile and fills it with zero ink and the layer copy's alpha. When the layer has a
// real K plane, `filled` is empty.
struct KSource {
  raster::Rgba16Raster plane;
  std::vector<std::uint8_t> filled;
};
KSource k_source(const document::Layer& layer);

// The layer's pixels and K plane at the stroke start (tiles shared), kept when one channel is
// selected so that the others are put back after every call.
struct KeptPlanes {
  raster::Rgba16Raster pixels;
  std::optional<raster::Rgba16Raster> k;
};
// None for a layer without pixels.
std::optional<KeptPlanes> kept_planes(const document::Layer& layer);

// A stroke's state, from the stroke start to the next stroke start. `clone_offset` also lives on
// across strokes until a new clone source is chosen.
struct Stroke {
  std::optional<float> carried;  // path length since the last dab; none before the first dab
  std::vector<Point> heal_path;  // Heal and Remove
  bool remove = false;
  std::optional<Point> clone_offset;  // source point minus the first press after choosing it
  std::optional<document::SamplingComposite> all_layers;  // Mixer or Clone sampling all layers
  std::optional<raster::Rgba16Raster> layer_copy;  // Mixer or Clone sampling the active layer
  std::optional<KSource> k_source;                 // Clone in CMYK sampling the active layer
  std::optional<MixerState> mixer;
  std::optional<KeptPlanes> kept;  // one channel selected
  // Set by the first failed all-layers composite of the stroke, so that it is reported once.
  bool composite_failed = false;
};

// What one call did. `gpu_failed` is true on the call where the all-layers composite first
// failed in this stroke: the application shows "op.gpu.failed" then, once per stroke. The dabs
// that would have read the missing blocks were skipped.
struct StrokeResult {
  std::size_t dabs = 0;  // dabs placed (also when nothing could be painted)
  raster::Rect changed;  // the bounding rectangle of the call's dabs; empty without dabs
  bool gpu_failed = false;
};

// Everything a call reads besides the stroke record. `doc` may be null (no document open).
struct Context {
  Tool tool = Tool::Brush;
  Options options;
  color::Rgb main{0.0f, 0.0f, 0.0f};       // sRGB-encoded
  color::Rgb secondary{1.0f, 1.0f, 1.0f};  // sRGB-encoded
  std::optional<std::uint8_t> channel;     // the one selected channel 0..3 (3 is black)
  document::Document* doc = nullptr;
  // Composes the all-layers source; empty uses the GPU (gpu_region_compositor).
  document::RegionCompositor compositor;
};

// The dab centres of one segment with the stroke's carried distance (updated): the first call
// of a stroke (carried none) puts a dab at `from`; further dabs follow every spacing(size) along
// the segment while t <= d + 0.0001, and the carried distance becomes max(d + s - t_next, 0).
// A segment longer than MAX_SEGMENT_DABS spacings places nothing and keeps the carry.
std::vector<Point> place_dabs(float size, std::optional<float>& carried, Point from, Point to);

// One segment of the drag, `from` to `to` in image pixels. The first call of a stroke passes
// the press point twice with `stroke.carried` none. Sets the document's changed flag when a dab
// was placed on an open document.
StrokeResult stroke(const Context& ctx, Stroke& stroke, Point from, Point to);

// The paint colour of the main colour in a document: the stored colour (CMYK: the three stored
// inks) and the stored K value (1 outside CMYK). The Mixer's loaded colour is `colour`.
struct PaintValue {
  color::Rgb colour{0.0f, 0.0f, 0.0f};
  float k = 1.0f;
};
PaintValue paint_value(const color::Rgb& main, std::uint8_t mode, std::uint8_t space);

// Target value for a mask dab: the raw colour's luminance, 0.2126 R + 0.7152 G + 0.0722 B.
float mask_value(const color::Rgb& colour);

// The document's layers composited on the GPU over a region, for the all-layers source.
document::RegionCompositor gpu_region_compositor();

}  // namespace brush
