#include "cmyk/mod.hpp"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cmyk/lut.hpp"
#include "job.hpp"
#include "num.hpp"

namespace cmyk {

namespace {

using color::WorkingSpace;

// One set of engine options for every transform: relative colorimetric (paper is the working
// space's white; the profile's three intents share one table anyway), no black-point
// compensation, no transform cache (it is per-transform mutable state, unsafe across threads).
constexpr cmsUInt32Number INTENT = INTENT_RELATIVE_COLORIMETRIC;
constexpr cmsUInt32Number FLAGS = cmsFLAGS_NOCACHE;

// Ink as fractions of full coverage. The engine's CMYK layouts count ink in percent; a
// four-channel float layout without a colour space reads and writes 0..1, which spares a
// scaling pass over every buffer in each direction.
constexpr cmsUInt32Number TYPE_INK_FLT = FLOAT_SH(1) | CHANNELS_SH(4) | BYTES_SH(4);

// Profiles and transforms are made under one lock: the parsed CMYK profile is read by every
// construction, and the engine's tag reads are not all guarded in older releases.
std::mutex& engine_lock() {
  static std::mutex m;
  return m;
}

// The engine's last complaint, kept for the message of a construction that fails. Written and
// read only under engine_lock.
std::string& engine_error() {
  static std::string text;
  return text;
}

// Our own engine context, so that its error reports come to us without touching the engine's
// global state that other modules may set.
cmsContext engine() {
  static const cmsContext ctx = [] {
    cmsContext c = cmsCreateContext(nullptr, nullptr);
    if (c)
      cmsSetLogErrorHandlerTHR(c, [](cmsContext, cmsUInt32Number, const char* text) {
        engine_error() = text ? text : "";
      });
    return c;
  }();
  return ctx;
}

[[noreturn]] void engine_failure(const char* what) {
  const std::string msg =
      engine_error().empty() ? std::string(what) : std::string(what) + ": " + engine_error();
  raster::fatal(msg.c_str());
}

std::size_t index_of(WorkingSpace s) {
  const auto i = static_cast<std::size_t>(s);
  if (i >= color::SPACE_COUNT) raster::fatal("working space out of range");
  return i;
}

// The engine's matrix-shaper profile of a working space, from its colorants (white at the
// connection space's) and the transfer curve that the rest of the program uses.
cmsHPROFILE rgb_profile(WorkingSpace s) {
  const color::SpaceInfo& info = color::space_info(s);
  cmsHPROFILE h = cmsCreateProfilePlaceholder(engine());
  if (!h) return nullptr;
  // Version 2: the engine forces black-point compensation on perceptual transforms with version
  // 4 profiles, and every intent must give the same result.
  cmsSetProfileVersion(h, 2.1);
  cmsSetDeviceClass(h, cmsSigDisplayClass);
  cmsSetColorSpace(h, cmsSigRgbData);
  cmsSetPCS(h, cmsSigXYZData);
  cmsSetHeaderRenderingIntent(h, INTENT_PERCEPTUAL);
  bool ok = cmsWriteTag(h, cmsSigMediaWhitePointTag, cmsD50_XYZ()) != 0;
  const std::array<cmsTagSignature, 3> colorants = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                                    cmsSigBlueColorantTag};
  const std::array<double, 9> m = lut::colorants(s);
  for (std::size_t c = 0; c < 3; ++c) {
    const cmsCIEXYZ xyz{m[c], m[3 + c], m[6 + c]};
    ok = ok && cmsWriteTag(h, colorants[c], &xyz) != 0;
  }
  cmsToneCurve* curve = nullptr;
  if (info.curve_kind == mode::CurveKind::Srgb) {
    const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(engine(), 4, p);
  } else {
    curve = cmsBuildGamma(engine(), info.gamma);
  }
  ok = ok && curve != nullptr;
  for (const auto tag : {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag})
    ok = ok && cmsWriteTag(h, tag, curve) != 0;
  if (curve) cmsFreeToneCurve(curve);
  if (!ok) {
    cmsCloseProfile(h);
    return nullptr;
  }
  return h;
}

}  // namespace

// Makes Transform values from engine handles.
struct Builder {
  static Transform make(cmsHTRANSFORM h, unsigned in, unsigned out) {
    Transform t;
    t.handle_ = std::shared_ptr<void>(h, [](void* p) { cmsDeleteTransform(p); });
    t.in_ = in;
    t.out_ = out;
    return t;
  }
  static Transform to_cmyk(cmsHTRANSFORM h, WorkingSpace space) {
    Transform t = make(h, 3, 4);
    t.to_ink_ = lut::ToInk::make(space);
    return t;
  }
  static Transform to_rgb(cmsHTRANSFORM h, WorkingSpace space) {
    Transform t = make(h, 4, 3);
    t.to_rgb_ = lut::ToRgb::make(space);
    return t;
  }
};

