#include "cmyk/lut.hpp"

#include <bit>
#include <cmath>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string_view>

#include "cmyk/mod.hpp"

namespace cmyk::lut {

// One lut16 tag: per-input 1-D curves, the grid (first input varying slowest), per-output
// curves, every value a 16-bit step.
struct Table {
  unsigned in = 0, out = 0, grid = 0;
  unsigned in_entries = 0, out_entries = 0;
  std::vector<std::uint16_t> in_curves;   // in x in_entries
  std::vector<std::uint16_t> clut;        // grid^in x out
  std::vector<std::uint16_t> out_curves;  // out x out_entries
  // Every curve evaluated at all 65,536 steps, so that a pixel reads one entry per curve; the
  // output curves are left out when they give every step back unchanged.
  std::vector<std::uint16_t> in_steps;   // in x 65536
  std::vector<std::uint16_t> out_steps;  // out x 65536, or empty
  std::uint16_t in_curve(std::size_t c, std::uint16_t v) const { return in_steps[(c << 16) | v]; }
  std::uint16_t out_curve(std::size_t c, std::uint16_t v) const {
    return out_steps.empty() ? v : out_steps[(c << 16) | v];
  }
};

struct Tables {
  Table a2b;  // ink -> Lab (version-2 16-bit encoding)
  Table b2a;  // Lab -> ink
};

namespace {

using color::WorkingSpace;

// The engine keeps XYZ between stages scaled into 0..1 by this factor (1 + 32767/32768).
constexpr double MAX_ENCODEABLE_XYZ = 1.0 + 32767.0 / 32768.0;
// The D50 white of the Lab connection space.
constexpr double WHITE_X = 0.9642, WHITE_Y = 1.0, WHITE_Z = 0.8249;
// Version-2 Lab puts L* 100 at 65280 where version 4 puts it at 65535.
constexpr double V4_TO_V2 = 65280.0 / 65535.0;

std::uint16_t curve(const std::uint16_t* t, unsigned n, std::uint16_t v);

std::uint32_t be32(std::size_t at) {
  const auto& b = PROFILE_BYTES;
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}
std::uint16_t be16(std::size_t at) {
  const auto& b = PROFILE_BYTES;
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}

// The lut16 tag `sig` with `in` inputs and `out` outputs, or nothing when the bytes hold
// something else (then no direct evaluation is offered and the engine does all the work).
std::optional<Table> read_table(std::string_view sig, unsigned in, unsigned out) {
  const std::size_t count = be32(128);
  for (std::size_t t = 0; t < count && 132 + 12 * (t + 1) <= PROFILE_SIZE; ++t) {
    const std::size_t entry = 132 + 12 * t;
    if (std::string_view(reinterpret_cast<const char*>(&PROFILE_BYTES[entry]), 4) != sig) continue;
    const std::size_t at = be32(entry + 4), size = be32(entry + 8);
    if (at + size > PROFILE_SIZE || size < 52) return std::nullopt;
    if (std::string_view(reinterpret_cast<const char*>(&PROFILE_BYTES[at]), 4) != "mft2")
      return std::nullopt;
    Table tb;
    tb.in = PROFILE_BYTES[at + 8];
    tb.out = PROFILE_BYTES[at + 9];
    tb.grid = PROFILE_BYTES[at + 10];
    if (tb.in != in || tb.out != out || tb.grid < 2) return std::nullopt;
    // The engine applies the matrix only to three inputs; both tables carry the identity.
    for (std::size_t i = 0; i < 9; ++i)
      if (be32(at + 12 + 4 * i) != (i % 4 == 0 ? 0x00010000u : 0u)) return std::nullopt;
    tb.in_entries = be16(at + 48);
    tb.out_entries = be16(at + 50);
    if (tb.in_entries < 2 || tb.out_entries < 2) return std::nullopt;
    std::size_t nodes = 1;
    for (unsigned i = 0; i < in; ++i) nodes *= tb.grid;
    const std::size_t values =
        std::size_t{in} * tb.in_entries + nodes * out + std::size_t{out} * tb.out_entries;
    if (52 + 2 * values > size) return std::nullopt;
    std::size_t p = at + 52;
    const auto take = [&](std::vector<std::uint16_t>& v, std::size_t n) {
      v.resize(n);
      for (auto& x : v) {
        x = be16(p);
        p += 2;
      }
    };
    take(tb.in_curves, std::size_t{in} * tb.in_entries);
    take(tb.clut, nodes * out);
    take(tb.out_curves, std::size_t{out} * tb.out_entries);
    tb.in_steps.resize(std::size_t{in} << 16);
    for (std::size_t c = 0; c < in; ++c)
      for (std::uint32_t v = 0; v < 65536; ++v)
        tb.in_steps[(c << 16) | v] = curve(tb.in_curves.data() + c * tb.in_entries, tb.in_entries,
                                           static_cast<std::uint16_t>(v));
    bool identity = true;
    tb.out_steps.resize(std::size_t{out} << 16);
    for (std::size_t c = 0; c < out; ++c)
      for (std::uint32_t v = 0; v < 65536; ++v) {
        const std::uint16_t w = curve(tb.out_curves.data() + c * tb.out_entries, tb.out_entries,
                                      static_cast<std::uint16_t>(v));
        tb.out_steps[(c << 16) | v] = w;
        identity = identity && w == v;
      }
    if (identity) tb.out_steps = {};
    return tb;
  }
  return std::nullopt;
}

std::shared_ptr<const Tables> tables() {
  static std::once_flag flag;
  static std::shared_ptr<const Tables> value;
  std::call_once(flag, [] {
    auto a2b = read_table("A2B0", 4, 3);
    auto b2a = read_table("B2A0", 3, 4);
    if (a2b && b2a)
      value = std::make_shared<const Tables>(Tables{std::move(*a2b), std::move(*b2a)});
  });
  return value;
}

// ---- The engine's 16-bit arithmetic -------------------------------------------------------
// The tables are evaluated in 16.16 fixed point exactly as the engine does it, so that results
// land on the same 16-bit steps.

// A float stage value as the 16-bit step the next table reads: round half up, saturating.
std::uint16_t to_word(double v) {
  const double d = v * 65535.0 + 0.5;
  if (d <= 0.0) return 0;
  if (d >= 65535.0) return 0xffff;
  return static_cast<std::uint16_t>(d);  // d > 0: truncation is the floor
}

// Index times domain into 16.16 fixed point, 0xffff mapping to the full domain.
// 64-bit: a 65,536-entry curve times a 16-bit input does not fit an int.
std::int64_t to_fixed_domain(std::int64_t a) {
  return a + ((a + 0x7fff) / 0xffff);
}

std::uint16_t linear_interp(int a, int l, int h) {
  std::uint32_t dif = static_cast<std::uint32_t>(h - l) * static_cast<std::uint32_t>(a) + 0x8000u;
  dif = (dif >> 16) + static_cast<std::uint32_t>(l);
  return static_cast<std::uint16_t>(dif);
}

// One 1-D curve of `n` entries at `v`.
std::uint16_t curve(const std::uint16_t* t, unsigned n, std::uint16_t v) {
  const int domain = static_cast<int>(n) - 1;
  if (v == 0xffff) return t[domain];
  const std::int64_t f = to_fixed_domain(std::int64_t{domain} * v);
  const int cell = static_cast<int>(f >> 16), rest = static_cast<int>(f & 0xffff);
  return linear_interp(rest, t[cell], t[cell + 1]);
}

// Per input: lower node offset, upper node offset (the same node at the top end) and the
// 16-bit fraction between them.
struct Axis {
  int lo, hi, rest;
};
Axis axis(std::uint16_t v, int domain, int stride) {
  const std::int64_t f = to_fixed_domain(std::int64_t{v} * domain);
  const int lo = static_cast<int>(f >> 16) * stride;
  return {lo, v == 0xffff ? lo : lo + stride, static_cast<int>(f & 0xffff)};
}

std::int64_t round_fixed(std::int64_t x) {
  return (x + 0x8000) >> 16;
}

// Trilinear interpolation of a 3-input table with `out` outputs (the engine's choice for the
// Lab-indexed table).
void trilinear(const Table& tb, const std::uint16_t* in, std::uint16_t* out) {
  const int d = static_cast<int>(tb.grid) - 1;
  const int o = static_cast<int>(tb.out), g = static_cast<int>(tb.grid);
  const Axis x = axis(in[0], d, o * g * g), y = axis(in[1], d, o * g), z = axis(in[2], d, o);
  const std::uint16_t* t = tb.clut.data();
  // In 64 bits: a full-range step times a full fraction overflows an int. The exact value lies
  // between l and h, so it equals the engine's 16-bit result.
  const auto lerp = [](int a, int l, int h) {
    return l + static_cast<int>(round_fixed(std::int64_t{h - l} * a));
  };
  for (int c = 0; c < o; ++c) {
    const auto at = [&](int i, int j, int k) { return static_cast<int>(t[i + j + k + c]); };
    const int dx00 = lerp(x.rest, at(x.lo, y.lo, z.lo), at(x.hi, y.lo, z.lo));
    const int dx01 = lerp(x.rest, at(x.lo, y.lo, z.hi), at(x.hi, y.lo, z.hi));
    const int dx10 = lerp(x.rest, at(x.lo, y.hi, z.lo), at(x.hi, y.hi, z.lo));
    const int dx11 = lerp(x.rest, at(x.lo, y.hi, z.hi), at(x.hi, y.hi, z.hi));
    const int dxy0 = lerp(y.rest, dx00, dx10);
    const int dxy1 = lerp(y.rest, dx01, dx11);
    out[c] = static_cast<std::uint16_t>(lerp(z.rest, dxy0, dxy1));
  }
}

// Tetrahedral interpolation over three inputs of the block of table `t` (outputs `o`). The
// tetrahedron is a path from the lower corner to the upper one, one input at a time, in the
// order of falling fractions (ties resolved x before y before z); each step's difference is
// weighted by the fraction of the input it advances.
void tetrahedral(const std::uint16_t* t, int o, const Axis& x, const Axis& y, const Axis& z,
                 std::uint16_t* out) {
  const int rx = x.rest, ry = y.rest, rz = z.rest;
  const int p0 = x.lo + y.lo + z.lo;
  int p1 = p0, p2 = p0, p3 = x.hi + y.hi + z.hi;
  int w1 = 0, w2 = 0, w3 = 0;
  if (rx >= ry && ry >= rz) {
    p1 = x.hi + y.lo + z.lo, p2 = x.hi + y.hi + z.lo, w1 = rx, w2 = ry, w3 = rz;
  } else if (rx >= rz && rz >= ry) {
    p1 = x.hi + y.lo + z.lo, p2 = x.hi + y.lo + z.hi, w1 = rx, w2 = rz, w3 = ry;
  } else if (rz >= rx && rx >= ry) {
    p1 = x.lo + y.lo + z.hi, p2 = x.hi + y.lo + z.hi, w1 = rz, w2 = rx, w3 = ry;
  } else if (ry >= rx && rx >= rz) {
    p1 = x.lo + y.hi + z.lo, p2 = x.hi + y.hi + z.lo, w1 = ry, w2 = rx, w3 = rz;
  } else if (ry >= rz && rz >= rx) {
    p1 = x.lo + y.hi + z.lo, p2 = x.lo + y.hi + z.hi, w1 = ry, w2 = rz, w3 = rx;
  } else {
    p1 = x.lo + y.lo + z.hi, p2 = x.lo + y.hi + z.hi, w1 = rz, w2 = ry, w3 = rx;
  }
  for (int c = 0; c < o; ++c) {
    const int c0 = t[p0 + c], c1 = t[p1 + c], c2 = t[p2 + c], c3 = t[p3 + c];
    const std::int64_t rest = std::int64_t{c1 - c0} * w1 + std::int64_t{c2 - c1} * w2 +
                              std::int64_t{c3 - c2} * w3 + 0x8001;
    out[c] = static_cast<std::uint16_t>(c0 + ((rest + (rest >> 16)) >> 16));
  }
}

// A 4-input table: tetrahedral in the last three inputs on the two slabs around the first
// input, then linear between the slabs (the engine's scheme for four inks).
void four_inputs(const Table& tb, const std::uint16_t* in, std::uint16_t* out) {
  const int d = static_cast<int>(tb.grid) - 1;
  const int o = static_cast<int>(tb.out), g = static_cast<int>(tb.grid);
  const Axis k = axis(in[0], d, o * g * g * g);
  const Axis x = axis(in[1], d, o * g * g), y = axis(in[2], d, o * g), z = axis(in[3], d, o);
  std::array<std::uint16_t, 4> lo{}, hi{};
  tetrahedral(tb.clut.data() + k.lo, o, x, y, z, lo.data());
  tetrahedral(tb.clut.data() + k.hi, o, x, y, z, hi.data());
  for (int c = 0; c < o; ++c) out[c] = linear_interp(k.rest, lo[c], hi[c]);
}

// ---- The working space's transfer curve, as the engine's parametric curves evaluate it ----

// The sRGB curve's parameters as the space's profile states them (g, a, b, c, d).
constexpr double SRGB_G = 2.4, SRGB_A = 1.0 / 1.055, SRGB_B = 0.055 / 1.055, SRGB_C = 1.0 / 12.92,
                 SRGB_D = 0.04045;

double decode(double r, const color::SpaceInfo& s) {
  if (s.curve_kind == mode::CurveKind::Srgb) {
    if (r >= SRGB_D) {
      const double e = SRGB_A * r + SRGB_B;
      return e > 0.0 ? std::pow(e, SRGB_G) : 0.0;
    }
    return r * SRGB_C;
  }
  const double g = s.gamma;
  if (r < 0.0) return std::fabs(g - 1.0) < 1e-3 ? r : 0.0;
  return std::pow(r, g);
}

double encode(double r, const color::SpaceInfo& s) {
  if (s.curve_kind == mode::CurveKind::Srgb) {
    const double e = SRGB_A * SRGB_D + SRGB_B;
    const double disc = e < 0.0 ? 0.0 : std::pow(e, SRGB_G);
    if (r >= disc) return (std::pow(r, 1.0 / SRGB_G) - SRGB_B) / SRGB_A;
    return r / SRGB_C;
  }
  const double g = s.gamma;
  if (r < 0.0) return std::fabs(g - 1.0) < 1e-3 ? r : 0.0;
  return std::pow(r, 1.0 / g);
}

// The cube root of a positive t to within a few units in the last place: a first guess from
// the exponent bits, then three Halley steps (each triples the correct digits). The library's
// cbrt took 40 % of a pixel; its last-place differences vanish in the single-precision stage
// that follows.
double cube_root(double t) {
  double y = std::bit_cast<double>(std::bit_cast<std::uint64_t>(t) / 3 + 0x2A9F7893782DA1CEull);
  for (int step = 0; step < 3; ++step) {
    const double y3 = y * y * y;
    y *= (y3 + 2.0 * t) / (2.0 * y3 + t);
  }
  return y;
}

// CIE Lab's companding function and its inverse.
double lab_f(double t) {
  constexpr double limit = (24.0 / 116.0) * (24.0 / 116.0) * (24.0 / 116.0);
  if (t <= limit) return (841.0 / 108.0) * t + (16.0 / 116.0);
  return cube_root(t);
}
double lab_f_inv(double t) {
  constexpr double limit = 24.0 / 116.0;
  if (t <= limit) return (108.0 / 841.0) * (t - 16.0 / 116.0);
  return t * t * t;
}

bool in_unit(float v) {
  return v >= 0.0f && v <= 1.0f;  // false for NaN
}

// Each stage hands the next one single-precision values.
double f32(double v) {
  return static_cast<double>(static_cast<float>(v));
}

}  // namespace

std::array<double, 9> colorants(WorkingSpace space) {
  // As a profile made from the primaries' chromaticities and that white: each primary keeps its
  // chromaticity, and the three luminances are solved so that they add up to the white.
  const auto& m = color::space_info(space).to_xyz.m;
  color::Mat3d p{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double x = m[c], y = m[3 + c], z = m[6 + c];
    const double sum = x + y + z;
    if (!(y > 0.0) || !(sum > 0.0)) raster::fatal("a working space's primary has luminance");
    // The primary at luminance 1: (x / y, 1, z / y).
    p[c] = x / y;
    p[3 + c] = 1.0;
    p[6 + c] = z / y;
  }
  const auto [adj, det] = color::adjugate(p);
  if (det == 0.0) raster::fatal("a working space's primaries are independent");
  const std::array<double, 3> white = {WHITE_X, WHITE_Y, WHITE_Z};
  std::array<double, 9> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    const double lum =
        (adj[3 * c] * white[0] + adj[3 * c + 1] * white[1] + adj[3 * c + 2] * white[2]) / det;
    for (std::size_t row = 0; row < 3; ++row) out[3 * row + c] = p[3 * row + c] * lum;
  }
  return out;
}

