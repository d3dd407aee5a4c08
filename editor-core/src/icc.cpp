#include "icc.hpp"

#include <lcms2.h>

#include <algorithm>
#include <bit>
#include <cmath>

#include "num.hpp"

namespace icc {

// Each profile and transform has its own engine context: LittleCMS's default error handler is
// process-wide, and a refused user profile must stay quiet without touching anybody else's.
struct Profile::Handles {
  cmsContext ctx = nullptr;
  cmsHPROFILE p = nullptr;
  bool built = false;  // made here rather than read from a file

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    if (p != nullptr) cmsCloseProfile(p);
    if (ctx != nullptr) cmsDeleteContext(ctx);
  }
};

// Named rather than anonymous: Transform::Handles holds a Shaper.
namespace shaper_path {

// ---- The matrix-shaper path -------------------------------------------------------------------
//
// A curve is read from a table of knots at 256 per octave of magnitude (the top eight mantissa
// bits of a float), so the spacing follows the value: a power curve's steep start near zero gets
// as fine a grid as its flat end, which a table even in the value could not give at any size.
// The index and the weight come straight from the float's bits.

constexpr int OCTAVE_LO = -40;       // smallest magnitude in the table: 2^-40
constexpr int OCTAVE_HI = 2;         // the table ends at 2^2
constexpr unsigned STEP_SHIFT = 15;  // 23 mantissa bits less the 8 that index an octave
constexpr std::uint32_t STEP_MASK = (1u << STEP_SHIFT) - 1;
constexpr std::uint32_t LO_BITS = static_cast<std::uint32_t>(127 + OCTAVE_LO) << 23;
constexpr std::uint32_t SPAN_BITS = static_cast<std::uint32_t>(OCTAVE_HI - OCTAVE_LO) << 23;
constexpr std::size_t KNOTS = (SPAN_BITS >> STEP_SHIFT) + 1;
constexpr float STEP_WEIGHT = 1.0f / static_cast<float>(1u << STEP_SHIFT);

struct CurveFree {
  void operator()(cmsToneCurve* c) const { cmsFreeToneCurve(c); }
};
using OwnedCurve = std::unique_ptr<cmsToneCurve, CurveFree>;

// Out of line and marked cold so that the per-pixel loops keep only the table read inline.
[[gnu::noinline, gnu::cold]] float engine_curve(const cmsToneCurve* c, float v) {
  return cmsEvalToneCurveFloat(c, v);
}

// One of the engine's curves as the fast path reads it. The curve itself stays with its profile
// (or with `owned` for an inverse made here) and answers whatever the table does not cover.
//
// A parametric curve the engine evaluates by its formula: it is sampled at the knots above. A
// curve without a parametric type is a table of 16-bit values (a 'curv' tag, or the engine's
// inverse of one), which the engine reads at the 16-bit input nearest to the value and gives
// back as a 16-bit fraction; such a curve is sampled at all 65,536 inputs and read the same way.
class CurveTable {
 public:
  CurveTable(const cmsToneCurve* curve, OwnedCurve owned)
      : curve_(curve),
        owned_(std::move(owned)),
        sampled_(cmsGetToneCurveParametricType(curve) == 0) {
    if (sampled_) {
      knots_.resize(SAMPLES);
      for (std::size_t i = 0; i < SAMPLES; ++i)
        knots_[i] = cmsEvalToneCurveFloat(curve_, static_cast<float>(i) / 65535.0f);
      return;
    }
    knots_.resize(2 * KNOTS);
    for (std::size_t k = 0; k < KNOTS; ++k) {
      const float x = std::bit_cast<float>(LO_BITS + static_cast<std::uint32_t>(k << STEP_SHIFT));
      knots_[k] = cmsEvalToneCurveFloat(curve_, x);
      knots_[KNOTS + k] = cmsEvalToneCurveFloat(curve_, -x);
    }
    zero_ = cmsEvalToneCurveFloat(curve_, 0.0f);
  }

