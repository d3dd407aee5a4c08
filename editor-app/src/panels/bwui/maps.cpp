/*
 * Computes the pixels of two overlays on a photo and turns pointer drags into changes of the
 * black-and-white record. For the families map, each overlay pixel is mapped through the document
 * to a chroma and hue sample, then coloured from per-hue tables. For the zone map, the raster is
 * reduced to a smoothed lightness plane, which is then resampled to the view, so update_plane has
 * to run before update_view. Hash keys in the caches decide what is rebuilt. Drags start from a
 * snapshot taken at the press, and later pointer positions are measured against it.
 */
#include "panels/bwui/maps.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>

#include <fmt/format.h>

#include "bw/curve.hpp"
#include "chroma_hue.hpp"
#include "color.hpp"
#include "develop/text.hpp"
#include "film.hpp"
#include "hash.hpp"
#include "job.hpp"
#include "text.hpp"
#include "ui/formats.hpp"

namespace bwui {

// [SECTION] the families map

namespace {

// The shorter way round the hue circle: 350 and 10 differ by 340, so the result is 20. Both hues
// must lie within one turn, or the second term goes negative.
float hue_distance(float a, float b) {
  const float d = std::fabs(a - b);
  return std::min(d, 360.0f - d);
}

// Clamping comes before the cast because converting an out-of-range float to an integer type is
// undefined.
std::uint8_t clamp_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

}  // namespace

FamilyTables family_tables(const bw::Bw& b, std::optional<MixOwner> control) {
  FamilyTables t;
  for (std::size_t k = 0; k < 8; ++k) t.palette[k] = ui::hue_color(bw::BAND_HUES[k]);
  for (std::size_t i = 0; i < HUE_BINS; ++i) {
    const float h = static_cast<float>(i) * 0.5f;
    std::size_t best = 0;
    // The strict comparison keeps the lower index when a bin lies exactly between two families.
    for (std::size_t k = 1; k < 8; ++k)
      if (hue_distance(h, bw::BAND_HUES[k]) < hue_distance(h, bw::BAND_HUES[best])) best = k;
    t.family[i] = static_cast<std::uint8_t>(best);
  }
  if (!control) return t;
  const auto points = bw::mix_points(b);
  // A control is identified by kind and index together, since a band and a free point can share an
  // index.
  const auto it = std::find_if(points.begin(), points.end(), [&](const bw::MixPoint& p) {
    return p.kind == control->kind && p.index == control->index;
  });
  FamilyHighlight h;
  // A control that is not among the mix points takes the colour of hue 0 instead of reading past
  // the end.
  h.color = ui::hue_color(it == points.end() ? 0.0f : it->hue);
  for (std::size_t i = 0; i < HUE_BINS; ++i)
    h.share[i] = bw::mix_share(points, control->kind, control->index, static_cast<float>(i) * 0.5f);
  t.highlight = h;
  return t;
}

std::optional<MixOwner> map_control(const app::App& app, std::uint64_t frame) {
  auto& st = state(app);
  switch (st.photo_drag.kind) {
    case BwDragKind::Band:
      return MixOwner{bw::MixKind::Band, st.photo_drag.index};
    case BwDragKind::Point:
      return MixOwner{bw::MixKind::Point, st.photo_drag.index};
    // A pending drag has no point in the record yet, so there is nothing to show alone and the
    // hovered control decides.
    case BwDragKind::Pending:
    case BwDragKind::None:
      break;
  }
  const BwHover& h = st.hover_control;
  // A hover stamped in frame 10 counts through frame 12. Adding to the stamp, not subtracting from
  // the frame, avoids unsigned wrap when the stamp is the later one.
  if (frame > h.frame + 2) return std::nullopt;
  if (h.owner == BwOwner::Band) return MixOwner{bw::MixKind::Band, h.index};
  if (h.owner == BwOwner::Point) return MixOwner{bw::MixKind::Point, h.index};
  return std::nullopt;
}

// Divides by 255 with rounding, using shifts only. For c = 200 and alpha = 128, v is 25728, adding
// v >> 8 = 100 gives 25828, and the result is 100 (exactly 100.39). An alpha of 255 returns c
// unchanged.
std::uint8_t premultiply(std::uint8_t c, std::uint8_t alpha) {
  const unsigned v = unsigned{c} * alpha + 128;
  return static_cast<std::uint8_t>((v + (v >> 8)) >> 8);
}

// Sides round up so that a partly covered last row or column still gets a pixel: 1536 x 1001 has
// scale 0.5 and gives 768 x 501. Small documents are not enlarged, and an empty one gives 1 x 1 at
// scale 1.
OverlaySize families_size(std::uint64_t doc_width, std::uint64_t doc_height) {
  const auto longest = static_cast<double>(std::max<std::uint64_t>({doc_width, doc_height, 1}));
  OverlaySize s;
  s.scale = std::min(768.0 / longest, 1.0);
  s.width = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(doc_width) * s.scale)), 1);
  s.height = std::max<std::uint64_t>(
      static_cast<std::uint64_t>(std::ceil(static_cast<double>(doc_height) * s.scale)), 1);
  return s;
}

