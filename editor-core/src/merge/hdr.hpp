// Merging an exposure bracket. The frames (same camera, same size, linear camera RGB) are combined
// into a single linear image holding the light of all of them. Frames shot by hand are registered
// to whole pixels using threshold bitmaps; the exposure ratios between frames are measured from the
// data rather than trusted from the metadata; anything that moved is taken from a single frame,
// chosen through ghost maps; and each output pixel is a weighted average in which a frame's weight
// drops away as it approaches clipping.
//
// Uses the caller's pool (a merge job's own pool when run from one). Parallel loops only write to
// their own index or add integers, so the output is the same for any thread count.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "job.hpp"
#include "merge/request.hpp"
#include "raw/image.hpp"

namespace merge {

using Rgb = raw::Rgb;
using Pixels = raw::Pixels;
// A whole-image plane of the merge's steps: huge pages, elements left unset until written.
template <class T>
using PlaneOf = std::vector<T, hugemem::DefaultInit<T>>;

struct BracketFrame {
  Pixels pixels;  // linear camera RGB, row-major
  std::uint64_t width = 0, height = 0;
  float exposure = 0.0f;  // relative exposure from the metadata, 0 when unknown
};

using Offset = std::array<std::int32_t, 2>;

struct MergedImage {
  Pixels pixels;              // normalised units: each frame's values divided by its D
  std::vector<float> ratios;  // D per frame
  // The reference's (x, y) appears in this frame at (x + dx, y + dy).
  std::vector<Offset> offsets;
  std::uint64_t width = 0, height = 0;
  std::size_t reference = 0;
  float clip = 1.0f;  // 1 / D of the darkest frame
};

// Where the core reports: the job's words (none: nobody listens) and its share lo..hi of the
// job's progress.
struct Progress {
  job::Job* job = nullptr;
  float lo = 0.0f, hi = 1.0f;

  bool cancelled() const { return job != nullptr && job->is_cancelled(); }
  // round(clamp(lo + k (hi - lo), 0, 1) x 1000) into the progress word.
  void at(float k) const;
};

// Threshold of the ghost test per level: 0.6 for Low, 0.35 for Medium, 0.2 for High; Off has none.
float ghost_threshold(GhostLevel g);

std::expected<MergedImage, MergeError> merge_bracket(std::span<const BracketFrame> frames,
                                                     bool align, GhostLevel ghost,
                                                     const Progress& progress);

// ---- steps, for the tests ----

// A frame's exposure, or the median of its green channel at every 97th pixel when it has none.
float exposure_estimate(const BracketFrame& f);
// Index n / 2 of the frames ordered by exposure, ascending and stable.
std::size_t reference_index(std::span<const float> exposures);

// The pyramid's input value, (max((R + 2G + B) / 4 / r, 0))^(1/2.2), and its mask of usable pixels.
float align_luma(const Rgb& p, float ratio);
bool align_mask(const Rgb& p);

struct BitmapLevel {
  std::uint64_t width = 0, height = 0;
  PlaneOf<std::uint8_t> bits;       // 1 = brighter than the threshold
  PlaneOf<std::uint8_t> exclusion;  // 1 = usable for the comparison
};
struct Pyramid {
  std::vector<BitmapLevel> levels;
  std::vector<float> thresholds;  // measured ones; empty when they were given
};
// Levels down to a side below 64, at most seven; with `thresholds` the frame is cut at the
// reference's levels, without them the levels' medians are measured.
Pyramid bitmap_pyramid(const BracketFrame& f, const std::vector<float>* thresholds, float ratio);

struct Cost {
  std::uint64_t mismatching = 0, counted = 0;
};
Cost bitmap_cost(const BitmapLevel& ref, const BitmapLevel& frame, std::int64_t dx,
                 std::int64_t dy);

// The offset of `frame` against `ref`, coarse to fine over the levels both have.
Offset align_offset(const Pyramid& ref, const Pyramid& frame);

// One ratio per frame against the reference (1 for it): the median of pixel-sum ratios where
// both pixels are well exposed, checked against the metadata ratio.
std::vector<float> exposure_ratios(std::span<const BracketFrame> frames, std::size_t ref,
                                   std::span<const Offset> offsets,
                                   std::span<const float> exposures);

// Separable box mean of radius r with clamped edges (rows, then columns).
std::vector<float> box_mean(std::span<const float> plane, std::uint64_t width, std::uint64_t height,
                            std::uint64_t radius);
// 1 where any value above 0 lies at most r rows and r columns away, else 0.
std::vector<float> dilate(std::span<const float> mask, std::uint64_t width, std::uint64_t height,
                          std::uint64_t radius);

// Ghost maps per frame (none where a frame has no ghost), from the frames, D and offsets.
std::vector<std::optional<PlaneOf<float>>> ghost_maps(std::span<const BracketFrame> frames,
                                                      std::span<const float> ratios,
                                                      std::span<const Offset> offsets,
                                                      float threshold);

// The weighted mean of output pixel (x, y).
Rgb merge_pixel(std::span<const BracketFrame> frames, std::span<const float> ratios,
                std::span<const Offset> offsets,
                std::span<const std::optional<PlaneOf<float>>> ghosts, std::size_t darkest,
                std::uint64_t x, std::uint64_t y);

// ---- brackets of a panorama ----

// A copy of the k exposures of group g, sorted ascending in the total order of floats.
std::vector<float> sorted_group(std::span<const float> exposures, std::size_t k, std::size_t g);
// Whether bracket size k splits the exposures (in request order) into at least two brackets of
// one set of exposures, each spanning at least a stop with frames a quarter stop apart or more.
bool bracket_fits(std::span<const float> exposures, std::size_t k);
// The merge dialog's stricter reading of the same, in file order: k when at least two brackets
// of k, the first spanning at least a stop (first to last) with neighbours a quarter stop apart
// or more, and every later bracket matching the first photo by photo; else nothing. A later
// bracket shot in another order is not taken for one.
std::optional<std::size_t> brackets_of(std::span<const float> exposures, std::size_t k);

}  // namespace merge
