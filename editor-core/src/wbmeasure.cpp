#include "wbmeasure.hpp"

#include <algorithm>
#include <cmath>
#include <compare>
#include <utility>

#include <fmt/format.h>

#include "camcolor/mod.hpp"
#include "gpu/composite_develop.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/lens.hpp"
#include "hooks.hpp"
#include "lensprofile/mod.hpp"
#include "raster/build.hpp"
#include "raster/geom.hpp"

namespace whitebalance {

namespace {

// Where each channel counts as clipped: `level` of the sensor's range, scaled by how much the
// decode amplified that channel over the least amplified one.
std::array<float, 3> clip_levels(const camcolor::CameraColor* camera, float level) {
  if (!camera) return {level, level, level};
  const auto& g = camera->white_gains;
  const float least = std::min({g[0], g[1], g[2]});
  return {level * g[0] / least, level * g[1] / least, level * g[2] / least};
}

std::uint64_t grid_side(std::uint64_t side, double s, std::uint64_t below, std::uint64_t raised) {
  const auto n = static_cast<std::uint64_t>(std::round(static_cast<double>(side) * s));
  return n < below ? raised : n;
}

Xy uv_of(Xy xy) {
  const float d = -2.0f * xy.x + 12.0f * xy.y + 3.0f;
  return {4.0f * xy.x / d, 6.0f * xy.y / d};
}

Neutral white_of(const camcolor::CameraColor* camera, const color::Rgb& rgb, Fallback shot) {
  return white_from_neutral(camera, rgb, shot.temperature, shot.tint);
}

}  // namespace

const std::vector<LocusEntry>& locus_table() {
  static const std::vector<LocusEntry> table = [] {
    std::vector<LocusEntry> out;
    out.reserve(418);
    for (int m = 83; m <= 500; ++m) {
      const float t = std::clamp(1e6f / static_cast<float>(m), T_MIN, T_MAX);
      const Uv at = locus(t);
      const Uv n = locus_normal(t);
      out.push_back({static_cast<float>(m), at.u, at.v, n.u, n.v});
    }
    return out;
  }();
  return table;
}

WbResult measure_auto(const raw::RawImage& image, const camcolor::CameraColor* camera,
                      Fallback shot) {
  const std::uint64_t w = image.width, h = image.height;
  if (w < 8 || h < 8) return WbResult::fail(WB_NO_ANSWER);
  // Edges are judged on a reduced copy: neutral surfaces are large, and a few hundred pixels
  // along the long side find them as well as the full photo at a fraction of the cost.
  const double s = std::min(1.0, 800.0 / static_cast<double>(std::max(w, h)));
  const std::uint64_t gw = grid_side(w, s, 4, 3), gh = grid_side(h, s, 4, 3);
  const std::vector<raw::Rgb> px = image.rgb_pixels(gw, gh);
  const auto thr = clip_levels(camera, 0.95f);

  std::vector<std::array<float, 3>> logs(px.size());
  for (std::size_t i = 0; i < px.size(); ++i)
    for (int c = 0; c < 3; ++c) logs[i][c] = std::log(std::max(px[i][c], 1e-6f));

  const auto usable = [&](std::size_t i) {
    for (int c = 0; c < 3; ++c)
      if (!(px[i][c] > 0.002f && px[i][c] < thr[c])) return false;
    return true;
  };

  // A neutral edge changes all three channels by the same factor, so the log Laplacian is the
  // same in each channel: the score is how far the three differ, relative to the edge's size.
  struct Candidate {
    float score;
    std::size_t index;
  };
  std::vector<Candidate> found;
  for (std::uint64_t y = 1; y + 2 <= gh; ++y) {
    for (std::uint64_t x = 1; x + 2 <= gw; ++x) {
      const std::size_t i = y * gw + x;
      if (!usable(i) || !usable(i - 1) || !usable(i + 1) || !usable(i - gw) || !usable(i + gw))
        continue;
      std::array<float, 3> lap{};
      for (int c = 0; c < 3; ++c)
        lap[c] = std::abs(4.0f * logs[i][c] - logs[i - 1][c] - logs[i + 1][c] - logs[i - gw][c] -
                          logs[i + gw][c]);
      const float m = (lap[0] + lap[1] + lap[2]) / 3.0f;
      if (m < 0.02f) continue;
      const float var = ((lap[0] - m) * (lap[0] - m) + (lap[1] - m) * (lap[1] - m) +
                         (lap[2] - m) * (lap[2] - m)) /
                        3.0f;
      found.push_back({std::sqrt(var) / m, i});
    }
  }
  std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
    return std::strong_order(a.score, b.score) < 0;
  });

  const auto& locus = locus_table();
  const std::size_t wanted =
      std::min<std::size_t>(5000, std::max<std::size_t>(30, found.size() / 500));
  std::size_t allowance = 40 * wanted, accepted = 0;
  std::array<double, 3> sum{};
  for (const Candidate& cand : found) {
    if (allowance == 0 || accepted >= wanted) break;
    --allowance;
    const std::uint64_t cx = cand.index % gw, cy = cand.index / gw;
    std::array<float, 3> patch{};
    for (std::uint64_t y = cy - 1; y <= cy + 1; ++y)
      for (std::uint64_t x = cx - 1; x <= cx + 1; ++x)
        for (int c = 0; c < 3; ++c) patch[c] += px[y * gw + x][c];
    const float total = patch[0] + patch[1] + patch[2];
    const color::Rgb rgb{patch[0] / total, patch[1] / total, patch[2] / total};
    const Neutral white = white_of(camera, rgb, shot);
    if (!white.found) continue;
    const Xy uv = uv_of(white.xy);
    const LocusEntry* nearest = nullptr;
    float best = 0.0f;
    for (const LocusEntry& e : locus) {
      const float d = (uv.x - e.u) * (uv.x - e.u) + (uv.y - e.v) * (uv.y - e.v);
      if (!nearest || d < best) nearest = &e, best = d;
    }
    // Only whites near daylight-to-tungsten light count: a coloured edge that happens to score
    // well lands far from the locus or at its ends.
    const float off = (uv.x - nearest->u) * nearest->nu + (uv.y - nearest->v) * nearest->nv;
    if (!(nearest->mired > 83.0f && nearest->mired < 500.0f && 3000.0f * std::abs(off) <= 40.0f))
      continue;
    for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
    ++accepted;
  }
  if (accepted < 30) return WbResult::found(xy_from_temperature_tint(shot.temperature, shot.tint));
  const color::Rgb mean{static_cast<float>(sum[0]), static_cast<float>(sum[1]),
                        static_cast<float>(sum[2])};
  const Neutral white = white_of(camera, mean, shot);
  if (!white.found) return WbResult::fail(WB_NO_ANSWER);
  // An automatic answer stays within the lights a photo is usually taken under.
  const TempTint tt = temperature_tint_from_xy(white.xy.x, white.xy.y);
  return WbResult::found(xy_from_temperature_tint(std::clamp(tt.temperature, 2000.0f, 12000.0f),
                                                  std::clamp(tt.tint, -50.0f, 50.0f)));
}