std::array<std::uint8_t, 4> families_pixel(std::size_t n, const FamiliesInput& in) {
  constexpr std::array<std::uint8_t, 4> CLEAR{0, 0, 0, 0};
  const std::uint64_t x = n % in.width, y = n / in.width;
  // The half pixel samples at the overlay pixel's centre, before dividing by the scale to reach
  // document units.
  const auto src = in.to_source((static_cast<double>(x) + 0.5) / in.scale,
                                (static_cast<double>(y) + 0.5) / in.scale);
  if (!src || in.hue_width == 0 || in.hue_height == 0) return CLEAR;
  // The sample may be smaller than the photo, so the point is rescaled: x = 3000 in a source 6000
  // wide lands on column 750 of a sample 1500 wide.
  const double u = (*src)[0] * static_cast<double>(in.hue_width) /
                   static_cast<double>(std::max<std::uint64_t>(in.source_width, 1));
  const double v = (*src)[1] * static_cast<double>(in.hue_height) /
                   static_cast<double>(std::max<std::uint64_t>(in.source_height, 1));
  // The negated comparisons also catch NaN, which must not reach the integer casts below.
  if (!(u >= 0.0) || !(v >= 0.0) || u >= static_cast<double>(in.hue_width) ||
      v >= static_cast<double>(in.hue_height))
    return CLEAR;
  const auto i = static_cast<std::uint64_t>(u), j = static_cast<std::uint64_t>(v);
  const auto [c, h] = in.hue[j * in.hue_width + i];
  const float w = bw::reach_weight(in.reach, c);
  // Bins are half a degree wide, so hue 100.3 falls in bin 200. The upper limit keeps a hue of
  // exactly 360 in bin 719 instead of one past the table.
  const auto bin = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(std::floor(2.0f * h), 0.0f)), HUE_BINS - 1);
  ui::Color col;
  std::uint8_t alpha;
  if (const auto& hl = in.tables->highlight) {
    // How far the highlighted control acts here: its share of the curve at this hue, weakened
    // where the reach weight is low.
    const float f = w * hl->share[bin];
    col = {clamp_byte(hl->color[0] * f), clamp_byte(hl->color[1] * f), clamp_byte(hl->color[2] * f),
           255};
    // The alpha never falls below 120 in this mode, so places the control does not move are
    // darkened towards black, not left clear. At f = 1 it is 235, the same as a full-weight pixel
    // of the plain map.
    alpha = clamp_byte(115.0f * f + 120.0f);
  } else {
    col = in.tables->palette[in.tables->family[bin]];
    alpha = clamp_byte(235.0f * w);
  }
  // The two ends skip the multiplication and give the same bytes it would.
  if (alpha == 0) return CLEAR;
  if (alpha == 255) return {col[0], col[1], col[2], 255};
  return {premultiply(col[0], alpha), premultiply(col[1], alpha), premultiply(col[2], alpha),
          alpha};
}