  float operator()(float v) const {
    if (sampled_) [[unlikely]]
      return sampled(v);
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(v);
    const std::uint32_t off = (bits & 0x7FFFFFFFu) - LO_BITS;
    if (off < SPAN_BITS) [[likely]] {
      const float* t = knots_.data() + (bits >> 31) * KNOTS + (off >> STEP_SHIFT);
      const float w = static_cast<float>(off & STEP_MASK) * STEP_WEIGHT;
      return t[0] + w * (t[1] - t[0]);
    }
    if (bits == 0) return zero_;
    return engine_curve(curve_, v);
  }

 private:
  static constexpr std::size_t SAMPLES = 65536;

  float sampled(float v) const {
    if (std::isnan(v)) return engine_curve(curve_, v);
    const double d = static_cast<double>(v) * 65535.0 + 0.5;
    if (d <= 0.0) return knots_[0];
    if (d >= 65535.0) return knots_[SAMPLES - 1];
    return knots_[static_cast<std::size_t>(d)];
  }

  const cmsToneCurve* curve_;
  OwnedCurve owned_;
  bool sampled_;
  std::vector<float> knots_;  // parametric: KNOTS positive knots, then their negatives
  float zero_ = 0.0f;
};

// Two curves the engine evaluates alike: one object, or parametric of one type and parameters.
bool same_curve(const cmsToneCurve* a, const cmsToneCurve* b) {
  if (a == b) return true;
  const cmsInt32Number type = cmsGetToneCurveParametricType(a);
  if (type == 0 || type != cmsGetToneCurveParametricType(b)) return false;
  const cmsFloat64Number* pa = cmsGetToneCurveParams(a);
  const cmsFloat64Number* pb = cmsGetToneCurveParams(b);
  return pa != nullptr && pb != nullptr && std::equal(pa, pa + 10, pb);
}

// Per-channel tables (channels with the same curve share one) and the joined matrix by rows.
struct Shaper {
  std::vector<std::unique_ptr<const CurveTable>> tables;
  std::array<const CurveTable*, 3> decode{}, encode{};
  std::array<float, 9> m{};

  // Runs `pixels` pixels: load(i) gives channel values r, g, b; store(i, r, g, b) takes the
  // converted ones.
  template <class Load, class Store>
  void run(std::size_t pixels, const Load& load, const Store& store) const {
    const CurveTable &d0 = *decode[0], &d1 = *decode[1], &d2 = *decode[2];
    const CurveTable &e0 = *encode[0], &e1 = *encode[1], &e2 = *encode[2];
    for (std::size_t i = 0; i < pixels; ++i) {
      const auto [r, g, b] = load(i);
      const float lr = d0(r), lg = d1(g), lb = d2(b);
      store(i, e0(m[0] * lr + m[1] * lg + m[2] * lb), e1(m[3] * lr + m[4] * lg + m[5] * lb),
            e2(m[6] * lr + m[7] * lg + m[8] * lb));
    }
  }
};

}  // namespace shaper_path

using shaper_path::Shaper;

struct Transform::Handles {
  cmsContext ctx = nullptr;
  cmsHTRANSFORM xf = nullptr;
  // The fast path reads its profiles' curves, so it keeps the profiles alive, and goes first
  // when the transform ends: its inverse curves live in the profiles' engine contexts.
  std::optional<Profile> from, to;
  std::unique_ptr<const Shaper> shaper;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
    shaper.reset();
    if (xf != nullptr) cmsDeleteTransform(xf);
    if (ctx != nullptr) cmsDeleteContext(ctx);
  }
};