WbResult measure_window(const raw::RawImage& image, const camcolor::CameraColor* camera,
                        Fallback shot, float x, float y) {
  const std::uint64_t w = image.width, h = image.height;
  if (w == 0 || h == 0) return WbResult::fail(WB_CLIPPED);
  const auto thr = clip_levels(camera, 0.97f);
  const auto r = std::max<std::int64_t>(
      2, static_cast<std::int64_t>(std::round(0.0015 * static_cast<double>(std::max(w, h)))));
  const auto fx = static_cast<std::int64_t>(std::floor(x));
  const auto fy = static_cast<std::int64_t>(std::floor(y));
  const std::int64_t x0 = std::max<std::int64_t>(0, fx - r);
  const std::int64_t x1 = std::min<std::int64_t>(static_cast<std::int64_t>(w) - 1, fx + r);
  const std::int64_t y0 = std::max<std::int64_t>(0, fy - r);
  const std::int64_t y1 = std::min<std::int64_t>(static_cast<std::int64_t>(h) - 1, fy + r);
  if (x0 > x1 || y0 > y1) return WbResult::fail(WB_CLIPPED);

  std::array<double, 3> sum{};
  std::uint64_t usable = 0, clipped = 0;
  for (std::int64_t row = y0; row <= y1; ++row) {
    const auto first = static_cast<std::size_t>(row) * w + static_cast<std::size_t>(x0);
    const raw::RgbRun run = image.rgb_range(first, first + static_cast<std::size_t>(x1 - x0 + 1));
    for (std::size_t i = 0; i < run.size(); ++i) {
      const raw::Rgb& p = run[i];
      if (p[0] >= thr[0] || p[1] >= thr[1] || p[2] >= thr[2]) {
        ++clipped;
        continue;
      }
      for (int c = 0; c < 3; ++c) sum[c] += p[c];
      ++usable;
    }
  }
  // A few clipped pixels in a textured patch are tolerated; a mostly clipped one has lost its
  // colour.
  if (usable == 0 || clipped > usable) return WbResult::fail(WB_CLIPPED);
  const auto n = static_cast<double>(usable);
  const color::Rgb mean{static_cast<float>(sum[0] / n), static_cast<float>(sum[1] / n),
                        static_cast<float>(sum[2] / n)};
  if (std::max({mean[0], mean[1], mean[2]}) < 0.002f) return WbResult::fail(WB_DARK);
  const Neutral white = white_of(camera, mean, shot);
  if (!white.found) return WbResult::fail(WB_DARK);
  return WbResult::found(white.xy);
}

