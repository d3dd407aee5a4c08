#include "raster/pack.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <type_traits>

#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/fit.hpp"
#include "raster/map.hpp"
#include "raster/rows.hpp"

// The display row kernel: one row of a working-space raster as dithered 8-bit sRGB.
namespace color {

namespace {

// Clamp to 0..1 with a NaN giving 0, written so that it compiles to max/min without branches
// (the display loop runs it six times a pixel on unpredictable values).
float clamp01_nan0(float v) {
  const float c = v > 0.0f ? v : 0.0f;
  return c < 1.0f ? c : 1.0f;
}

// 16-bit step of a value: trunc(clamp(v, 0, 1) * 65535 + 0.5); a NaN reads step 0. The same
// value as num::quant16, without its branches.
std::size_t step16(float v) {
  return static_cast<std::size_t>(clamp01_nan0(v) * 65535.0f + 0.5f);
}

float widen_lane(float v) {
  return v;
}
float widen_lane(std::uint16_t v) {
  return num::widen16(v);
}

constexpr std::uint8_t WARNING_GREY = 128;

template <class T>
void srgb8_rows(std::span<std::uint8_t> out, std::uint64_t y0, std::uint64_t y1,
                const raster::Raster<T>& src, const DisplayArgs& args) {
  const std::uint64_t w = src.width();
  if (y1 > src.height() || y0 > y1 || (w != 0 && out.size() / 4 / w < y1 - y0))
    raster::fatal("display rows out of bounds");
  if (args.convert && (args.table == nullptr || args.enc == nullptr))
    raster::fatal("display tables missing");
  // Rows are copied out of the tiles first so the inner loop reads contiguous memory.
  thread_local std::vector<T> row;
  row.resize(w);
  // A converted row goes in two passes. The first takes each pixel's colour through the decode
  // table and the matrix; the converted colour depends only on the three 16-bit steps, so a run
  // of equal steps (flat areas, uniform tiles) takes one colour for the fit. The row's colours
  // are then fitted together (GamutFit::apply_many, the same bits as one at a time: the vivid
  // ones search eight side by side) and encoded, and the second pass puts them with the dither.
  thread_local std::vector<Rgb> fits;
  thread_local std::vector<std::uint32_t> which;  // a pixel's colour in `fits`
  constexpr std::uint32_t GREYED = ~std::uint32_t{0};
  which.resize(args.convert ? w : 0);
  // A converted 16-bit RGB value's step is the value itself (v / 65535 steps back to v, for
  // every v), so its table entries are read without widening it.
  const bool direct = std::is_same_v<T, raster::Rgba16> && args.convert &&
                      args.mode != ColorMode::Gray && args.mode != ColorMode::Lab;
  struct Last {
    std::uint64_t key = ~std::uint64_t{0};
    Rgb srgb{};
    bool outside = false;
    std::uint32_t fit = GREYED;  // its colour in `fits`, once a pixel took it
  };
  for (std::uint64_t y = y0; y < y1; ++y) {
    raster::row_chunk_copy(src, y, std::span<T>(row));
    std::uint8_t* o = out.data() + (y - y0) * w * 4;
    fits.clear();
    Last last;
    for (std::uint64_t x = 0; x < w; ++x, o += 4) {
      const float a = widen_lane(row[x][3]);
      o[3] = num::quant8(a);
      std::size_t sr = 0, sg = 0, sb = 0;
      if constexpr (std::is_same_v<T, raster::Rgba16>) {
        if (direct) {
          sr = row[x][0], sg = row[x][1], sb = row[x][2];
        }
      }
      if (!direct) {
        float r = widen_lane(row[x][0]), g = widen_lane(row[x][1]), b = widen_lane(row[x][2]);
        if (args.mode == ColorMode::Gray || args.mode == ColorMode::Lab) {
          const Rgb c = mode::to_rgb({r, g, b}, args.mode, args.space);
          r = c[0], g = c[1], b = c[2];
        }
        if (!args.convert) {
          const float t = dither_offset(x, y);
          for (int c = 0; c < 3; ++c) {
            const float v = c == 0 ? r : (c == 1 ? g : b);
            // In 0 .. 255 by construction, so the conversion is defined.
            o[c] = static_cast<std::uint8_t>(std::min(clamp01_nan0(v) * 255.0f + t, 255.0f));
          }
          continue;
        }
        sr = step16(r), sg = step16(g), sb = step16(b);
      }
      const std::uint64_t key = (std::uint64_t{sr} << 32) | (std::uint64_t{sg} << 16) | sb;
      if (key != last.key) {
        const Table16& dec = args.table->dec;
        last.key = key;
        last.srgb = args.table->to_srgb.apply({dec[sr], dec[sg], dec[sb]});
        const Rgb& c = last.srgb;
        last.outside = c[0] < -0.002f || c[0] > 1.002f || c[1] < -0.002f || c[1] > 1.002f ||
                       c[2] < -0.002f || c[2] > 1.002f;
        last.fit = GREYED;
      }
      if (last.outside && args.gamut_warning && a > 0.0f) {
        o[0] = o[1] = o[2] = WARNING_GREY;
        which[x] = GREYED;
        continue;
      }
      if (last.fit == GREYED) {
        last.fit = static_cast<std::uint32_t>(fits.size());
        fits.push_back(last.srgb);
      }
      which[x] = last.fit;
    }
    if (!args.convert) continue;
    args.table->fit.apply_many(fits);
    const Table16& enc = *args.enc;
    for (Rgb& f : fits) f = {enc[step16(f[0])], enc[step16(f[1])], enc[step16(f[2])]};
    o = out.data() + (y - y0) * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, o += 4) {
      if (which[x] == GREYED) continue;
      const Rgb& e = fits[which[x]];
      const float t = dither_offset(x, y);
      for (int c = 0; c < 3; ++c) o[c] = static_cast<std::uint8_t>(std::min(e[c] + t, 255.0f));
    }
  }
}

}  // namespace