std::uint64_t families_key(const FamiliesRequest& r) {
  hash::SipHasher13 h;
  // The sample's address is hashed beside its own key, so another frame object with an equal key
  // still causes a rebuild.
  h.write_u64(reinterpret_cast<std::uintptr_t>(r.sample));
  h.write_u64(r.sample ? r.sample->key : 0);
  h.write(develop_text::write_bw(*r.bw));
  // Ends the variable-length text with a byte that UTF-8 never uses, so its tail cannot run into
  // the numbers that follow.
  h.write_u8(0xFF);
  h.write_u64(r.size.width);
  h.write_u64(r.size.height);
  // Kinds are shifted by one so that 0 means no control, distinct from the first kind with index
  // 0.
  h.write_u8(r.control ? 1 + static_cast<std::uint8_t>(r.control->kind) : 0);
  h.write_u64(r.control ? r.control->index : 0);
  // The mapping function itself cannot be hashed. The caller must change this key whenever
  // `to_source` would give other points, or the old overlay stays.
  h.write_u64(r.geometry_key);
  return h.finish();
}

// Works in two stages: the chroma and hue image depends on the sample alone, so a mixer change or
// a new hovered control redoes only the overlay. `r.bw` and `r.sample` must be set, as both are
// dereferenced here.
bool update_families(FamiliesCache& cache, const FamiliesRequest& r) {
  const std::uint64_t key = families_key(r);
  if (cache.built && cache.key == key) return false;
  hash::SipHasher13 hk;
  hk.write_u64(reinterpret_cast<std::uintptr_t>(r.sample));
  hk.write_u64(r.sample->key);
  const std::uint64_t hue_key = hk.finish();
  if (cache.hue.empty() || cache.hue_key != hue_key) {
    cache.hue = color::to_chroma_hue_many(r.sample->pixels,
                                          color::oklab_basis(color::WorkingSpace::ProPhoto).to_lms);
    cache.hue_key = hue_key;
  }
  const FamilyTables tables = family_tables(*r.bw, r.control);
  FamiliesInput in;
  in.width = r.size.width;
  in.scale = r.size.scale;
  // Called from the pool's threads at the same time, so the function must not change shared state.
  in.to_source = r.to_source;
  // A view into the cache, so `cache.hue` must not be resized until the loop below has finished.
  in.hue = cache.hue;
  in.hue_width = r.sample->width;
  in.hue_height = r.sample->height;
  in.source_width = r.sample->source_width;
  in.source_height = r.sample->source_height;
  in.reach = r.bw->reach;
  in.tables = &tables;
  const std::size_t n = r.size.width * r.size.height;
  // Starts fully transparent and stays so if the hue image does not match the sample's dimensions.
  // That check keeps the lookups in families_pixel within the span.
  cache.rgba.assign(n * 4, 0);
  if (cache.hue.size() == r.sample->width * r.sample->height)
    job::parallel_for(n, [&](std::size_t i) {
      const auto px = families_pixel(i, in);
      std::copy(px.begin(), px.end(), cache.rgba.begin() + static_cast<std::ptrdiff_t>(4 * i));
    });
  cache.size = r.size;
  cache.key = key;
  cache.built = true;
  return true;
}

// [SECTION] the zone map

OverlaySize plane_size(std::uint64_t width, std::uint64_t height) {
  // Sides round to nearest here, as box_luminance spreads the cells over the whole raster by
  // integer ratios and does not use the scale: 4096 x 1001 gives 1024 x 250.
  const auto longest = static_cast<double>(std::max<std::uint64_t>({width, height, 1}));
  OverlaySize s;
  s.scale = std::min(1024.0 / longest, 1.0);
  const auto side = [&](std::uint64_t n) {
    return std::max<std::uint64_t>(
        static_cast<std::uint64_t>(std::llround(static_cast<double>(n) * s.scale)), 1);
  };
  s.width = side(width);
  s.height = side(height);
  return s;
}

// Safe to call from several threads at once through the once flags. A filled table is not resized
// again, so the returned span stays valid for the rest of the run.
std::span<const float> linear_table(std::uint8_t space) {
  static std::array<std::vector<float>, 4> tables;
  static std::array<std::once_flag, 4> made;
  // Space codes above 3 share the last table, which keeps both arrays in bounds.
  const std::size_t k = std::min<std::uint8_t>(space, 3);
  std::call_once(made[k], [&] {
    const mode::Curve curve = color::space_info(static_cast<color::WorkingSpace>(k)).curve();
    tables[k].resize(65536);
    for (std::size_t i = 0; i < 65536; ++i)
      tables[k][i] = curve.decode(static_cast<float>(i) / 65535.0f);
  });
  return tables[k];
}