EngineProfile profile() {
  static cmsHPROFILE parsed = [] {
    std::lock_guard lock(engine_lock());
    cmsHPROFILE h = cmsOpenProfileFromMemTHR(engine(), PROFILE_BYTES.data(),
                                             static_cast<cmsUInt32Number>(PROFILE_BYTES.size()));
    if (!h) engine_failure("the bundled CMYK profile is valid");
    return h;
  }();
  return parsed;
}

std::expected<void, TransformError> Transform::run(std::span<const float> in,
                                                   std::span<float> out) const {
  if (!handle_ || in_ == 0 || out_ == 0)
    return std::unexpected(TransformError{"the transform is not built"});
  if (in.size() % in_ != 0 || out.size() % out_ != 0 || in.size() / in_ != out.size() / out_)
    return std::unexpected(TransformError{"input and output hold different pixel counts"});
  const std::size_t n = in.size() / in_;
  if (n == 0) return {};
  if (n > std::numeric_limits<cmsUInt32Number>::max())
    return std::unexpected(TransformError{"too many pixels for one engine call"});
  // The engine takes the pixels the direct evaluation leaves (out of range or NaN) one by one:
  // they are rare, and gathering them would cost a buffer per call.
  const auto one = [&](std::size_t p) {
    cmsDoTransform(handle_.get(), in.data() + in_ * p, out.data() + out_ * p, 1);
  };
  if (to_ink_) {
    for (std::size_t p = 0; p < n; ++p)
      if (!to_ink_->pixel(in.data() + 3 * p, out.data() + 4 * p)) one(p);
  } else if (to_rgb_) {
    for (std::size_t p = 0; p < n; ++p)
      if (!to_rgb_->pixel(in.data() + 4 * p, out.data() + 3 * p)) one(p);
  } else {
    cmsDoTransform(handle_.get(), in.data(), out.data(), static_cast<cmsUInt32Number>(n));
  }
  return {};
}

void init_transforms_once(WorkingSpace space) {
  (void)transforms(space);
}

const CmykTransforms& transforms(WorkingSpace space) {
  struct Slot {
    std::once_flag flag;
    CmykTransforms value;
  };
  static std::array<Slot, color::SPACE_COUNT> slots;
  Slot& slot = slots[index_of(space)];
  std::call_once(slot.flag, [&] {
    cmsHPROFILE ink = profile();
    std::lock_guard lock(engine_lock());
    cmsHPROFILE rgb = rgb_profile(space);
    if (!rgb) engine_failure("RGB → CMYK");
    cmsHTRANSFORM to_cmyk =
        cmsCreateTransformTHR(engine(), rgb, TYPE_RGB_FLT, ink, TYPE_INK_FLT, INTENT, FLAGS);
    if (!to_cmyk) engine_failure("RGB → CMYK");
    cmsHTRANSFORM to_rgb =
        cmsCreateTransformTHR(engine(), ink, TYPE_INK_FLT, rgb, TYPE_RGB_FLT, INTENT, FLAGS);
    if (!to_rgb) engine_failure("CMYK → RGB");
    cmsCloseProfile(rgb);
    slot.value.to_cmyk = Builder::to_cmyk(to_cmyk, space);
    slot.value.to_rgb = Builder::to_rgb(to_rgb, space);
  });
  return slot.value;
}

color::Rgb value_to_rgb(const color::Rgb& cmy, float k, WorkingSpace space) {
  const CmykTransforms& tf = transforms(space);
  const std::array<float, 4> ink = {1.0f - cmy[0], 1.0f - cmy[1], 1.0f - cmy[2], 1.0f - k};
  std::array<float, 3> rgb{};
  if (!tf.to_rgb.run(ink, rgb)) return {0.0f, 0.0f, 0.0f};
  return {std::clamp(rgb[0], 0.0f, 1.0f), std::clamp(rgb[1], 0.0f, 1.0f),
          std::clamp(rgb[2], 0.0f, 1.0f)};
}

std::span<const float> gpu_grid(WorkingSpace space) {
  struct Slot {
    std::once_flag flag;
    std::vector<float> value;
  };
  static std::array<Slot, color::SPACE_COUNT> slots;
  Slot& slot = slots[index_of(space)];
  std::call_once(slot.flag, [&] { slot.value = build_gpu_grid(space); });
  return slot.value;
}