void to_srgb8_rows(std::span<std::uint8_t> out, std::uint64_t y0, std::uint64_t y1,
                   const raster::RgbaRaster& src, const DisplayArgs& args) {
  srgb8_rows(out, y0, y1, src, args);
}

void to_srgb8_rows_channels(std::span<std::uint8_t> out, std::uint64_t y0, std::uint64_t y1,
                            const raster::Rgba16Raster& src, const DisplayArgs& args) {
  srgb8_rows(out, y0, y1, src, args);
}

}  // namespace color

namespace raster {

std::expected<std::size_t, Error> byte_image_len(std::uint64_t width, std::uint64_t height) {
  std::uint64_t row = 0, len = 0;
  if (__builtin_mul_overflow(width, std::uint64_t{4}, &row) ||
      __builtin_mul_overflow(row, height, &len) || len > static_cast<std::uint64_t>(PTRDIFF_MAX))
    return std::unexpected(Error{"byte image of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " is too large (capacity overflow)"});
  return static_cast<std::size_t>(len);
}

std::expected<ByteImage, Error> new_byte_image(std::uint64_t width, std::uint64_t height) {
  const auto len = byte_image_len(width, height);
  if (!len) return std::unexpected(len.error());
  ByteImage img{width, height, {}};
  try {
    img.bytes.assign(*len, 0);
  } catch (const std::bad_alloc&) {
    return std::unexpected(Error{"byte image of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " does not fit in memory"});
  } catch (const std::length_error&) {
    return std::unexpected(Error{"byte image of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " is too large (capacity overflow)"});
  }
  return img;
}

namespace {

float unit_value(float v) {
  return v;
}
float unit_value(std::uint16_t v) {
  return num::widen16(v);
}

template <class T>
void masked_rows(std::span<std::uint8_t> out, const RowContext<T>& ctx) {
  const Raster<T>& src = ctx.raster;
  const std::uint64_t w = src.width(), h = src.height();
  if (w == 0 || h == 0) return;
  if (out.size() / 4 / w < h) fatal("byte image smaller than its raster");
  if (ctx.mask != nullptr) {
    // The mask's tile grid must cover every paired position.
    const std::uint64_t gw = ctx.mask->tiles_x() * TILE, gh = ctx.mask->tiles_y() * TILE;
    if (ctx.ox > gw || w > gw - ctx.ox || ctx.oy > gh || h > gh - ctx.oy)
      fatal("mask position out of bounds");
  }
  job::parallel_for(h, [&](std::size_t y) {
    thread_local std::vector<T> row;
    row.resize(w);
    row_chunk_copy(src, y, std::span<T>(row));
    std::uint8_t* o = out.data() + y * w * 4;
    for (std::uint64_t x = 0; x < w; ++x, o += 4) {
      const float m =
          ctx.mask != nullptr ? num::widen16(ctx.mask->get(x + ctx.ox, y + ctx.oy)) : 1.0f;
      o[0] = num::quant8(unit_value(row[x][0]));
      o[1] = num::quant8(unit_value(row[x][1]));
      o[2] = num::quant8(unit_value(row[x][2]));
      o[3] = num::quant8(unit_value(row[x][3]) * m);
    }
  });
}

}  // namespace

void rgba_to_rgba8_rows(std::span<std::uint8_t> out, const RowContext<Rgba>& ctx) {
  masked_rows(out, ctx);
}
void rgba16_to_rgba8_rows(std::span<std::uint8_t> out, const RowContext<Rgba16>& ctx) {
  masked_rows(out, ctx);
}

std::expected<ByteImage, Error> export_rows(const RgbaRaster& src) {
  auto img = new_byte_image(src.width(), src.height());
  if (!img) return img;
  masked_rows(std::span<std::uint8_t>(img->bytes), RowContext<Rgba>{src});
  return img;
}

namespace {

template <class T>
std::expected<ByteImage, Error> display_rows(const Raster<T>& rgb, color::ColorMode mode,
                                             color::WorkingSpace space, bool gamut_warning) {
  auto img = new_byte_image(rgb.width(), rgb.height());
  if (!img || rgb.width() == 0 || rgb.height() == 0) return img;
  // Built once, before the rows start.
  const color::DisplayArgs args{space != color::WorkingSpace::Srgb,
                                &color::display_tables(space),
                                &color::encode_table(),
                                gamut_warning,
                                mode,
                                space};
  const std::uint64_t row_len = rgb.width() * 4;
  std::uint8_t* base = img->bytes.data();
  job::parallel_for(rgb.height(), [&](std::size_t y) {
    const std::span<std::uint8_t> out(base + y * row_len, row_len);
    if constexpr (std::is_same_v<T, Rgba>)
      color::to_srgb8_rows(out, y, y + 1, rgb, args);
    else
      color::to_srgb8_rows_channels(out, y, y + 1, rgb, args);
  });
  return img;
}

}  // namespace

std::expected<ByteImage, Error> display_rgba8(const RgbaRaster& rgb, color::ColorMode mode,
                                              color::WorkingSpace space, bool gamut_warning) {
  return display_rows(rgb, mode, space, gamut_warning);
}

std::expected<ByteImage, Error> display_rgba8(const Rgba16Raster& rgb, color::ColorMode mode,
                                              color::WorkingSpace space, bool gamut_warning) {
  return display_rows(rgb, mode, space, gamut_warning);
}

RgbaRaster rgba16_to_rgba(const Rgba16Raster& src) {
  const DistinctSlots ds = number_distinct(src);
  auto built = job::parallel_map(ds.first_slot.size(), [&](std::size_t d) {
    auto w = TileWriter<Rgba>::for_overwrite();
    const auto in = src.tile(ds.first_slot[d]).elems();
    auto o = w.elems();
    for (std::size_t k = 0; k < TILE_LEN; ++k) o[k] = widen(in[k]);
    return std::optional<TileWriter<Rgba>>(std::move(w));
  });
  RgbaRaster out = new_rgba(src.width(), src.height(), {0, 0, 0, 0});
  install_shared(out, ds, built);
  return out;
}

CanvasFit canvas_fit(std::uint64_t w, std::uint64_t h, std::uint64_t canvas_w,
                     std::uint64_t canvas_h) {
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float sx = static_cast<float>(canvas_w) / fw, sy = static_cast<float>(canvas_h) / fh;
  float s = sx < sy ? sx : sy;
  if (std::isnan(s)) s = sx;
  if (!(s < 1.0f)) s = 1.0f;
  CanvasFit fit{s, w, h, 0, 0};
  if (s < 1.0f) {
    fit.width =
        std::max<std::uint64_t>(1, num::sat_cast<std::uint64_t>(num::round_half_away(fw * s)));
    fit.height =
        std::max<std::uint64_t>(1, num::sat_cast<std::uint64_t>(num::round_half_away(fh * s)));
  }
  // Offsets are signed: a fitted image never exceeds the canvas, but sizes are clamped so the
  // difference cannot overflow.
  const auto cw = static_cast<std::int64_t>(std::min<std::uint64_t>(canvas_w, INT64_MAX / 2));
  const auto ch = static_cast<std::int64_t>(std::min<std::uint64_t>(canvas_h, INT64_MAX / 2));
  const auto fw2 = static_cast<std::int64_t>(std::min<std::uint64_t>(fit.width, INT64_MAX / 2));
  const auto fh2 = static_cast<std::int64_t>(std::min<std::uint64_t>(fit.height, INT64_MAX / 2));
  fit.ox = (cw - fw2) / 2;
  fit.oy = (ch - fh2) / 2;
  return fit;
}

Rgba16Raster fit_to_canvas_rgba16(const Rgba16Raster& src, std::uint64_t canvas_w,
                                  std::uint64_t canvas_h, const Resize16& resize) {
  const CanvasFit fit = canvas_fit(src.width(), src.height(), canvas_w, canvas_h);
  const bool resized = fit.width != src.width() || fit.height != src.height();
  const Rgba16Raster fitted = resized ? resize(src, fit.width, fit.height) : src;
  if (fitted.width() != fit.width || fitted.height() != fit.height)
    fatal("resampler returned the wrong size");

  // Centred with offsets (W - w') / 2 and (H - h') / 2, the rest transparent black.
  return centered(fitted, canvas_w, canvas_h, Rgba16{0, 0, 0, 0});
}

}  // namespace raster