LinearCodes linear_codes(std::uint8_t space, std::uint8_t mode) {
  const auto m = static_cast<color::ColorMode>(mode);
  // Other modes keep the default luminance weights and use the plain transfer table.
  if (m != color::ColorMode::Gray && m != color::ColorMode::Lab) return {linear_table(space)};
  // The luminance of a neutral of each code: Lab's a and b at their zero code (128 / 255).
  static std::array<std::vector<float>, 8> tables;
  static std::array<std::once_flag, 8> made;
  const std::size_t s = std::min<std::uint8_t>(space, 3);
  // Two slots per space, Gray then Lab: space 2 in Lab uses slot 5.
  const std::size_t k = s * 2 + (m == color::ColorMode::Lab ? 1 : 0);
  std::call_once(made[k], [&] {
    const auto ws = static_cast<color::WorkingSpace>(s);
    const mode::Curve curve = color::space_info(ws).curve();
    constexpr float ZERO = 128.0f / 255.0f;
    tables[k].resize(65536);
    for (std::size_t i = 0; i < 65536; ++i) {
      const float v = static_cast<float>(i) / 65535.0f;
      const color::Rgb c =
          m == color::ColorMode::Lab ? color::Rgb{v, ZERO, ZERO} : color::Rgb{v, v, v};
      // Green alone is decoded as the luminance, which relies on a neutral having equal RGB
      // channels.
      tables[k][i] = curve.decode(mode::to_rgb(c, m, ws)[1]);
    }
  });
  // A single weight of 1 on the first channel, since the table already holds luminance and the
  // other channels must not add to it.
  return {tables[k], {1.0f, 0.0f, 0.0f}};
}

// Averages in linear light and converts to L* last; averaging L* values would give a different
// lightness for mixed areas. The raster must not be empty, which update_plane checks first.
float box_luminance(std::size_t n, const BoxSource& in) {
  const std::uint64_t W = in.width, H = in.height;
  const std::uint64_t D = in.raster->width(), E = in.raster->height();
  const std::uint64_t c = n % W, r = n / W;
  // Integer edges make neighbouring boxes meet without gap or overlap: 10 source columns over 4
  // cells split as 0-2, 2-5, 5-7 and 7-10, end excluded.
  const std::uint64_t x0 = c * D / W, y0 = r * E / H;
  // At least one source pixel per cell, so the count below is never zero.
  const std::uint64_t x1 = std::min(std::max((c + 1) * D / W, x0 + 1), D);
  const std::uint64_t y1 = std::min(std::max((r + 1) * E / H, y0 + 1), E);
  double sum = 0.0;
  for (std::uint64_t y = y0; y < y1; ++y)
    for (std::uint64_t x = x0; x < x1; ++x) {
      const raster::Rgba16 p = in.raster->get(x, y);
      sum += in.weights[0] * in.table[p[0]] + in.weights[1] * in.table[p[1]] +
             in.weights[2] * in.table[p[2]];
    }
  const auto count = static_cast<double>((x1 - x0) * (y1 - y0));
  return lstar_of(static_cast<float>(sum / count));
}