namespace {

void quiet(cmsContext, cmsUInt32Number, const char*) {}

std::shared_ptr<Profile::Handles> new_handles() {
  auto h = std::make_shared<Profile::Handles>();
  h->ctx = cmsCreateContext(nullptr, nullptr);
  if (h->ctx != nullptr) cmsSetLogErrorHandlerTHR(h->ctx, quiet);
  return h;
}

const char* description(color::WorkingSpace s) {
  switch (s) {
    case color::WorkingSpace::AdobeRgb:
      return "Adobe RGB 1998";
    case color::WorkingSpace::ProPhoto:
      return "ProPhoto RGB";
    case color::WorkingSpace::DisplayP3:
      return "Display P3";
    case color::WorkingSpace::Srgb:
      break;
  }
  return "sRGB IEC61966-2.1";
}

bool write_text(cmsContext ctx, cmsHPROFILE p, cmsTagSignature sig, const char* text) {
  cmsMLU* mlu = cmsMLUalloc(ctx, 1);
  if (mlu == nullptr) return false;
  const bool ok = cmsMLUsetASCII(mlu, "en", "US", text) && cmsWriteTag(p, sig, mlu);
  cmsMLUfree(mlu);
  return ok;
}

// Description and copyright in English, ICC version 4.
bool label(cmsContext ctx, cmsHPROFILE p, const char* desc) {
  cmsSetProfileVersion(p, 4.3);
  return write_text(ctx, p, cmsSigProfileDescriptionTag, desc) &&
         write_text(ctx, p, cmsSigCopyrightTag, "Public Domain");
}

// A matrix-shaper profile with the space's own colorants (the columns of its D50 matrix) and
// transfer curve, so that the engine agrees with the colour module's matrices.
cmsHPROFILE space_profile(cmsContext ctx, color::WorkingSpace s) {
  const color::SpaceInfo& info = color::space_info(s);
  cmsCIExyYTRIPLE primaries;
  cmsCIExyY* const cols[3] = {&primaries.Red, &primaries.Green, &primaries.Blue};
  for (std::size_t c = 0; c < 3; ++c) {
    const double X = info.to_xyz.m[c], Y = info.to_xyz.m[3 + c], Z = info.to_xyz.m[6 + c];
    const double sum = X + Y + Z;
    *cols[c] = {sum != 0.0 ? X / sum : 0.0, sum != 0.0 ? Y / sum : 0.0, Y};
  }
  cmsToneCurve* curve = nullptr;
  if (info.curve_kind == mode::CurveKind::Power) {
    curve = cmsBuildGamma(ctx, info.gamma);
  } else {
    const cmsFloat64Number srgb[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
    curve = cmsBuildParametricToneCurve(ctx, 4, srgb);
  }
  if (curve == nullptr) return nullptr;
  cmsToneCurve* const curves[3] = {curve, curve, curve};
  cmsHPROFILE p = cmsCreateRGBProfileTHR(ctx, cmsD50_xyY(), &primaries, curves);
  cmsFreeToneCurve(curve);
  if (p != nullptr && !label(ctx, p, description(s))) {
    cmsCloseProfile(p);
    return nullptr;
  }
  return p;
}

// The ICC u8Fixed8 gamma 2.2 of the Gray mode.
constexpr double GRAY_GAMMA = 563.0 / 256.0;

}  // namespace

std::expected<Profile, Error> Profile::parse(std::span<const std::uint8_t> bytes) {
  auto h = new_handles();
  if (h->ctx == nullptr) return std::unexpected(Error{"the colour engine could not start"});
  if (bytes.empty()) return std::unexpected(Error{"the ICC profile is empty"});
  h->p = cmsOpenProfileFromMemTHR(h->ctx, bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
  if (h->p == nullptr) return std::unexpected(Error{"the ICC profile is malformed"});
  return Profile(std::move(h));
}

std::optional<Profile> Profile::working_space(color::WorkingSpace space) {
  auto h = new_handles();
  if (h->ctx == nullptr) return std::nullopt;
  h->p = space_profile(h->ctx, space);
  if (h->p == nullptr) return std::nullopt;
  h->built = true;
  return Profile(std::move(h));
}

std::optional<Profile> Profile::gray() {
  auto h = new_handles();
  if (h->ctx == nullptr) return std::nullopt;
  cmsToneCurve* curve = cmsBuildGamma(h->ctx, GRAY_GAMMA);
  if (curve == nullptr) return std::nullopt;
  h->p = cmsCreateGrayProfileTHR(h->ctx, cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  if (h->p == nullptr) return std::nullopt;
  h->built = true;
  return Profile(std::move(h));
}

DataSpace Profile::data_space() const {
  switch (cmsGetColorSpace(h_->p)) {
    case cmsSigRgbData:
      return DataSpace::Rgb;
    case cmsSigGrayData:
      return DataSpace::Gray;
    default:
      return DataSpace::Other;
  }
}

Colorants Profile::colorants() const {
  Colorants out{};
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                   cmsSigBlueColorantTag};
  for (std::size_t c = 0; c < 3; ++c) {
    if (!cmsIsTag(h_->p, tags[c])) continue;
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(h_->p, tags[c]));
    if (xyz == nullptr) continue;
    out[3 * c] = xyz->X;
    out[3 * c + 1] = xyz->Y;
    out[3 * c + 2] = xyz->Z;
  }
  return out;
}

std::expected<std::vector<std::uint8_t>, Error> Profile::encode() const {
  cmsUInt32Number len = 0;
  if (!cmsSaveProfileToMem(h_->p, nullptr, &len) || len == 0)
    return std::unexpected(Error{"the ICC profile could not be encoded"});
  std::vector<std::uint8_t> bytes(len);
  if (!cmsSaveProfileToMem(h_->p, bytes.data(), &len))
    return std::unexpected(Error{"the ICC profile could not be encoded"});
  bytes.resize(len);
  // The engine stamps a profile it made with the time it was made. The program's own profiles
  // carry one fixed date instead, so that saving the same document twice gives the same bytes.
  if (h_->built && bytes.size() >= 36) {
    constexpr std::uint8_t FIXED_DATE[12] = {0x07, 0xE8, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0};
    std::copy(std::begin(FIXED_DATE), std::end(FIXED_DATE), bytes.begin() + 24);
  }
  return bytes;
}

void* Profile::handle() const {
  return h_->p;
}

namespace {

// A profile the engine reads as three curves and three colorants: an RGB device profile with XYZ
// connection and no lookup-table tag in either direction. A table the transform itself would
// not use still counts: the engine finds a profile's black through its device-to-connection
// table, and a black other than zero turns on black point compensation.
bool plain_matrix_shaper(cmsHPROFILE p) {
  switch (cmsGetDeviceClass(p)) {
    case cmsSigInputClass:
    case cmsSigDisplayClass:
    case cmsSigOutputClass:
    case cmsSigColorSpaceClass:
      break;
    default:
      return false;
  }
  if (cmsGetColorSpace(p) != cmsSigRgbData || cmsGetPCS(p) != cmsSigXYZData) return false;
  if (!cmsIsMatrixShaper(p)) return false;
  constexpr cmsTagSignature LUTS[] = {
      cmsSigAToB0Tag, cmsSigAToB1Tag, cmsSigAToB2Tag, cmsSigBToA0Tag, cmsSigBToA1Tag,
      cmsSigBToA2Tag, cmsSigDToB0Tag, cmsSigDToB1Tag, cmsSigDToB2Tag, cmsSigDToB3Tag,
      cmsSigBToD0Tag, cmsSigBToD1Tag, cmsSigBToD2Tag, cmsSigBToD3Tag};
  for (const cmsTagSignature t : LUTS)
    if (cmsIsTag(p, t)) return false;
  return true;
}

std::optional<color::Mat3d> colorant_matrix(cmsHPROFILE p) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                   cmsSigBlueColorantTag};
  color::Mat3d m{};
  for (std::size_t c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, tags[c]));
    if (xyz == nullptr) return std::nullopt;
    m[c] = xyz->X;
    m[3 + c] = xyz->Y;
    m[6 + c] = xyz->Z;
  }
  return m;
}

