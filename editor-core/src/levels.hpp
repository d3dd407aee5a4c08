// What an adjustment layer's levels and curves receive, and the rules the levels editor applies
// to it: the sampled input of a layer (the composite below it through the layer's own settings
// with neutral levels, curves and film), its key, the histograms drawn from it, the cleaning of
// one channel's levels, the value a curve receives for one sample and the automatic black and
// white points. Pure functions, callable from any thread; `sample_grid` composites on the GPU
// unless given another compositor.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "adjust/prepared.hpp"
#include "curves.hpp"
#include "document/mod.hpp"
#include "raster/mod.hpp"

namespace levels {

using color::ColorMode;
using color::Rgb;
using curves::Curves;
using curves::Levels;
using curves::LevelsChannel;

// ---------------------------------------------------------------------------------------------
// [SECTION] One channel's levels

inline constexpr float MAX_BLACK = 253.0f / 255.0f;
inline constexpr float MIN_SPAN = 2.0f / 255.0f;  // white stays this far above black
inline constexpr float MIN_GAMMA = 0.1f, MAX_GAMMA = 9.99f;

// Brings every value into its range: black first, then white against the cleaned black; a value
// that is not finite takes its identity.
LevelsChannel clean(LevelsChannel l);
// Every value within 1e-5 of the identity.
bool is_identity(const LevelsChannel& l);

// ---------------------------------------------------------------------------------------------
// [SECTION] Sampling the input

// The grid keeps the longer side near this many samples.
inline constexpr std::uint64_t GRID_SIDE = 900;
// ceil(max(width, height) / 900), at least 1.
std::uint64_t sample_step(std::uint64_t width, std::uint64_t height);

// Samples in the channels the levels see: RGB of the working space; Gray in all three; Lab as
// stored (L / 100, (a + 128) / 255, (b + 128) / 255); CMYK as ink (1 - stored C, M, Y).
struct Grid {
  std::uint64_t width = 0, height = 0;     // columns and rows
  std::vector<std::optional<Rgb>> cells;   // row-major; none where alpha < 0.5 or NaN
  std::vector<Rgb> samples;                // the present cells in grid order
  std::uint8_t mode = document::MODE_RGB;  // the document's mode when sampled
};

// The layer's settings prepared for per-pixel use with identity curves and levels and no film;
// none when the index is past the end or the layer is no adjustment layer.
std::optional<adjust::Prepared> input_of(const document::DocumentContent& doc, std::size_t index);

// One composite pixel (straight RGBA in the mode's stored encoding) as the levels see it; none
// for alpha below 0.5 or not a number.
std::optional<Rgb> sample_pixel(color::WorkingSpace space, ColorMode mode,
                                const adjust::Prepared& p, const raster::Rgba& px);

// The grid over a composite already made: pixel (c x step, r x step) for each cell.
Grid sample_composite(const raster::RgbaRaster& composite, const adjust::Prepared& p,
                      const document::DocumentContent& doc, std::uint64_t step);

// Composites the layers [0, end) of a document: the colour lane in the stored encoding.
using BelowCompositor =
    std::function<std::optional<raster::RgbaRaster>(const document::DocumentContent&, std::size_t)>;
// The GPU composite of the layers below.
BelowCompositor gpu_below();

// The grid of the input of the adjustment layer at `index`; none when it is no adjustment layer
// or the composite fails.
std::optional<Grid> sample_grid(const document::DocumentContent& doc, std::size_t index,
                                std::uint64_t step, const BelowCompositor& composite = {});

// ---------------------------------------------------------------------------------------------
// [SECTION] Samples around a canvas click

// Radius in document pixels of the spot an eyedropper measures at a zoom (screen points per
// pixel): about five screen points across at any zoom, round(2.5 / zoom) kept within 1..24.
int pick_radius(float zoom);

// The samples the layer's levels receive from the pixels whose centres lie within `radius` of
// the pixel containing (x, y) (document pixels), clipped to the image; pixels with alpha below
// 0.5 are left out, as is everything for a point outside the image.
std::vector<Rgb> spot_samples(const raster::RgbaRaster& composite, const adjust::Prepared& p,
                              const document::DocumentContent& doc, float x, float y, int radius);

// The same from the layer at `index`: the layers below composited, then measured. None when the
// layer is no adjustment layer or the composite fails.
std::optional<std::vector<Rgb>> spot_samples(const document::DocumentContent& doc,
                                             std::size_t index, float x, float y, int radius,
                                             const BelowCompositor& composite = {});

// A key of everything the input of the layer at `index` depends on: the document's size, mode
// and space, every layer below with what changes its look, and the layer's own settings with
// levels, curves and film neutral. None when the layer is no adjustment layer.
std::optional<std::uint64_t> input_key(const document::DocumentContent& doc, std::uint64_t doc_id,
                                       std::size_t index);

// ---------------------------------------------------------------------------------------------
// [SECTION] What the curves receive

// The value the curve of `channel` receives for one sample (levels before curves; a colour
// channel's curve follows the master curve).
float apply_channel(const Rgb& v, const Levels& l, const Curves& c, std::size_t channel,
                    ColorMode mode);

// ---------------------------------------------------------------------------------------------
// [SECTION] Histograms

inline constexpr std::size_t BINS = 256;
using Bins = std::array<std::uint32_t, BINS>;
// A histogram pass counts at most about this many samples.
inline constexpr std::size_t HISTOGRAM_SAMPLES = 250'000;
// max(1, n / 250,000).
std::size_t thinning(std::size_t n);
// floor(clamp(v, 0, 1) x 255 + 0.5); NaN counts as 0.
std::size_t bin_of(float v);

// What the levels panel draws for a channel: the main counts (absent for the black ink) and,
// for the master of RGB and CMYK, the three channels through their own levels as outlines.
struct DisplayCounts {
  std::optional<Bins> main;
  std::vector<Bins> outlines;
};
DisplayCounts display_counts(std::span<const Rgb> samples, const Levels& l, ColorMode mode,
                             std::size_t channel);

// What channel k (1..3) receives from the levels: Gray the first value through the master, Lab
// channel k through its own level, else channel k then the master.
Bins channel_output_counts(std::span<const Rgb> samples, const Levels& l, ColorMode mode,
                           std::size_t k);

// The curves panel's counts of a channel: the levels output, through the master curve for a
// colour channel of RGB and CMYK; for the master of those modes the bin-wise sum of the three
// channel outputs; all zero for the black ink.
Bins curve_counts(std::span<const Rgb> samples, const Levels& l, const Curves& c, ColorMode mode,
                  std::size_t channel);

// ---------------------------------------------------------------------------------------------
// [SECTION] Automatic black and white points

inline constexpr double AUTO_CLIP = 0.001, AUTO_HIGH = 0.999;  // quantiles of the two points
inline constexpr float AUTO_SPIKE = 0.002f;  // a share at the chosen value above this is a spike
inline constexpr float AUTO_MIN_SPAN = 0.05f;

struct AutoResult {
  bool changed = false;  // false: nothing to spread ("levels.auto.none")
  Levels levels;         // the new levels when changed
  float black_share = 0.0f, white_share = 0.0f;
};
// Auto levels: stretches the samples from black to white while allowing roughly 0.1 % to clip at
// either end. Sets the master level in RGB and Gray and the L level in Lab; does nothing in CMYK.
AutoResult auto_levels(std::span<const Rgb> samples, const Levels& l, ColorMode mode);

// ---- the marks shown before a black or white point is picked ----

// The value a pick mark compares: the darkest of the three values, each at most 1 (black), or
// the lightest, each at least 0 (white); with one channel only the first value counts.
float mark_value(const Rgb& v, bool white, bool one_channel);
// The white marks leave out values this light: blown highlights have no detail to pick.
inline constexpr float MARK_WHITE_LIMIT = 0.996f;
// The threshold of the marks: the value of rank round((n − 1) × p) of the samples' mark values,
// p = 0.003 (black) or 0.997 (white), found by selection; none when no sample is left.
std::optional<float> mark_threshold(std::span<const Rgb> samples, bool white, bool one_channel);
// The marks picture of a grid, one straight RGBA8 pixel per cell: the cells at or beyond the
// threshold, widened over their 3 × 3 neighbourhood, in amber (240, 166, 58), opaque at the
// edge of a marked area and at alpha 110 inside it (cells off the grid's border whose four
// neighbours are marked). Empty when no cell is marked.
std::vector<std::uint8_t> pick_marks(const Grid& g, bool white);

}  // namespace levels
