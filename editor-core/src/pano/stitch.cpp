/*
 * Runs the whole merge, from input photos to a finished, optionally cropped canvas. Small working
 * copies supply features, pairs, cameras and exposure gains; they are then dropped, and the photos
 * are placed in full pixels for the canvas stages. Bounds lead to a size, and the size and pyramid
 * depth to a memory estimate, which must pass before labelling and blending start. Cancellation is
 * polled between the early stages and handed on to the blender, and progress is reported as stages
 * finish.
 */
#include "pano/stitch.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#include "job.hpp"
#include "num.hpp"
#include "pano/exposure.hpp"
#include "pano/features.hpp"

namespace pano {

WorkImage prepare(const PanoPhoto& photo) {
  const std::uint64_t fw = photo.width, fh = photo.height;
  // Shrinks only: 6000 x 4000 becomes 1600 x 1067. A 10000 x 2 strip would round to zero rows, so
  // the sizes below are held at 1 or more.
  const double s = std::min(1600.0 / static_cast<double>(std::max(fw, fh)), 1.0);
  WorkImage out;
  out.width = std::max<std::uint64_t>(
      num::sat_cast<std::uint64_t>(num::round_half_away(static_cast<double>(fw) * s)), 1);
  out.height = std::max<std::uint64_t>(
      num::sat_cast<std::uint64_t>(num::round_half_away(static_cast<double>(fh) * s)), 1);
  const std::uint64_t w = out.width, h = out.height;
  out.linear.resize(w * h);
  out.gamma.resize(w * h);
  const auto* px = photo.pixels.data();
  job::parallel_ranges(h, 4, [&](std::size_t r0, std::size_t r1) {
    for (std::uint64_t r = r0; r < r1; ++r) {
      // Each output row averages a whole block of source rows, and one block ends where the next
      // begins: with fh = 4000 and h = 1067, row 0 takes source rows 0 to 2 and row 1 takes 3 to
      // 6.
      const std::uint64_t y0 = r * fh / h;
      const std::uint64_t y1 = std::max((r + 1) * fh / h, y0 + 1);
      for (std::uint64_t c = 0; c < w; ++c) {
        const std::uint64_t x0 = c * fw / w;
        const std::uint64_t x1 = std::max((c + 1) * fw / w, x0 + 1);
        float sum = 0.0f;
        for (std::uint64_t y = y0; y < y1; ++y)
          for (std::uint64_t x = x0; x < x1; ++x) {
            const auto* p = px + (y * fw + x) * 3;
            sum += (blend::half_to_float(p[0]) + 2.0f * blend::half_to_float(p[1]) +
                    blend::half_to_float(p[2])) *
                   0.25f;
          }
        const float v = sum / static_cast<float>((y1 - y0) * (x1 - x0));
        // The linear plane keeps the mean as it is, negative values included; just the gamma plane
        // is raised to zero first, since pow of a negative base would be NaN.
        out.linear[r * w + c] = v;
        out.gamma[r * w + c] = std::pow(std::max(v, 0.0f), 0.45454544f);
      }
    }
  });
  return out;
}

// Projects 65 evenly spaced points along each of the four edges of a photo and takes the extremes
// over the group. The inside of a photo is not sampled.
std::optional<CanvasBounds> canvas_bounds(std::span<const PlacedPhoto> photos, double s, double f,
                                          Projection projection) {
  constexpr double INF = std::numeric_limits<double>::infinity();
  CanvasBounds b{INF, INF, -INF, -INF};
  for (const PlacedPhoto& p : photos) {
    const Mat3& r = p.camera.rotation;
    const double pw = static_cast<double>(p.width), ph = static_cast<double>(p.height);
    for (int j = 0; j <= 64; ++j) {
      const double t = j / 64.0;
      const double pts[4][2] = {{t * pw, 0.0}, {t * pw, ph}, {0.0, t * ph}, {pw, t * ph}};
      for (const auto& pt : pts) {
        const double a = (pt[0] - p.camera.cx) / f, c = (pt[1] - p.camera.cy) / f;
        // The coefficients run down the columns of r, which multiplies by its transpose and so
        // turns a camera direction back into a world direction.
        const blend::Ray d{r[0] * a + r[3] * c + r[6], r[1] * a + r[4] * c + r[7],
                           r[2] * a + r[5] * c + r[8]};
        // Any point the projection cannot hold makes the whole canvas unbounded.
        const auto uv = blend::project(d, s, projection);
        if (!uv) return std::nullopt;
        b.min_x = num::fmin_nan(b.min_x, uv->first);
        b.max_x = num::fmax_nan(b.max_x, uv->first);
        b.min_y = num::fmin_nan(b.min_y, uv->second);
        b.max_y = num::fmax_nan(b.max_y, uv->second);
      }
    }
  }
  // With no photos the bounds are still infinite, so an empty list gives none.
  if (!std::isfinite(b.min_x)) return std::nullopt;
  return b;
}

std::expected<CanvasSize, PanoError> canvas_size(const CanvasBounds& b, double focal,
                                                 Projection projection) {
  const double dx = b.max_x - b.min_x, dy = b.max_y - b.min_y;
  // Only a flat projection is held to a multiple of the focal length, because its extent grows
  // without limit as a ray nears 90 degrees from the axis.
  if (projection != Projection::Spherical && projection != Projection::Cylindrical &&
      (dx > MAX_PERSPECTIVE_SPAN * focal || dy > MAX_PERSPECTIVE_SPAN * focal))
    return std::unexpected(PanoError::TooWide);
  // Rounded up so that a fractional last pixel is kept: an extent of 1000.2 needs 1001 columns.
  const std::uint64_t w = num::sat_cast<std::uint64_t>(std::ceil(dx));
  const std::uint64_t h = num::sat_cast<std::uint64_t>(std::ceil(dy));
  // The order matters: h is known to be non-zero before the division, and the division rules out
  // overflow before w * h is formed.
  if (w == 0 || h == 0 || w > MAX_CANVAS_SIDE || h > MAX_CANVAS_SIDE ||
      w > std::numeric_limits<std::uint64_t>::max() / h || w * h > MAX_CANVAS_PIXELS)
    return std::unexpected(PanoError::TooLarge);
  return CanvasSize{w, h};
}

std::uint64_t blend_bytes(std::uint64_t width, std::uint64_t height, std::uint64_t levels) {
  // Sides are rounded up to a multiple of 2^levels so that they halve evenly at every level: with
  // 7 levels a width of 1000 counts as 1024.
  const std::uint64_t unit = std::uint64_t{1} << levels;
  const std::uint64_t wr = (width + unit - 1) / unit * unit;
  const std::uint64_t hr = (height + unit - 1) / unit * unit;
  // The shared pyramid (colour and weight, a third more over the coarser levels), the coverage
  // bytes beside level 0, and the label map; the cropped copy when auto crop is on.
  const std::uint64_t pyramid = wr * hr * 16 + wr * hr * 16 / 3;
  // The terms are the pyramid, one coverage byte a pixel, one label byte for 16 pixels, and three
  // floats a pixel for the cropped copy. That copy is counted at full canvas size, more than a
  // crop can need.
  return pyramid + width * height + (width * height) / 16 + width * height * 12;
}

bool fits_memory(std::uint64_t bytes) {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  std::string unit;
  // Lines of this Linux file hold a key, a number and mostly a unit. getline discards what follows
  // the number, so a line without a unit does not upset the next read.
  while (in >> key >> kib) {
    std::getline(in, unit);
    // The file counts in KiB, hence the division.
    if (key == "MemAvailable:") return bytes / 1024 <= kib;
  }
  return true;  // unknown: let the allocation decide
}

std::uint64_t pyramid_levels(std::span<const PlacedPhoto> photos) {
  if (photos.empty()) return 1;
  std::uint64_t m = std::numeric_limits<std::uint64_t>::max();
  for (const PlacedPhoto& p : photos) m = std::min({m, p.width, p.height});
  // The shortest side in the group decides: 3000 / 24 = 125 has a logarithm of about 6.97, giving
  // 6 levels. From 3072 up the answer is 7, and a side of 24 to 47 is lifted from 0 to 1.
  const double l = std::floor(std::log2(static_cast<double>(m) / 24.0));
  return std::clamp<std::uint64_t>(num::sat_cast<std::uint64_t>(l), 1, 7);
}

std::vector<std::uint8_t> crop_cells(std::span<const std::uint8_t> coverage, std::uint64_t width,
                                     std::uint64_t height) {
  // Columns and rows left over beyond a multiple of 8 belong to no cell, so a crop never reaches
  // them. A cell gets 1 only if all 64 of its pixels are covered.
  const std::uint64_t cols = width / 8, rows = height / 8;
  std::vector<std::uint8_t> cells(cols * rows, 0);
  job::parallel_ranges(rows, 4, [&](std::size_t r0, std::size_t r1) {
    for (std::uint64_t r = r0; r < r1; ++r)
      for (std::uint64_t c = 0; c < cols; ++c) {
        bool all = true;
        for (std::uint64_t dy = 0; dy < 8 && all; ++dy)
          for (std::uint64_t dx = 0; dx < 8 && all; ++dx)
            all = coverage[(8 * r + dy) * width + 8 * c + dx] != 0;
        cells[r * cols + c] = all ? 1 : 0;
      }
  });
  return cells;
}

PixelRect crop_pixels(const blend::CellRect& cells) {
  // Subtraction that stops at zero; plain unsigned subtraction would wrap to a huge size for a
  // degenerate rectangle.
  auto minus = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : 0; };
  PixelRect r;
  // Stays one pixel inside the cells on all sides: left 2 and right 10 span columns 16 to 79, and
  // give x = 17 and width 80 - 1 - 17 = 62, so the last column is 78.
  r.x = 8 * cells.left + 1;
  r.y = 8 * cells.top + 1;
  r.width = std::max<std::uint64_t>(minus(minus(8 * cells.right, 1), r.x), 1);
  r.height = std::max<std::uint64_t>(minus(minus(8 * cells.bottom, 1), r.y), 1);
  return r;
}