std::optional<std::array<const cmsToneCurve*, 3>> trc_curves(cmsHPROFILE p) {
  const cmsTagSignature tags[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  std::array<const cmsToneCurve*, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    out[c] = static_cast<const cmsToneCurve*>(cmsReadTag(p, tags[c]));
    // Black must be zero: with any other black the engine's black point compensation (always on
    // for version 4 profiles under the perceptual intent) would move the darks.
    if (out[c] == nullptr || cmsEvalToneCurveFloat(out[c], 0.0f) != 0.0f) return std::nullopt;
  }
  return out;
}

// The fast path between two profiles, or none where the engine must do the work.
std::unique_ptr<const Shaper> make_shaper(cmsHPROFILE from, cmsHPROFILE to) {
  using shaper_path::CurveTable;
  using shaper_path::OwnedCurve;
  using shaper_path::same_curve;
  if (!plain_matrix_shaper(from) || !plain_matrix_shaper(to)) return nullptr;
  const auto src = colorant_matrix(from);
  const auto dst = colorant_matrix(to);
  const auto dec = trc_curves(from);
  const auto fwd = trc_curves(to);
  if (!src || !dst || !dec || !fwd) return nullptr;
  // The engine refuses a destination whose colorants do not invert, so does this.
  const auto [adj, det] = color::adjugate(*dst);
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return nullptr;
  auto s = std::make_unique<Shaper>();
  for (std::size_t r = 0; r < 3; ++r)
    for (std::size_t c = 0; c < 3; ++c) {
      double v = 0.0;
      for (std::size_t k = 0; k < 3; ++k) v += adj[3 * r + k] * (*src)[3 * k + c];
      s->m[3 * r + c] = static_cast<float>(v / det);
    }
  for (std::size_t c = 0; c < 3; ++c) {
    for (std::size_t p = 0; p < c && s->decode[c] == nullptr; ++p)
      if (same_curve((*dec)[p], (*dec)[c])) s->decode[c] = s->decode[p];
    if (s->decode[c] == nullptr) {
      s->tables.push_back(std::make_unique<const CurveTable>((*dec)[c], OwnedCurve{}));
      s->decode[c] = s->tables.back().get();
    }
    for (std::size_t p = 0; p < c && s->encode[c] == nullptr; ++p)
      if (same_curve((*fwd)[p], (*fwd)[c])) s->encode[c] = s->encode[p];
    if (s->encode[c] == nullptr) {
      OwnedCurve inverse(cmsReverseToneCurve((*fwd)[c]));
      if (!inverse) return nullptr;
      const cmsToneCurve* raw = inverse.get();
      s->tables.push_back(std::make_unique<const CurveTable>(raw, std::move(inverse)));
      s->encode[c] = s->tables.back().get();
    }
  }
  return s;
}