std::vector<float> build_gpu_grid(WorkingSpace space) {
  init_transforms_once(space);
  constexpr std::size_t N = GRID_NODES;
  std::vector<float> grid(GRID_LEN);
  job::parallel_ranges(N * N * N * N, 289, [&](std::size_t b, std::size_t e) {
    for (std::size_t n = b; n < e; ++n) {
      const auto at = [](std::size_t i) { return static_cast<float>(i) / 16.0f; };
      const color::Rgb v = value_to_rgb({at(n % N), at(n / N % N), at(n / (N * N) % N)},
                                        at(n / (N * N * N) % N), space);
      std::copy(v.begin(), v.end(), grid.begin() + static_cast<std::ptrdiff_t>(3 * n));
    }
  });
  return grid;
}

color::Rgb grid_lookup(std::span<const float> grid, const std::array<float, 4>& stored) {
  if (grid.size() != GRID_LEN) raster::fatal("CMYK display grid of the wrong size");
  constexpr std::size_t N = GRID_NODES;
  std::array<std::size_t, 4> lo{};
  std::array<float, 4> t{};
  for (std::size_t c = 0; c < 4; ++c) {
    const float f = std::clamp(std::isnan(stored[c]) ? 0.0f : stored[c], 0.0f, 1.0f) * 16.0f;
    lo[c] = std::min<std::size_t>(static_cast<std::size_t>(f), N - 2);
    t[c] = f - static_cast<float>(lo[c]);
  }
  color::Rgb acc{};
  for (unsigned corner = 0; corner < 16; ++corner) {
    float w = 1.0f;
    std::size_t node = 0, stride = 1;
    for (std::size_t c = 0; c < 4; ++c) {
      const bool up = (corner >> c) & 1u;
      w *= up ? t[c] : 1.0f - t[c];
      node += (lo[c] + (up ? 1 : 0)) * stride;
      stride *= N;
    }
    for (std::size_t ch = 0; ch < 3; ++ch) acc[ch] += w * grid[3 * node + ch];
  }
  return {std::clamp(acc[0], 0.0f, 1.0f), std::clamp(acc[1], 0.0f, 1.0f),
          std::clamp(acc[2], 0.0f, 1.0f)};
}

