// Panorama stitching: the records the stages hand each other, and the stages that turn matched
// feature points into cameras (pair matching and alignment).
//
// Three coordinate systems meet here. "Full" positions index a PanoPhoto's own pixels and
// "working" positions the smaller WorkImage made from it, both with the origin in the top-left
// corner and y growing down. "Centred" positions subtract half the WorkImage's size from a
// working position: homographies fitted around the middle are far better conditioned than ones
// fitted around a corner. Geometry uses doubles, pixel values and weights floats, and a matrix
// is nine doubles in row order.
//
// Every parallel loop collects its results by index and each photo pair draws its random
// samples from its own seeded generator, so a panorama does not depend on the thread count.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "pano/features.hpp"

namespace pano {

using Mat3 = std::array<double, 9>;

// Row-major 3 x 3 products, transposes and determinants, summed in one fixed order so that every
// caller gets the same bits.
inline Mat3 mul(const Mat3& a, const Mat3& b) {
  Mat3 m{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += a[r * 3 + k] * b[k * 3 + c];
      m[r * 3 + c] = s;
    }
  return m;
}
inline Mat3 transposed(const Mat3& a) {
  return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}
inline double det3(const Mat3& a) {
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
         a[2] * (a[3] * a[7] - a[4] * a[6]);
}

struct Point {
  double x = 0.0, y = 0.0;
  bool operator==(const Point&) const = default;
};

// An input photo. The stitcher reads it but never keeps or frees it.
struct PanoPhoto {
  // Linear RGB, one row after another; each channel is stored as the raw 16 bits of a
  // half float.
  std::vector<std::uint16_t> pixels;
  std::uint64_t width = 0, height = 0;
  // Anything this bright or brighter was blown out by the sensor.
  float clip = 1.0f;
};

// The reduced working copy of one photo (longer side at most 1600).
struct WorkImage {
  // Brightness with a display curve applied; the feature detector looks at this.
  std::vector<float> gamma;
  std::uint64_t width = 0, height = 0;
  // Brightness without the curve; exposure matching compares these values.
  std::vector<float> linear;
};

// Working scale of a photo: its working width over its full width.
inline double working_scale(const WorkImage& work, const PanoPhoto& photo) {
  return static_cast<double>(work.width) / static_cast<double>(photo.width);
}

// Two photos that were found to overlap. points_a[k] in photo a and points_b[k] in photo b
// (working positions) are the same spot of the scene, and only agreeing matches are kept, so
// the lists' size says how well the pair fits. `homography` takes a's centred positions to b's.
struct PairMatch {
  std::vector<Point> points_a, points_b;
  std::uint64_t a = 0, b = 0;  // a < b
  Mat3 homography{};
};

// How one photo was held: `rotation` turns world directions into the camera's, and (cx, cy)
// is the image centre, measured in working pixels during alignment and in full pixels when the
// canvas is drawn. The focal length f is common to the whole group and travels separately; a
// pixel (px, py) sees the direction R^T ((px - cx) / f, (py - cy) / f, 1).
struct PanoCamera {
  Mat3 rotation{};
  double cx = 0.0, cy = 0.0;
};

// Point lists of one pair for the camera refinement; a and b are positions in the group list,
// not photo indices.
struct BundlePair {
  std::vector<Point> points_a, points_b;
  std::uint64_t a = 0, b = 0;
};

enum class Projection : std::uint8_t { Spherical = 0, Cylindrical = 1, Perspective = 2 };

struct CanvasBounds {
  double min_x = 0.0, min_y = 0.0, max_x = 0.0, max_y = 0.0;
};

// The canvas's placement in projection space: its pixel (x, y) lies at (x + min_x, y + min_y).
// `focal` (full pixels) doubles as the scale of the projection.
struct CanvasFrame {
  double focal = 0.0;
  double min_x = 0.0, min_y = 0.0;
  Projection projection = Projection::Spherical;
};

// One photo of the group as the canvas stages see it (full pixels).
struct PlacedPhoto {
  std::span<const std::uint16_t> pixels;  // borrowed from its PanoPhoto
  std::uint64_t width = 0, height = 0;
  PanoCamera camera;
  float gain = 1.0f;  // multiplies the photo's linear values
  // The photo's own white level (its `PanoPhoto::clip`, before the gain): a pixel with a channel
  // this bright was blown out and gives way to a photo that saw the same place unclipped.
  float clip = std::numeric_limits<float>::infinity();
};

// The owning photo of each 4 x 4 cell of a W x H canvas: cols = (W + 3) / 4, rows = (H + 3) / 4,
// 255 where no photo owns the cell.
struct LabelMap {
  std::uint64_t cols = 0, rows = 0;
  std::vector<std::uint8_t> labels;
};

inline constexpr std::uint8_t NO_LABEL = 255;

struct PanoResult {
  std::vector<float> pixels;        // width x height linear RGB, three f32 each, row-major
  std::vector<std::uint64_t> used;  // photo indices of the group, ascending
  std::vector<float> gains;         // one brightness factor per entry of `used`
  std::uint64_t width = 0, height = 0;
  double focal = 0.0;  // full pixels
  float clip = 1.0f;   // white level of the panorama
};

enum class PanoError : std::uint8_t {
  NoOverlap = 0,  // fewer than two photos, or no pair could be joined
  TooWide = 1,    // canvas unbounded in the projection, or a perspective canvas beyond 12 F
  TooLarge = 2,   // canvas empty or too large
  Stopped = 3,    // the job was cancelled
};

// The text key a merge shows for a failure.
std::string_view error_text(PanoError e);

// A half-precision bit pattern as single precision (exact; NaN stays NaN, infinities stay).
float half_to_float(std::uint16_t h);

// ---------------------------------------------------------------------------------------------
// Pair matching

// A half-open box [x0, x1) x [y0, y1) in a photo's full pixels.
struct Region {
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const Region&) const = default;
};