float box_average(std::size_t n, const PlaneView& in) {
  const std::uint64_t PW = in.plane_width, PH = in.plane_height;
  const std::uint64_t col = n % in.width, row = n / in.width;
  const double fx = in.ox + static_cast<double>(col) * in.sx;
  const double fy = in.oy + static_cast<double>(row) * in.sy;
  const auto at = [&](std::uint64_t x, std::uint64_t y) { return in.plane[y * PW + x]; };
  // The box mean needs a step of at least one plane pixel both ways; if either axis is magnified,
  // both are interpolated.
  if (std::min(in.sx, in.sy) >= 1.0) {
    // The first pixel touched, held on the plane. The plane needs at least one pixel each way, or
    // `size - 1` wraps.
    const auto lo = [](double f, std::uint64_t size) {
      return std::min(static_cast<std::uint64_t>(std::floor(std::max(f, 0.0))), size - 1);
    };
    // One past the last pixel touched. A start of 2.5 with a step of 1.5 covers pixels 2 and 3,
    // each counted whole. A box off the plane repeats the nearest edge pixel, as the range keeps
    // at least one.
    const auto hi = [](double f, std::uint64_t size, std::uint64_t first) {
      const double e = std::min(std::ceil(f), static_cast<double>(size));
      return std::max(static_cast<std::uint64_t>(std::max(e, 0.0)), first + 1);
    };
    const std::uint64_t x0 = lo(fx, PW), y0 = lo(fy, PH);
    const std::uint64_t x1 = hi(fx + in.sx, PW, x0), y1 = hi(fy + in.sy, PH, y0);
    double sum = 0.0;
    for (std::uint64_t y = y0; y < y1; ++y)
      for (std::uint64_t x = x0; x < x1; ++x) sum += at(x, y);
    return static_cast<float>(sum / static_cast<double>((x1 - x0) * (y1 - y0)));
  }
  // Plane values sit at pixel centres, hence the half pixel taken off. With fx = 1 and sx = 0.5
  // the centre is 1.25, px is 0.75, and the result is a quarter of pixel 0 and three quarters of
  // pixel 1. Clamping repeats the border values outside.
  const double px = std::min(std::max(0.0, fx + in.sx / 2 - 0.5), static_cast<double>(PW - 1));
  const double py = std::min(std::max(0.0, fy + in.sy / 2 - 0.5), static_cast<double>(PH - 1));
  const auto x0 = static_cast<std::uint64_t>(px), y0 = static_cast<std::uint64_t>(py);
  const std::uint64_t x1 = std::min(x0 + 1, PW - 1), y1 = std::min(y0 + 1, PH - 1);
  const double tx = px - static_cast<double>(x0), ty = py - static_cast<double>(y0);
  return static_cast<float>((1 - ty) * ((1 - tx) * at(x0, y0) + tx * at(x1, y0)) +
                            ty * ((1 - tx) * at(x0, y1) + tx * at(x1, y1)));
}

std::uint64_t plane_key(const raster::Rgba16Raster& r, std::uint8_t space, std::uint8_t mode) {
  hash::SipHasher13 h;
  h.write_u64(r.width());
  h.write_u64(r.height());
  h.write_u8(space);
  h.write_u8(mode);
  // Only tile ids are read, not pixels, which keeps the check cheap. It depends on changed pixels
  // getting a new tile id.
  for (std::size_t s = 0; s < r.slot_count(); ++s) h.write_u64(r.tile_id(s));
  return h.finish();
}

bool update_plane(ZoneCache& cache, const raster::Rgba16Raster& r, std::uint8_t space,
                  std::uint8_t mode) {
  const std::uint64_t key = plane_key(r, space, mode);
  if (cache.planned && cache.plane_key == key) return false;
  const OverlaySize size = plane_size(r.width(), r.height());
  BoxSource src;
  src.width = size.width;
  src.height = size.height;
  src.raster = &r;
  const LinearCodes codes = linear_codes(space, mode);
  src.table = codes.table;
  src.weights = codes.weights;
  // An empty raster still gets a 1 x 1 plane of zero, because plane_size never returns a zero
  // side.
  cache.plane.assign(size.width * size.height, 0.0f);
  if (r.width() > 0 && r.height() > 0) {
    job::parallel_for(cache.plane.size(),
                      [&](std::size_t n) { cache.plane[n] = box_luminance(n, src); });
    // The map reads as areas of the print, not as the photo's grain.
    cache.plane = bw::smooth_lightness(cache.plane, size.width, size.height);
  }
  cache.plane_size = size;
  cache.plane_key = key;
  cache.planned = true;
  cache.viewed = false;  // the view shows the old plane
  return true;
}

// Takes the view by value and overwrites its plane fields from the cache, so the caller's plane
// settings are ignored.
bool update_view(ZoneCache& cache, PlaneView view, std::uint64_t height) {
  hash::SipHasher13 h;
  for (double v : {view.ox, view.oy, view.sx, view.sy})
    h.write_u64(std::bit_cast<std::uint64_t>(v));
  h.write_u64(view.width);
  h.write_u64(height);
  // The key covers the window only, not the plane's content; update_plane clears `viewed` to force
  // a rebuild after a new plane.
  const std::uint64_t key = h.finish();
  if (cache.viewed && cache.view_key == key) return false;
  view.plane = cache.plane;
  view.plane_width = cache.plane_size.width;
  view.plane_height = cache.plane_size.height;
  cache.view.assign(view.width * height, 0.0f);
  if (!cache.plane.empty())
    job::parallel_for(cache.view.size(),
                      [&](std::size_t n) { cache.view[n] = box_average(n, view); });
  cache.view_width = view.width;
  cache.view_height = height;
  cache.view_key = key;
  cache.viewed = true;
  return true;
}