namespace {

// Per element kind: how stored lanes read as floats and how results are written back.
template <class T>
struct Lanes;
template <>
struct Lanes<raster::Rgba> {
  static float read(float v) { return v; }
  static float write(float v) { return v; }
  static float alpha(float a) { return a; }
};
template <>
struct Lanes<raster::Rgba16> {
  static float read(std::uint16_t v) { return static_cast<float>(v) / 65535.0f; }
  // trunc(min(65535, max(0, v * 65535 + 0.5))), NaN to 0.
  static std::uint16_t write(float v) {
    const float s = std::clamp(v, 0.0f, 1.0f) * 65535.0f + 0.5f;
    return s >= 0.0f ? static_cast<std::uint16_t>(std::min(65535.0f, s)) : 0;
  }
  static std::uint16_t alpha(std::uint16_t a) {
    return write(std::min(1.0f, static_cast<float>(a) / 65535.0f));
  }
};

template <class T>
std::vector<raster::TileWriter<T>> convert_tiles(std::span<const std::size_t> slots,
                                                 const raster::Raster<T>& colour,
                                                 const raster::Raster<T>* k_plane,
                                                 const CmykTransforms& tf) {
  using L = Lanes<T>;
  std::vector<raster::TileWriter<T>> out;
  out.reserve(slots.size());
  // Kept per thread: fresh buffers of this size come back from the kernel as new pages.
  thread_local std::vector<float> src, rgb;
  src.resize(raster::TILE_LEN * 4);
  rgb.resize(raster::TILE_LEN * 3);
  for (const std::size_t slot : slots) {
    const auto c = colour.tile(slot).elems();
    for (std::size_t p = 0; p < raster::TILE_LEN; ++p) {
      src[4 * p] = 1.0f - L::read(c[p][0]);
      src[4 * p + 1] = 1.0f - L::read(c[p][1]);
      src[4 * p + 2] = 1.0f - L::read(c[p][2]);
      src[4 * p + 3] = 0.0f;
    }
    if (k_plane) {
      const auto k = k_plane->tile(slot).elems();
      for (std::size_t p = 0; p < raster::TILE_LEN; ++p) src[4 * p + 3] = 1.0f - L::read(k[p][0]);
    }
    std::fill(rgb.begin(), rgb.end(), 0.0f);
    // An engine error leaves the zeros: those pixels show black, alpha unchanged.
    (void)tf.to_rgb.run(src, rgb);
    auto w = raster::TileWriter<T>::for_overwrite();
    auto e = w.elems();
    for (std::size_t p = 0; p < raster::TILE_LEN; ++p)
      e[p] = {L::write(std::clamp(rgb[3 * p], 0.0f, 1.0f)),
              L::write(std::clamp(rgb[3 * p + 1], 0.0f, 1.0f)),
              L::write(std::clamp(rgb[3 * p + 2], 0.0f, 1.0f)), L::alpha(c[p][3])};
    out.push_back(std::move(w));
  }
  return out;
}

template <class T>
raster::Raster<T> image_to_rgb_of(const raster::Raster<T>& colour, const raster::Raster<T>* k_plane,
                                  WorkingSpace space) {
  if (k_plane && (k_plane->width() != colour.width() || k_plane->height() != colour.height()))
    k_plane = nullptr;
  const CmykTransforms& tf = transforms(space);

  // Distinct (colour tile, K tile) pairs in slot order; identity 0 stands for "no K tile",
  // which no real tile has (serials start above 0).
  const std::size_t slots = colour.slot_count();
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::size_t> number;
  std::vector<std::size_t> first_slot, slot_number(slots);
  for (std::size_t s = 0; s < slots; ++s) {
    const std::pair key{colour.tile_id(s), k_plane ? k_plane->tile_id(s) : 0};
    const auto [it, fresh] = number.try_emplace(key, first_slot.size());
    if (fresh) first_slot.push_back(s);
    slot_number[s] = it->second;
  }

  std::vector<std::optional<raster::TileWriter<T>>> tiles(first_slot.size());
  job::parallel_for(first_slot.size(), [&](std::size_t i) {
    const std::size_t one[1] = {first_slot[i]};
    tiles[i].emplace(std::move(convert_tiles<T>(one, colour, k_plane, tf).front()));
  });

  auto out = raster::Raster<T>::make(colour.width(), colour.height(), T{}).value();
  std::vector<bool> placed(first_slot.size(), false);
  for (std::size_t s = 0; s < slots; ++s) {
    const std::size_t n = slot_number[s];
    if (!placed[n]) {
      out.set_tile(s, std::move(*tiles[n]));
      placed[n] = true;
    } else {
      out.set_tile_handle(s, out.tile_handle(first_slot[n]));
    }
  }
  // Paper white and full black come out of many distinct source tiles: one tile each.
  out.share_uniform_tiles();
  return out;
}

template <class T>
std::vector<raster::Tile<T>> to_rgb_tiles_of(std::span<const std::size_t> slots,
                                             const raster::Raster<T>& colour,
                                             const raster::Raster<T>* k_plane,
                                             const CmykTransforms& tf) {
  if (k_plane && (k_plane->width() != colour.width() || k_plane->height() != colour.height()))
    raster::fatal("CMYK colour and K planes of different sizes");
  auto writers = convert_tiles<T>(slots, colour, k_plane, tf);
  // Hand the new buffers out as shared read-only tiles through a one-tile raster.
  std::vector<raster::Tile<T>> out;
  out.reserve(writers.size());
  for (auto& w : writers) {
    auto holder = raster::Raster<T>::make(1, 1, T{}).value();
    holder.set_tile(0, std::move(w));
    out.push_back(holder.tile_handle(0));
  }
  return out;
}

}  // namespace

std::vector<raster::Tile<raster::Rgba>> to_rgb_tiles(std::span<const std::size_t> slots,
                                                     const raster::RgbaRaster& colour,
                                                     const raster::RgbaRaster* k_plane,
                                                     const CmykTransforms& tf) {
  return to_rgb_tiles_of(slots, colour, k_plane, tf);
}

std::vector<raster::Tile<raster::Rgba16>> to_rgb_tiles16(std::span<const std::size_t> slots,
                                                         const raster::Rgba16Raster& colour,
                                                         const raster::Rgba16Raster* k_plane,
                                                         const CmykTransforms& tf) {
  return to_rgb_tiles_of(slots, colour, k_plane, tf);
}

raster::RgbaRaster image_to_rgb(const raster::RgbaRaster& colour, const raster::RgbaRaster* k_plane,
                                WorkingSpace space) {
  return image_to_rgb_of(colour, k_plane, space);
}

raster::Rgba16Raster image_to_rgb16(const raster::Rgba16Raster& colour,
                                    const raster::Rgba16Raster* k_plane, WorkingSpace space) {
  return image_to_rgb_of(colour, k_plane, space);
}

}  // namespace cmyk
