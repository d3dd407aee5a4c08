#include "icc.hpp"

#include <lcms2.h>

#include <cmath>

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

struct Transform::Handles {
  cmsContext ctx = nullptr;
  cmsHTRANSFORM xf = nullptr;

  Handles() = default;
  Handles(const Handles&) = delete;
  Handles& operator=(const Handles&) = delete;
  ~Handles() {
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

std::optional<Transform> Transform::make(const Profile& from, const Profile& to, Layout layout) {
  auto h = std::make_shared<Handles>();
  h->ctx = cmsCreateContext(nullptr, nullptr);
  if (h->ctx == nullptr) return std::nullopt;
  cmsSetLogErrorHandlerTHR(h->ctx, quiet);
  const cmsUInt32Number fmt = layout == Layout::Rgb    ? TYPE_RGB_FLT
                              : layout == Layout::Rgba ? TYPE_RGBA_FLT
                                                       : TYPE_GRAY_FLT;
  // No cache: workers share the transform.
  h->xf = cmsCreateTransformTHR(h->ctx, from.handle(), fmt, to.handle(), fmt, INTENT_PERCEPTUAL,
                                cmsFLAGS_NOCACHE);
  if (h->xf == nullptr) return std::nullopt;
  const std::size_t channels = layout == Layout::Rgb ? 3 : layout == Layout::Rgba ? 4 : 1;
  return Transform(std::move(h), channels);
}

bool Transform::run(std::span<const float> in, std::span<float> out, std::size_t pixels) const {
  if (in.size() / channels_ < pixels || out.size() / channels_ < pixels) return false;
  cmsDoTransform(h_->xf, in.data(), out.data(), static_cast<cmsUInt32Number>(pixels));
  return true;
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