std::shared_ptr<const ToInk> ToInk::make(WorkingSpace space) {
  auto t = tables();
  if (!t) return nullptr;
  auto out = std::make_shared<ToInk>();
  out->tables_ = std::move(t);
  out->space_ = space;
  const color::SpaceInfo& info = color::space_info(space);
  out->decoded_.resize(65536);
  for (std::size_t u = 0; u < 65536; ++u)
    out->decoded_[u] =
        static_cast<float>(decode(static_cast<float>(u) / 65535.0f, info));  // as widen16 reads
  const std::array<double, 9> m = colorants(space);
  for (std::size_t i = 0; i < 9; ++i) out->to_xyz_[i] = m[i] * (1.0 / MAX_ENCODEABLE_XYZ);
  return out;
}

double ToInk::linear(float v) const {
  // 16-bit pixels arrive as exact quotients v / 65535; anything else is computed.
  const auto u = static_cast<std::uint32_t>(v * 65535.0f + 0.5f);
  if (u <= 65535u && static_cast<float>(u) / 65535.0f == v) return decoded_[u];
  return f32(decode(v, color::space_info(space_)));
}

bool ToInk::pixel(const float* rgb, float* ink) const {
  if (!in_unit(rgb[0]) || !in_unit(rgb[1]) || !in_unit(rgb[2])) return false;
  const double r = linear(rgb[0]), g = linear(rgb[1]), b = linear(rgb[2]);
  const auto& m = to_xyz_;
  const double x = f32(m[0] * r + m[1] * g + m[2] * b) * MAX_ENCODEABLE_XYZ;
  const double y = f32(m[3] * r + m[4] * g + m[5] * b) * MAX_ENCODEABLE_XYZ;
  const double z = f32(m[6] * r + m[7] * g + m[8] * b) * MAX_ENCODEABLE_XYZ;
  const double fx = lab_f(x / WHITE_X), fy = lab_f(y / WHITE_Y), fz = lab_f(z / WHITE_Z);
  const double l = 116.0 * fy - 16.0, a = 500.0 * (fx - fy), bb = 200.0 * (fy - fz);
  const Table& tb = tables_->b2a;
  std::array<std::uint16_t, 3> lab{};
  const std::array<double, 3> enc = {f32(l / 100.0), f32((a + 128.0) / 255.0),
                                     f32((bb + 128.0) / 255.0)};
  for (std::size_t c = 0; c < 3; ++c) lab[c] = tb.in_curve(c, to_word(f32(enc[c] * V4_TO_V2)));
  std::array<std::uint16_t, 4> node{};
  trilinear(tb, lab.data(), node.data());
  for (std::size_t c = 0; c < 4; ++c)
    ink[c] = static_cast<float>(tb.out_curve(c, node[c]) / 65535.0);
  return true;
}