// The photos of one run as pair matching reads them, all indexed by photo.
struct PhotoSet {
  std::span<const WorkImage> work;
  std::span<const std::vector<features::Feature>> features;
  std::span<const PanoPhoto> photos;
  std::span<const double> scales;  // working scale r_i
};

// Tries all pairs a < b at once on the pool and returns those that joined, sorted by a, then b
// (the order a nested loop would give). `focal` is in working pixels of photo 0 (or none).
std::vector<PairMatch> match_pairs(std::span<const WorkImage> work,
                                   std::span<const std::vector<features::Feature>> features,
                                   std::span<const PanoPhoto> photos,
                                   std::span<const double> scales, std::optional<double> focal);

// One pair, a < b: the accepted match, or none when the two do not join.
std::optional<PairMatch> match_pair(std::uint64_t a, std::uint64_t b, const PhotoSet& set,
                                    std::optional<double> focal);

// Where q lands inside p (plus a margin), with m taking q's centred positions into p's. None when a
// corner maps to infinity or the region is smaller than 64 x 64.
std::optional<Region> overlap_region(std::uint64_t p, std::uint64_t q, const Mat3& m,
                                     const PhotoSet& set);

// Feature points of a region of a photo, found on a copy of up to 1600 pixels a side, with
// positions in centred working coordinates of the photo.
std::vector<features::Feature> region_features(const PanoPhoto& photo, const WorkImage& work,
                                               double scale, const Region& region);

// The rotation closest to m (polar iteration), or none when m is singular or the iteration
// breaks down.
std::optional<Mat3> nearest_rotation(const Mat3& m);

// ---------------------------------------------------------------------------------------------
// Alignment

struct Alignment {
  std::vector<std::uint64_t> group;  // photo indices of the largest joined group, ascending
  std::vector<PairMatch> pairs;      // accepted pairs inside the group, in their order
  double focal = 0.0;                // working pixels
  std::vector<PanoCamera> cameras;   // one per group photo, in group order, working pixels
  std::uint64_t reference = 0;       // photo index of the camera the refinement kept fixed
};

// Largest joined group, focal length, reference photo, first rotations by chaining homographies,
// then refinement and levelling. `focal_hint` is in full pixels and counts only when finite and
// above zero. Never fails; `pairs` is not empty.
Alignment align(std::span<const PairMatch> pairs, std::span<const WorkImage> work, std::uint64_t n,
                std::optional<double> focal_hint, std::span<const double> scales);

// A focal length (working pixels) from a homography between two cameras that only turn, or
// none.
std::optional<double> focal_from_homography(const Mat3& h);

}  // namespace pano