// Pixel access for the fast path: interleaved samples, `Stride` per pixel, R, G, B first.
template <std::size_t Stride>
auto load_floats(const float* in) {
  return [in](std::size_t i) {
    return std::array<float, 3>{in[Stride * i], in[Stride * i + 1], in[Stride * i + 2]};
  };
}

// The engine's float samples for 16-bit pixels: a stack buffer of this many pixels at a time.
constexpr std::size_t WIDE_CHUNK = 256;

}  // namespace

std::optional<Transform> Transform::make(const Profile& from, const Profile& to, Layout layout) {
  auto h = std::make_shared<Handles>();
  if (layout != Layout::Gray) {
    h->shaper = make_shaper(from.handle(), to.handle());
    if (h->shaper) {
      h->from = from;
      h->to = to;
      return Transform(std::move(h), layout == Layout::Rgb ? 3 : 4);
    }
  }
  h->ctx = cmsCreateContext(nullptr, nullptr);
  if (h->ctx == nullptr) return std::nullopt;
  cmsSetLogErrorHandlerTHR(h->ctx, quiet);
  const cmsUInt32Number fmt = layout == Layout::Rgb    ? TYPE_RGB_FLT
                              : layout == Layout::Rgba ? TYPE_RGBA_FLT
                                                       : TYPE_GRAY_FLT;
  // No cache: workers share the transform. Relative colorimetric, as the CMYK transforms: the
  // engine's options are one set for every transform, and perceptual would read another table
  // of a table-based profile and, with a version 4 profile, compensate black points as well.
  h->xf = cmsCreateTransformTHR(h->ctx, from.handle(), fmt, to.handle(), fmt,
                                INTENT_RELATIVE_COLORIMETRIC, cmsFLAGS_NOCACHE);
  if (h->xf == nullptr) return std::nullopt;
  const std::size_t channels = layout == Layout::Rgb ? 3 : layout == Layout::Rgba ? 4 : 1;
  return Transform(std::move(h), channels);
}