WbResult measure_point(const raw::RawImage& image, const camcolor::CameraColor* camera,
                       Fallback shot, const WbRequest& request, const LensMap& lens,
                       std::span<const develop::GeomOp> geometry, std::uint64_t full_width) {
  const std::uint64_t w = image.width, h = image.height;
  if (w == 0 || h == 0 || request.layer_width == 0 || request.layer_height == 0)
    return WbResult::fail(WB_OUTSIDE);
  // A coarse grid of raw positions stands for the layer: sent through the lens corrections and
  // the geometry edits it says where each of the layer's pixels came from on the sensor.
  const double s = std::min(1.0, 1024.0 / static_cast<double>(std::max(w, h)));
  const std::uint64_t gw = grid_side(w, s, 3, 2), gh = grid_side(h, s, 3, 2);
  std::vector<raw::Rgb> grid(gw * gh);
  // The positions are kept as fractions of the raw image's sides: the resampling of a resize
  // keeps its values within 0..1, as colours are kept.
  for (std::uint64_t j = 0; j < gh; ++j)
    for (std::uint64_t i = 0; i < gw; ++i)
      grid[j * gw + i] = {(static_cast<float>(i) + 0.5f) / static_cast<float>(gw), 1.0f,
                          (static_cast<float>(j) + 0.5f) / static_cast<float>(gh)};
  if (lens) {
    auto moved = lens(std::move(grid), gw, gh);
    if (!moved || moved->size() != gw * gh) return WbResult::fail(WB_OUTSIDE);
    grid = std::move(*moved);
  }
  raster::RgbaRaster map = raster::build_tiles(gw, gh, raster::Rgba{0.0f, 0.0f, 0.0f, 0.0f},
                                               [&](std::uint64_t x, std::uint64_t y) {
                                                 const raw::Rgb& g = grid[y * gw + x];
                                                 return raster::Rgba{g[0], g[1], g[2], 1.0f};
                                               });
  // The edits are replayed as the develop replays them on the layer's pixels, scaled from the
  // developed frame to the grid, so each cell of the map ends where its pixel ends.
  const float k = gpu::composite::geometry_scale(gw, full_width, static_cast<float>(s));
  for (const develop::GeomOp& op : geometry)
    map = gpu::composite::apply_rgba(std::move(map), op, k);

  const float mw = static_cast<float>(map.width()), mh = static_cast<float>(map.height());
  const float px = request.x * mw / static_cast<float>(request.layer_width);
  const float py = request.y * mh / static_cast<float>(request.layer_height);
  if (!(px >= 0.0f && py >= 0.0f && px <= mw && py <= mh)) return WbResult::fail(WB_OUTSIDE);
  const raster::Rgba v = raster::sample_bilinear_rgba(map, px, py);
  // Where the corrections or the edits pulled in nothing of the frame the weight falls away.
  if (!(v[3] >= 0.5f) || !(v[1] >= 0.5f)) return WbResult::fail(WB_OUTSIDE);
  const float rx = v[0] / v[1] * static_cast<float>(w), ry = v[2] / v[1] * static_cast<float>(h);
  if (!(rx >= 0.0f && ry >= 0.0f && rx < static_cast<float>(w) && ry < static_cast<float>(h)))
    return WbResult::fail(WB_OUTSIDE);
  return measure_window(image, camera, shot, rx, ry);
}

void measure_worker(MeasureJob job) {
  WbResult result = WbResult::fail(WB_NO_ANSWER);
  if (job.decoded) {
    const raw::RawImage image = job.decoded->view();
    const camcolor::CameraColor* camera =
        job.decoded->profile ? &job.decoded->profile->color : nullptr;
    const Fallback shot{job.decoded->shot.temperature, job.decoded->shot.tint};
    const develop::Develop& d = job.source.develop;
    // The grid goes through the same lens pass as the layer's pixels, unless that pass would
    // leave it as it is.
    const gpu::develop::Shot lens_shot = gpu::develop::shot_from(job.decoded->shot);
    const auto analysis = gpu::develop::RawAnalysis::from_decoded(*job.decoded);
    const LensMap lens = [&](std::vector<raw::Rgb> grid, std::uint64_t gw,
                             std::uint64_t gh) -> std::optional<std::vector<raw::Rgb>> {
      if (!gpu::develop::lens_needed(lens_shot, d, analysis, gw, gh)) return grid;
      const auto lc = lensprofile::lookup(lens_shot, d, analysis, gw, gh);
      const std::array<float, 2> manual{
          1.0f + std::clamp(d.ca_red, -100.0f, 100.0f) * 0.003f / 100.0f,
          1.0f + std::clamp(d.ca_blue, -100.0f, 100.0f) * 0.003f / 100.0f};
      auto moved = gpu::develop::lens_map(grid, gw, gh, lc, d.distortion, manual, lc.ca);
      if (!moved) {
        hooks::log(fmt::format("white balance pick: lens map failed ({})",
                               gpu::error_name(moved.error())));
        return std::nullopt;
      }
      return std::move(*moved);
    };
    if (job.request.kind != WB_POINT)
      result = measure_auto(image, camera, shot);
    else
      result = measure_point(image, camera, shot, job.request, lens, job.source.geometry,
                             job.source.full_width);
  }
  job.reply.send(result);
  job.reply.reset();
  if (job.repaint) job.repaint();
}

}  // namespace whitebalance
