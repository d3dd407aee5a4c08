/*
 * Converts rasters between working spaces, tile by tile, through a LittleCMS transform or through
 * the colour module's fit. For the engine, make builds a context, two profiles and the transform
 * in that order and gives none if a step fails. engine_path makes one transform per call and lets
 * map_changed_tiles run the kernel, which widens a tile to floats, calls run and packs the result.
 * Copies of a SpaceTransform share the same handles, and the last one to go frees them.
 */
#include "raster_space.hpp"

#include <lcms2.h>

#include <array>
#include <vector>

#include "job.hpp"
#include "num.hpp"
#include "raster_map.hpp"

namespace raster {

// One context per transform: LittleCMS's default error handler is process-wide, so a refusal
// is kept quiet on our own context without touching anybody else's.
struct SpaceTransform::Handles {
  // Each handle stays null until its step in make succeeds, so the destructor can clean up after a
  // failure at any step.
  cmsContext ctx = nullptr;
  cmsHPROFILE src = nullptr;
  cmsHPROFILE dst = nullptr;
  cmsHTRANSFORM xf = nullptr;

  Handles() = default;
  // A copy would free the same handles twice.
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    // The context goes last, because the transform and the profiles were created in it.
    if (xf != nullptr) cmsDeleteTransform(xf);
    if (src != nullptr) cmsCloseProfile(src);
    if (dst != nullptr) cmsCloseProfile(dst);
    if (ctx != nullptr) cmsDeleteContext(ctx);
  }
};

namespace {

// Drops the message; the failure still reaches make as a null handle.
void quiet(cmsContext, cmsUInt32Number, const char*) {}

// A matrix-shaper profile with the space's own colorants (the columns of its D50 matrix) and
// transfer curve, so that the engine agrees with the colour module's matrices.
cmsHPROFILE space_profile(cmsContext ctx, color::WorkingSpace s) {
  const color::SpaceInfo& info = color::space_info(s);
  cmsCIExyYTRIPLE primaries;
  cmsCIExyY* const cols[3] = {&primaries.Red, &primaries.Green, &primaries.Blue};
  for (std::size_t c = 0; c < 3; ++c) {
    // The matrix is stored row by row, so column c sits at c, 3 + c and 6 + c. LittleCMS wants
    // chromaticity and luminance: a column (0.4, 0.2, 0.2) has sum 0.8 and becomes x = 0.5, y =
    // 0.25, Y = 0.2.
    const double X = info.to_xyz.m[c], Y = info.to_xyz.m[3 + c], Z = info.to_xyz.m[6 + c];
    const double sum = X + Y + Z;
    *cols[c] = {sum != 0.0 ? X / sum : 0.0, sum != 0.0 ? Y / sum : 0.0, Y};
  }
  cmsToneCurve* curve = nullptr;
  // Every curve kind other than Power gets the sRGB curve.
  if (info.curve_kind == mode::CurveKind::Power) {
    curve = cmsBuildGamma(ctx, info.gamma);
  } else {
    // Parametric type 4 takes gamma, a, b, c, d: (a v + b)^gamma from d upwards and c v below it,
    // the linear toe of sRGB.
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(ctx, 4, srgb);
  }
  if (curve == nullptr) return nullptr;
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  // The colorants are already relative to D50, so D50 is given as the white point and no further
  // adaptation shifts them.
  cmsHPROFILE p = cmsCreateRGBProfileTHR(ctx, cmsD50_xyY(), &primaries, curves);
  // The profile keeps its own copies of the curve, so this one has to be freed here, also when the
  // profile could not be made.
  cmsFreeToneCurve(curve);
  return p;
}

// Clamps the three colours; a NaN stays NaN.
float clamp_colour(float v) { return num::clamp_keep_nan(v, 0.0f, 1.0f); }

// These overloads let one kernel read both element types as floats.
float lane(float v) { return v; }
float lane(std::uint16_t v) { return num::widen16(v); }

template <class T>
std::optional<TileWriter<T>> engine_tile(const TileBuf<T>& tile, const SpaceTransform& t) {
  if (job::cancelled()) return std::nullopt;
  const auto in = tile.elems();
  // LittleCMS does not write the extra channel unless asked to copy alpha, so lane 3 of out stays
  // 0 and alpha is taken from the input below.
  std::vector<float> src(TILE_LEN * 4), out(TILE_LEN * 4, 0.0f);
  for (std::size_t i = 0; i < TILE_LEN; ++i)
    for (std::size_t c = 0; c < 4; ++c) src[4 * i + c] = lane(in[i][c]);
  t.run(src, out, TILE_LEN);
  auto w = TileWriter<T>::for_overwrite();
  auto o = w.elems();
  for (std::size_t i = 0; i < TILE_LEN; ++i) {
    if constexpr (std::is_same_v<T, Rgba16>) {
      o[i] = {num::quant16(out[4 * i]), num::quant16(out[4 * i + 1]), num::quant16(out[4 * i + 2]),
              num::quant16(src[4 * i + 3])};
    } else {
      o[i] = {clamp_colour(out[4 * i]), clamp_colour(out[4 * i + 1]), clamp_colour(out[4 * i + 2]), in[i][3]};
    }
  }
  return w;
}

template <class T>
Raster<T> engine_path(const Raster<T>& src, color::WorkingSpace from, color::WorkingSpace to) {
  const auto t = SpaceTransform::make(from, to);
  // Returning the source raster means a caller cannot tell a refusal from a conversion by the
  // result type.
  if (!t) return src;  // refused: the pixels stay as they are
  return map_changed_tiles(src, [&](const TileBuf<T>& tile) { return space_tile_kernel(tile, *t); });
}

}  // namespace