bool Transform::run(std::span<const float> in, std::span<float> out, std::size_t pixels) const {
  if (in.size() / channels_ < pixels || out.size() / channels_ < pixels) return false;
  if (const Shaper* s = h_->shaper.get()) {
    float* o = out.data();
    const auto store = [o, n = channels_](std::size_t i, float r, float g, float b) {
      o[n * i] = r;
      o[n * i + 1] = g;
      o[n * i + 2] = b;
    };
    if (channels_ == 3)
      s->run(pixels, load_floats<3>(in.data()), store);
    else
      s->run(pixels, load_floats<4>(in.data()), store);
    return true;
  }
  cmsDoTransform(h_->xf, in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
  return true;
}

bool Transform::run_clamped(std::span<const float> in, std::span<float> out,
                            std::size_t pixels) const {
  if (channels_ != 4 || in.size() / 4 < pixels || out.size() / 4 < pixels) return false;
  const float* a = in.data();
  float* o = out.data();
  if (const Shaper* s = h_->shaper.get()) {
    s->run(pixels, load_floats<4>(a), [a, o](std::size_t i, float r, float g, float b) {
      const float alpha = a[4 * i + 3];
      o[4 * i] = num::clamp_keep_nan(r, 0.0f, 1.0f);
      o[4 * i + 1] = num::clamp_keep_nan(g, 0.0f, 1.0f);
      o[4 * i + 2] = num::clamp_keep_nan(b, 0.0f, 1.0f);
      o[4 * i + 3] = alpha;
    });
    return true;
  }
  cmsDoTransform(h_->xf, a, o, static_cast<cmsUInt32Number>(pixels));
  for (std::size_t i = 0; i < pixels; ++i) {
    for (std::size_t c = 0; c < 3; ++c)
      o[4 * i + c] = num::clamp_keep_nan(o[4 * i + c], 0.0f, 1.0f);
    o[4 * i + 3] = a[4 * i + 3];  // the engine leaves alpha alone
  }
  return true;
}

bool Transform::run_clamped(std::span<const std::uint16_t> in, std::span<std::uint16_t> out,
                            std::size_t pixels) const {
  if (channels_ != 4 || in.size() / 4 < pixels || out.size() / 4 < pixels) return false;
  const std::uint16_t* a = in.data();
  std::uint16_t* o = out.data();
  if (const Shaper* s = h_->shaper.get()) {
    const auto load = [a](std::size_t i) {
      return std::array<float, 3>{num::widen16(a[4 * i]), num::widen16(a[4 * i + 1]),
                                  num::widen16(a[4 * i + 2])};
    };
    s->run(pixels, load, [a, o](std::size_t i, float r, float g, float b) {
      const std::uint16_t alpha = a[4 * i + 3];
      o[4 * i] = num::quant16(r);
      o[4 * i + 1] = num::quant16(g);
      o[4 * i + 2] = num::quant16(b);
      o[4 * i + 3] = alpha;
    });
    return true;
  }
  std::array<float, 4 * WIDE_CHUNK> wide;
  for (std::size_t start = 0; start < pixels; start += WIDE_CHUNK) {
    const std::size_t n = std::min(WIDE_CHUNK, pixels - start);
    const std::uint16_t* src = a + 4 * start;
    std::uint16_t* dst = o + 4 * start;
    for (std::size_t k = 0; k < 4 * n; ++k) wide[k] = num::widen16(src[k]);
    cmsDoTransform(h_->xf, wide.data(), wide.data(), static_cast<cmsUInt32Number>(n));
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t alpha = src[4 * i + 3];
      for (std::size_t c = 0; c < 3; ++c) dst[4 * i + c] = num::quant16(wide[4 * i + c]);
      dst[4 * i + 3] = alpha;
    }
  }
  return true;
}

bool Transform::fast() const {
  return h_->shaper != nullptr;
}

std::vector<std::uint8_t> icc_profile(std::uint8_t space) {
  const auto p = Profile::working_space(color::space_or_srgb(space));
  if (!p) return {};
  return p->encode().value_or(std::vector<std::uint8_t>{});
}