// Reads the nearest cell of the smoothed plane without interpolation: x = 2050 in a document 4096
// wide with a 1024-wide plane gives u = 512.5, so column 512.
std::optional<float> plane_lightness(const ZoneCache& cache, std::uint64_t doc_width,
                                     std::uint64_t doc_height, float x, float y) {
  if (!cache.planned || cache.plane.empty()) return std::nullopt;
  const double u = x * static_cast<double>(cache.plane_size.width) /
                   static_cast<double>(std::max<std::uint64_t>(doc_width, 1));
  const double v = y * static_cast<double>(cache.plane_size.height) /
                   static_cast<double>(std::max<std::uint64_t>(doc_height, 1));
  if (!(u >= 0.0) || !(v >= 0.0) || u >= static_cast<double>(cache.plane_size.width) ||
      v >= static_cast<double>(cache.plane_size.height))
    return std::nullopt;
  return cache
      .plane[static_cast<std::size_t>(v) * cache.plane_size.width + static_cast<std::size_t>(u)];
}

OverlaySize screen_map_size(float width, float height, float pixels_per_point) {
  // At least one pixel a side, also for negative sizes, which keeps the division below away from
  // zero.
  const auto side = [](double v) {
    return std::max<std::uint64_t>(1, static_cast<std::uint64_t>(std::max(0.0, std::round(v))));
  };
  const std::uint64_t wp = side(static_cast<double>(width) * pixels_per_point);
  const std::uint64_t hp = side(static_cast<double>(height) * pixels_per_point);
  // The square root spreads the reduction over both sides: 2000 x 1600 is 3,200,000 cells, t is
  // about 0.707, and the map becomes 1414 x 1131.
  const double t =
      std::min(1.0, std::sqrt(1'600'000.0 / (static_cast<double>(wp) * static_cast<double>(hp))));
  OverlaySize out;
  out.width = side(static_cast<double>(wp) * t);
  out.height = side(static_cast<double>(hp) * t);
  out.scale = t;
  return out;
}

std::string meter_label(text::Lang lang, float lstar) {
  return fmt::format("{} · L* {:.0f}",
                     text::tr_fmt(lang, "raw.bw.zone", ZONE_LABELS[zone_of(lstar)]), lstar);
}

std::optional<std::string> zone_drag_label(text::Lang lang, const bw::Bw& now,
                                           const BwPhotoPress& press) {
  if (!press.valid) return std::nullopt;
  // The press position counts zones from 0 to 10, while the curve takes lightness from 0 to 100.
  const float z = press.position * 10.0f;
  // Both readings use the current record with only the zones swapped, so they differ by the drag
  // alone.
  const auto read_at = [&](const std::array<float, 11>& zones) {
    bw::Bw b = now;
    b.zones = zones;
    const auto pos = bw::zone_positions(b);
    std::array<film::CurvePoint, 11> curve;
    // The positions come as one flat array of x, y pairs.
    for (std::size_t i = 0; i < 11; ++i) curve[i] = {pos[2 * i], pos[2 * i + 1]};
    return film::curve_at(curve, z);
  };
  // The zone name follows the place's position before any zone moved it, so it does not change
  // during the drag.
  return fmt::format("{}  L* {:.0f} → {:.0f}",
                     text::tr_fmt(lang, "raw.bw.zone", ZONE_LABELS[zone_of(z)]),
                     read_at(press.zones), read_at(now.zones));
}

std::optional<std::string> mix_drag_label(text::Lang lang, const bw::Bw& b,
                                          const BwPhotoDrag& drag) {
  switch (drag.kind) {
    case BwDragKind::None:
      return std::nullopt;
    case BwDragKind::Pending:
      return fmt::format("{:.0f}°  {}", drag.hue, ui::fmt_signed(drag.start));
    case BwDragKind::Point:
      // The record can hold fewer points than when the drag began, so a stale index gives no
      // label.
      if (drag.index >= b.points.size()) return std::nullopt;
      return fmt::format("{:.0f}°  {}", b.points[drag.index][0],
                         ui::fmt_signed(b.points[drag.index][1]));
    case BwDragKind::Band:
      if (drag.index >= b.mix.size()) return std::nullopt;
      return fmt::format("{}  {}",
                         text::tr(lang, fmt::format("raw.band.{}", BAND_NAMES[drag.index])),
                         ui::fmt_signed(b.mix[drag.index]));
  }
  return std::nullopt;
}