std::expected<PanoResult, PanoError> stitch(std::span<const PanoPhoto> photos,
                                            std::optional<double> focal_hint, bool auto_crop,
                                            Projection projection,
                                            const std::function<void(std::uint32_t)>& progress,
                                            const std::function<bool()>& cancelled) {
  const std::size_t n = photos.size();
  if (n < 2) return std::unexpected(PanoError::NoOverlap);
  // Either callback may be empty, and calling an empty std::function throws, so both are tested
  // first.
  auto stop = [&] { return cancelled && cancelled(); };
  auto report = [&](std::uint32_t v) {
    if (progress) progress(v);
  };

  std::vector<WorkImage> work =
      job::parallel_map(n, [&](std::size_t i) { return prepare(photos[i]); });
  std::vector<double> scales(n);
  for (std::size_t i = 0; i < n; ++i) scales[i] = working_scale(work[i], photos[i]);
  std::vector<std::vector<features::Feature>> points = job::parallel_map(n, [&](std::size_t i) {
    return features::detect(work[i].gamma, work[i].width, work[i].height);
  });
  if (stop()) return std::unexpected(PanoError::Stopped);
  report(PROGRESS_FEATURES);

  std::optional<double> hint;
  if (focal_hint && *focal_hint > 0.0 && std::isfinite(*focal_hint)) hint = focal_hint;
  std::optional<double> working_hint;
  // Pair matching expects the focal length in working pixels of photo 0, while align takes the
  // full-pixel hint and the scales.
  if (hint) working_hint = *hint * scales[0];
  const std::vector<PairMatch> pairs = match_pairs(work, points, photos, scales, working_hint);
  points = {};
  if (pairs.empty()) return std::unexpected(PanoError::NoOverlap);
  if (stop()) return std::unexpected(PanoError::Stopped);
  report(PROGRESS_PAIRS);

  const Alignment al = align(pairs, work, n, hint, scales);
  if (stop()) return std::unexpected(PanoError::Stopped);
  report(PROGRESS_ALIGNED);

  const std::vector<float> gains = even_exposures(al.pairs, al.group, work, photos);
  // The exposure step is the last reader of the working copies. Clearing them here frees their
  // planes before the canvas is allocated.
  work = {};
  // Back to full pixels by the scale of the group's first photo: 1200 at a scale of 0.25 becomes
  // 4800. This one value serves the whole group.
  const double focal = al.focal / scales[al.group.front()];
  std::vector<PlacedPhoto> placed(al.group.size());
  for (std::size_t k = 0; k < al.group.size(); ++k) {
    const PanoPhoto& p = photos[al.group[k]];
    // Borrows the caller's pixels, so photos must stay alive and unchanged until blending is done.
    placed[k].pixels = p.pixels;
    placed[k].width = p.width;
    placed[k].height = p.height;
    placed[k].camera.rotation = al.cameras[k].rotation;
    // The cameras from align have centres in working pixels, so just their rotation is taken and
    // the centre is set anew in full pixels.
    placed[k].camera.cx = static_cast<double>(p.width) / 2;
    placed[k].camera.cy = static_cast<double>(p.height) / 2;
    placed[k].gain = gains[k];
    placed[k].clip = p.clip;
  }

  const auto bounds = canvas_bounds(placed, focal, focal, projection);
  if (!bounds) return std::unexpected(PanoError::TooWide);
  const auto size = canvas_size(*bounds, focal, projection);
  if (!size) return std::unexpected(size.error());
  const std::uint64_t width = size->width, height = size->height;
  const std::uint64_t levels = pyramid_levels(placed);
  // A canvas within the limits may still need more memory than there is (about 14 GB at the
  // largest): refuse it as too large rather than let the system run out.
  if (!fits_memory(blend_bytes(width, height, levels))) return std::unexpected(PanoError::TooLarge);

  const CanvasFrame frame{focal, bounds->min_x, bounds->min_y, projection};
  const LabelMap labels = blend::label_map(frame, placed, focal, width, height);
  report(PROGRESS_LABELS);
  auto blended = blend::blend(frame, placed, width, height, focal, levels, labels, cancelled);
  if (!blended) return std::unexpected(PanoError::Stopped);
  report(PROGRESS_BLENDED);

  PanoResult out;
  out.clip = panorama_clip(al.group, gains, photos);
  out.width = width;
  out.height = height;
  // Only the pixels are moved out; the coverage stays in blended for the crop below.
  out.pixels = std::move(blended->pixels);
  if (auto_crop) {
    const auto cells = crop_cells(blended->coverage, width, height);
    // The grid size must match the one crop_cells derives. Without a rectangle the full canvas is
    // returned.
    if (const auto rect = blend::auto_crop(cells, width / 8, height / 8)) {
      const PixelRect px = crop_pixels(*rect);
      std::vector<float> cut(px.width * px.height * 3);
      // Rows go to separate slices of cut, so the ranges can be copied in parallel without
      // locking.
      job::parallel_ranges(px.height, 16, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t r = r0; r < r1; ++r)
          std::copy_n(
              out.pixels.begin() + static_cast<std::ptrdiff_t>(((px.y + r) * width + px.x) * 3),
              px.width * 3, cut.begin() + static_cast<std::ptrdiff_t>(r * px.width * 3));
      });
      out.pixels = std::move(cut);
      out.width = px.width;
      out.height = px.height;
    }
  }
  report(PROGRESS_DONE);
  out.used = al.group;
  out.gains = gains;
  out.focal = focal;
  return out;
}

}  // namespace pano