std::shared_ptr<const ToRgb> ToRgb::make(WorkingSpace space) {
  auto t = tables();
  if (!t) return nullptr;
  auto out = std::make_shared<ToRgb>();
  out->tables_ = std::move(t);
  out->space_ = space;
  // The inverse of the colorant matrix the space's profile carries, in double.
  const std::array<double, 9> s = colorants(space);
  color::Mat3d a{};
  for (std::size_t i = 0; i < 9; ++i) a[i] = s[i];
  const auto [c, det] = color::adjugate(a);
  if (det == 0.0) return nullptr;
  for (std::size_t i = 0; i < 9; ++i) out->from_xyz_[i] = c[i] / det * MAX_ENCODEABLE_XYZ;
  return out;
}

bool ToRgb::pixel(const float* ink, float* rgb) const {
  for (std::size_t c = 0; c < 4; ++c)
    if (!in_unit(ink[c])) return false;
  const Table& tb = tables_->a2b;
  std::array<std::uint16_t, 4> in{};
  for (std::size_t c = 0; c < 4; ++c) in[c] = tb.in_curve(c, to_word(ink[c]));
  std::array<std::uint16_t, 3> node{};
  four_inputs(tb, in.data(), node.data());
  std::array<double, 3> lab{};
  for (std::size_t c = 0; c < 3; ++c) {
    const auto u = tb.out_curve(c, node[c]);
    lab[c] = f32(f32(u / 65535.0) / V4_TO_V2);
  }
  const double l = lab[0] * 100.0, a = lab[1] * 255.0 - 128.0, b = lab[2] * 255.0 - 128.0;
  const double fy = (l + 16.0) / 116.0, fx = fy + 0.002 * a, fz = fy - 0.005 * b;
  const double x = f32(lab_f_inv(fx) * WHITE_X / MAX_ENCODEABLE_XYZ);
  const double y = f32(lab_f_inv(fy) * WHITE_Y / MAX_ENCODEABLE_XYZ);
  const double z = f32(lab_f_inv(fz) * WHITE_Z / MAX_ENCODEABLE_XYZ);
  const auto& m = from_xyz_;
  const color::SpaceInfo& info = color::space_info(space_);
  for (std::size_t c = 0; c < 3; ++c)
    rgb[c] =
        static_cast<float>(encode(f32(m[3 * c] * x + m[3 * c + 1] * y + m[3 * c + 2] * z), info));
  return true;
}

}  // namespace cmyk::lut