const document::Layer* developed_raw_layer(const app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return nullptr;
  const document::Layer* l = app.active->doc.content.active_layer();
  // A non-null result guarantees that `raw` is set, which label_shown relies on when it reads the
  // shot.
  if (!l || !l->raw || l->raw->missing || !l->pixels()) return nullptr;
  return l;
}

bool label_shown(const app::App& app, std::uint64_t label_frame, std::uint64_t frame) {
  // A label written in frame 7 shows in frames 7 and 8 and is gone in 9.
  if (label_frame + 1 < frame) return false;
  const State& st = state(app);
  if (st.show_zones) return true;
  const document::Layer* l = developed_raw_layer(app);
  if (app.tool == app::Tool::Hand || !l) return false;
  return st.pick_zones || (st.pick_mix && !l->raw->shot.no_color);
}

std::array<ui::Color, 11> zone_greys() {
  std::array<ui::Color, 11> g;
  for (std::size_t z = 0; z < 11; ++z) {
    // Each zone is drawn at its own step of the scale, ten L* apart: zone 5 uses L* 50.
    const std::uint8_t v = zone_gray(10.0f * static_cast<float>(z));
    g[z] = {v, v, v, 255};
  }
  return g;
}

std::optional<std::size_t> highlighted_zone(const app::App& app, std::uint64_t frame) {
  auto& st = state(app);
  // The panel is asked first, so it wins while both hovers are current. The limit of 10 keeps the
  // index inside the eleven zones.
  if (st.hover_zone.valid && frame <= st.hover_zone.frame + 2)
    return std::min<std::size_t>(st.hover_zone.zone, 10);
  if (st.canvas_zone.valid && frame <= st.canvas_zone.frame + 2)
    return std::min<std::size_t>(st.canvas_zone.zone, 10);
  return std::nullopt;
}

std::vector<std::uint8_t> zone_colors(std::span<const float> lstar,
                                      std::optional<std::size_t> highlight) {
  const auto greys = zone_greys();
  std::vector<std::uint8_t> out(lstar.size() * 4);
  for (std::size_t i = 0; i < lstar.size(); ++i) {
    const std::size_t z = zone_of(lstar[i]);
    // An empty optional compares unequal to every zone, so without a highlight all pixels keep
    // their grey.
    const ui::Color c = highlight == z ? ui::ACCENT : greys[z];
    std::copy(c.begin(), c.end(), out.begin() + static_cast<std::ptrdiff_t>(4 * i));
  }
  return out;
}

// [SECTION] the drags on the photo

std::optional<BwPhotoDrag> start_mix_drag(const bw::Bw& b, float hue, float chroma, float press_y) {
  if (!(bw::reach_weight(b.reach, chroma) > 0.05f)) return std::nullopt;
  const auto points = bw::mix_points(b);
  // With no room for another free point, the press takes the nearest control however far away it
  // is.
  const bool full = b.points.size() >= MAX_FREE_POINTS;
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < points.size(); ++i) {
    const float d = hue_distance(points[i].hue, hue);
    // While there is room, only a control within 8 degrees is taken: one 7 degrees off is grabbed,
    // one 9 degrees off leaves the press to start a new point.
    if (!full && !(d <= 8.0f)) continue;
    if (!best || d < hue_distance(points[*best].hue, hue)) best = i;
  }
  BwPhotoDrag drag;
  drag.press_y = press_y;
  if (best) {
    const bw::MixPoint& p = points[*best];
    drag.kind = p.kind == bw::MixKind::Band ? BwDragKind::Band : BwDragKind::Point;
    drag.index = p.index;
    drag.hue = p.hue;
    drag.start = p.value;
    return drag;
  }
  if (full) return std::nullopt;
  drag.kind = BwDragKind::Pending;
  drag.hue = hue;
  // A new point starts on the existing curve. Rounding matches the whole amounts of mix_drag_to,
  // so its equality test can tell an unmoved pointer.
  drag.start = std::round(bw::mix_curve_value(points, hue));
  return drag;
}