std::optional<color::WorkingSpace> match_builtin_space(const Profile& profile) {
  if (profile.data_space() != DataSpace::Rgb) return std::nullopt;
  const Colorants mine = profile.colorants();
  constexpr float GREYS[4] = {0.05f, 0.2f, 0.5f, 0.85f};
  for (const color::WorkingSpace space : color::ALL_SPACES) {
    const auto candidate = Profile::working_space(space);
    if (!candidate) continue;
    const Colorants theirs = candidate->colorants();
    bool close = true;
    for (std::size_t i = 0; i < 9; ++i) close = close && std::fabs(mine[i] - theirs[i]) < 0.004;
    if (!close) continue;
    const auto t = Transform::make(profile, *candidate, Layout::Rgb);
    if (!t) continue;
    std::array<float, 12> in{}, out{};
    for (std::size_t i = 0; i < 12; ++i) in[i] = GREYS[i / 3];
    if (!t->run(in, out, 4)) continue;
    bool same = true;
    for (std::size_t i = 0; i < 12; ++i)
      same = same && std::fabs(out[i] - in[i]) < 0.01f;  // NaN fails
    if (same) return space;
  }
  return std::nullopt;
}

namespace {

struct Xy {
  double x = 0.0, y = 0.0;
};

std::array<Xy, 3> chromaticities(const Colorants& c) {
  std::array<Xy, 3> out{};
  for (std::size_t p = 0; p < 3; ++p) {
    const double sum = c[3 * p] + c[3 * p + 1] + c[3 * p + 2];
    if (sum > 0.0) out[p] = {c[3 * p] / sum, c[3 * p + 1] / sum};
  }
  return out;
}

double cross(const Xy& u, const Xy& v) {
  return u.x * v.y - u.y * v.x;
}
Xy minus(const Xy& a, const Xy& b) {
  return {a.x - b.x, a.y - b.y};
}

}  // namespace

bool gamut_contains(const Profile& candidate, const Profile& embedded) {
  const auto c = chromaticities(candidate.colorants());
  const auto e = chromaticities(embedded.colorants());
  const Xy &r = c[0], &g = c[1], &b = c[2];
  constexpr double EPS = 0.002;
  for (const Xy& p : e) {
    const double d1 = cross(minus(g, r), minus(p, r));
    const double d2 = cross(minus(b, g), minus(p, g));
    const double d3 = cross(minus(r, b), minus(p, b));
    const bool inside =
        (d1 >= -EPS && d2 >= -EPS && d3 >= -EPS) || (d1 <= EPS && d2 <= EPS && d3 <= EPS);
    if (!inside) return false;
  }
  return true;
}

color::WorkingSpace conversion_target(const Profile& embedded) {
  for (const auto s : {color::WorkingSpace::Srgb, color::WorkingSpace::AdobeRgb}) {
    const auto p = Profile::working_space(s);
    if (p && gamut_contains(*p, embedded)) return s;
  }
  return color::WorkingSpace::ProPhoto;
}

std::optional<std::vector<float>> gray_profile_table(std::span<const std::uint8_t> bytes) {
  const auto profile = Profile::parse(bytes);
  if (!profile || profile->data_space() != DataSpace::Gray) return std::nullopt;
  const auto gray = Profile::gray();
  if (!gray) return std::nullopt;
  const auto t = Transform::make(*profile, *gray, Layout::Gray);
  if (!t) return std::nullopt;
  std::vector<float> in(GRAY_TABLE_LEN), out(GRAY_TABLE_LEN, 0.0f);
  for (std::size_t i = 0; i < GRAY_TABLE_LEN; ++i) in[i] = static_cast<float>(i) / 1024.0f;
  if (!t->run(in, out, GRAY_TABLE_LEN)) return std::nullopt;
  bool identity = true;
  for (std::size_t i = 0; i < GRAY_TABLE_LEN; ++i) {
    identity = identity && std::fabs(out[i] - in[i]) <= 0.004f;
    out[i] = std::isnan(out[i]) ? 0.0f : std::fmin(1.0f, std::fmax(0.0f, out[i]));
  }
  if (identity) return std::nullopt;
  return out;
}

}  // namespace icc