std::optional<SpaceTransform> SpaceTransform::make(color::WorkingSpace from, color::WorkingSpace to) {
  auto h = std::make_shared<Handles>();
  h->ctx = cmsCreateContext(nullptr, nullptr);
  if (h->ctx == nullptr) return std::nullopt;
  // Set before the profiles are built, so that their errors are silenced too.
  cmsSetLogErrorHandlerTHR(h->ctx, quiet);
  h->src = space_profile(h->ctx, from);
  h->dst = space_profile(h->ctx, to);
  if (h->src == nullptr || h->dst == nullptr) return std::nullopt;
  // No cache: workers share the transform.
  h->xf = cmsCreateTransformTHR(h->ctx, h->src, TYPE_RGBA_FLT, h->dst, TYPE_RGBA_FLT, INTENT_PERCEPTUAL,
                                cmsFLAGS_NOCACHE);
  if (h->xf == nullptr) return std::nullopt;
  return SpaceTransform(std::move(h));
}

void SpaceTransform::run(std::span<const float> in, std::span<float> out, std::size_t pixels) const {
  // Counts whole pixels by division, which cannot overflow as pixels * 4 could.
  if (in.size() / 4 < pixels || out.size() / 4 < pixels) fatal("transform buffer too short");
  cmsDoTransform(h_->xf, in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
}

std::optional<TileWriter<Rgba>> space_tile_kernel(const TileBuf<Rgba>& tile, const SpaceTransform& t) {
  return engine_tile(tile, t);
}
std::optional<TileWriter<Rgba16>> space_tile_kernel(const TileBuf<Rgba16>& tile, const SpaceTransform& t) {
  return engine_tile(tile, t);
}

std::optional<TileWriter<Rgba>> space_tile_kernel(const TileBuf<Rgba>& tile, const color::SpaceConversion& fit) {
  if (job::cancelled()) return std::nullopt;
  auto w = TileWriter<Rgba>::for_overwrite();
  const auto in = tile.elems();
  auto o = w.elems();
  for (std::size_t i = 0; i < TILE_LEN; ++i) o[i] = fit.apply(in[i]);
  return w;
}

RgbaRaster convert_space_rgba(const RgbaRaster& src, color::WorkingSpace from, color::WorkingSpace to, bool engine) {
  // Tested before either path, since even an identity conversion would build new tiles.
  if (from == to) return src;
  if (engine) return engine_path(src, from, to);
  const color::SpaceConversion fit = color::SpaceConversion::make(from, to);
  return map_changed_tiles(src, [&](const TileBuf<Rgba>& tile) { return space_tile_kernel(tile, fit); });
}

Rgba16Raster convert_space_rgba16(const Rgba16Raster& src, color::WorkingSpace from, color::WorkingSpace to) {
  if (from == to) return src;
  return engine_path(src, from, to);
}

}  // namespace raster