bool mix_drag_to(bw::Bw& b, BwPhotoDrag& drag, float pointer_y) {
  // Measured from the press, not from the last position, so rounding does not build up and moving
  // back restores the start. Screen y grows downwards: start 10, pressed at 300, now at 276, gives
  // 10 + 24 / 2 = 22.
  const float amount = std::round(
      std::clamp(drag.start + (drag.press_y - pointer_y) / MIX_POINTS_PER_UNIT, -100.0f, 100.0f));
  switch (drag.kind) {
    case BwDragKind::None:
      return false;
    case BwDragKind::Band: {
      float& v = b.mix[std::min<std::size_t>(drag.index, 7)];
      if (v == amount) return false;
      v = amount;
      return true;
    }
    case BwDragKind::Point: {
      if (drag.index >= b.points.size()) return false;
      float& v = b.points[drag.index][1];
      if (v == amount) return false;
      v = amount;
      return true;
    }
    case BwDragKind::Pending:
      // A press without a change of amount adds nothing to the record.
      if (amount == drag.start || b.points.size() >= MAX_FREE_POINTS) return false;
      b.points.push_back({drag.hue, amount});
      // From here on the drag edits the point just added. Returning to the start amount sets its
      // value back but does not remove it.
      drag.kind = BwDragKind::Point;
      drag.index = b.points.size() - 1;
      return true;
  }
  return false;
}

// Assumes the zone curve does not fall. Where it is flat at `lstar`, the search settles on the
// lower end of the flat part, and values beyond the curve's range end up near 0 or 100.
float nominal_lightness(const bw::Bw& b, float lstar) {
  const auto pos = bw::zone_positions(b);
  std::array<film::CurvePoint, 11> curve;
  for (std::size_t i = 0; i < 11; ++i) curve[i] = {pos[2 * i], pos[2 * i + 1]};
  float lo = 0.0f, hi = 100.0f;
  // 32 halvings shrink the range of 100 to the limit of float precision, with a fixed cost and no
  // convergence test.
  for (int step = 0; step < 32; ++step) {
    const float mid = 0.5f * (lo + hi);
    if (film::curve_at(curve, mid) < lstar)
      lo = mid;
    else
      hi = mid;
  }
  return 0.5f * (lo + hi);
}

BwPhotoPress zone_press(const bw::Bw& b, float lstar, float press_y) {
  BwPhotoPress p;
  p.valid = true;
  p.zone = zone_of(lstar);
  p.position = nominal_lightness(b, lstar) / 10.0f;
  p.press_y = press_y;
  // The snapshot from which zone_drag_to recomputes each pointer position.
  p.zones = b.zones;
  return p;
}

bool zone_drag_to(bw::Bw& b, const BwPhotoPress& press, float pointer_y) {
  if (!press.valid) return false;
  const auto before = b.zones;
  const float u = press.position;
  // Stops at 9 so that zone k + 1 exists. Position 10 gives k = 9 and f = 1, which puts the whole
  // change on zone 10.
  const std::size_t k = static_cast<std::size_t>(std::clamp(std::floor(u), 0.0f, 9.0f));
  // Splits the change by nearness: at position 5.25, a drag of 40 points up gives d = 0.4, so zone
  // 5 rises by 0.3 and zone 6 by 0.1.
  const float f = std::clamp(u - static_cast<float>(k), 0.0f, 1.0f);
  const float d = (press.press_y - pointer_y) / ZONE_POINTS;
  // Goes back to the zones at the press before applying the full distance; otherwise each call
  // would add to the one before.
  b.zones = press.zones;
  const auto set = [&](std::size_t zone, float value) {
    // The limits are asked for with the record as it stands, so zone k + 1 is limited after zone k
    // has moved.
    const auto [low, high] = bw::zone_table(b, zone);
    // Stored in steps of 0.01. Unlike std::clamp, this order is defined even if low exceeds high,
    // and high then wins.
    b.zones[zone] = std::round(std::min(std::max(value, low), high) * 100.0f) / 100.0f;
  };
  set(k, press.zones[k] + (1.0f - f) * d);
  set(k + 1, press.zones[k + 1] + f * d);
  // Compared with the zones on entry, not at the press, so a call that changes nothing returns
  // false even in the middle of a drag.
  return b.zones != before;
}

}  // namespace bwui
