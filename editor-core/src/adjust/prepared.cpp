#include "adjust/prepared.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include <fmt/format.h>

namespace adjust {

float contrast_slope(float contrast) {
  const float c = std::clamp(contrast / 100.0f, -1.0f, 1.0f);
  if (c >= 1.0f) return 20.0f;
  return std::clamp(std::tan((c + 1.0f) * std::numbers::pi_v<float> / 4.0f), 0.0f, 20.0f);
}

Prepared prepare(const Adjustments& a, std::uint64_t, std::uint64_t, color::WorkingSpace,
                 color::ColorMode) {
  Prepared p;
  p.kind = a.is_default() ? NEUTRAL : RENDERS;
  p.contrast = contrast_slope(a.contrast);
  p.highlights = a.highlights / 100.0f;
  p.shadows = a.shadows / 100.0f;
  p.whites = std::clamp(a.whites, -100.0f, 100.0f) / 100.0f;
  p.blacks = std::clamp(a.blacks, -100.0f, 100.0f) / 100.0f;
  p.vibrance = a.vibrance / 100.0f;
  p.saturation = a.saturation / 100.0f;
  if (a.scan)
    p.scan = std::make_shared<const scan::PreparedScan>(scan::PreparedScan::make(*a.scan));
  p.qualifier = a.grade.qualifier;
  return p;
}

// ---- the canonical text --------------------------------------------------------------------

namespace {

// Appends "name=value;" items; floats as the hex of their bits, so that -0, NaN payloads and
// values a decimal form would round all stay apart.
struct KeyWriter {
  std::string out;

  void f(float v) { out += fmt::format("{:08x};", std::bit_cast<std::uint32_t>(v)); }
  void u(std::uint64_t v) { out += fmt::format("{};", v); }
  void b(bool v) { out += v ? "1;" : "0;"; }
  template <std::size_t N>
  void fs(const std::array<float, N>& v) {
    for (float x : v) f(x);
  }
  void tag(std::string_view t) {
    out += t;
    out += '=';
  }
};

// A record that grows a field must grow its text too: these sizes stop the build until it does.
static_assert(sizeof(scan::Scan) == 88);
static_assert(sizeof(Film) == 28);
static_assert(sizeof(Grade) == 1128);
static_assert(sizeof(Adjustments) == 2048);

void write(KeyWriter& w, const scan::Scan& s) {
  w.tag("scan");
  w.u(s.film), w.u(s.lab), w.b(s.linear);
  w.fs(s.base), w.fs(s.reads), w.fs(s.gain), w.fs(s.offset);
  for (float v :
       {s.anchor, s.brightness, s.contrast, s.warmth, s.tint, s.dark, s.bright, s.blacks, s.whites})
    w.f(v);
}

void write(KeyWriter& w, const Wheel& v) {
  w.f(v.x), w.f(v.y), w.f(v.master);
}
void write(KeyWriter& w, const Zone& v) {
  w.f(v.x), w.f(v.y), w.f(v.exposure), w.f(v.saturation);
}

void write(KeyWriter& w, const Grade& g) {
  w.tag("wheels");
  for (const Wheel* v : {&g.lift, &g.gamma, &g.gain, &g.offset}) write(w, *v);
  w.tag("zones");
  for (const Zone* v : {&g.shadows, &g.midtones, &g.highlights}) write(w, *v);
  w.tag("tone");
  for (float v : {g.low_range, g.high_range, g.contrast, g.pivot, g.saturation, g.density}) w.f(v);
  w.tag("curves");
  for (const auto& c : g.curves) {
    w.u(c.n);
    for (const auto& p : c.pts) w.fs(p);
  }
  w.tag("warp");
  for (const auto& v : g.warp) w.fs(v);
  w.tag("harmony");
  w.u(std::uint8_t(g.harmony)), w.f(g.harmony_hue), w.f(g.harmony_strength), w.f(g.skin),
      w.f(g.mix);
  w.tag("lut");
  w.u(g.lut.id), w.f(g.lut.mix), w.b(g.lut.srgb);
  const Qualifier& q = g.qualifier;
  w.tag("qualifier");
  w.b(q.on), w.f(q.hue), w.f(q.hue_width), w.fs(q.chroma), w.fs(q.lum), w.f(q.soft), w.b(q.invert);
}

}  // namespace

std::string key_text(const scan::Scan& s) {
  KeyWriter w;
  write(w, s);
  return std::move(w.out);
}

std::string key_text(const Adjustments& a) {
  KeyWriter w;
  w.tag("tone");
  for (float v : {a.exposure, a.contrast, a.highlights, a.shadows, a.whites, a.blacks,
                  a.temperature, a.tint, a.vibrance, a.saturation})
    w.f(v);
  const Film& m = a.film;
  w.tag("film");
  w.b(m.stock.has_value()), w.u(m.stock.value_or(0));
  w.f(m.strength), w.f(m.grain), w.u(m.format), w.f(m.exposure), w.f(m.halation), w.u(m.filter),
      w.b(m.daylight);
  if (a.scan) {
    write(w, *a.scan);
  } else {
    w.tag("noscan");
  }
  w.tag("curves");
  for (const auto& c : a.curves) {
    w.u(c.n);
    for (const auto& p : c.pts) w.fs(p);
  }
  w.tag("levels");
  for (const auto& l : a.levels)
    w.f(l.black), w.f(l.white), w.f(l.gamma), w.f(l.out_black), w.f(l.out_white);
  write(w, a.grade);
  return std::move(w.out);
}

// ---- film ----------------------------------------------------------------------------------

FilmGpu PreparedFilm::gpu() const {
  std::vector<float> t(FILM_HEAD, 0.0f);
  auto put = [&](std::size_t at, const auto& values) {
    std::copy(values.begin(), values.end(), t.begin() + at);
  };
  const FilmRendering none;
  const FilmRendering& r = rendering ? *rendering : none;
  t[0] = strength;
  t[1] = float(std::uint8_t(kind));
  put(2, sensitivity);
  put(11, interlayer);
  t[20] = gray_log_exposure;
  put(21, offsets);
  put(24, dmin);
  put(27, gamma);
  put(30, gray);
  put(33, grain_sigma);
  t[36] = grain_shared;
  t[37] = grain_cell;
  t[38] = float(densities[0].size());
  t[39] = float(outputs[0].size());
  t[40] = float(r.tone.size());
  t[41] = -7.0f, t[42] = 2.0f;
  t[43] = -6.0f, t[44] = 6.0f;
  t[45] = 4.5f;
  t[46] = float(r.inverse.size());
  t[47] = exposure_scale;
  t[48] = -16.0f, t[49] = 4.0f;
  t[50] = -20.0f;
  t[51] = 0.8f;
  t[52] = 0.5f;
  put(53, shown);
  put(62, scene);
  put(71, r.to_lms);
  put(80, r.from_lms);
  put(89, r.chroma_gains);
  t[100] = r.knee_start, t[101] = r.knee_end;
  t[102] = r.lightness;
  t[103] = 0.9f;
  t[104] = 0.4f;
  t[105] = 0.55f;
  t[106] = 1.0f / 3.0f;
  t.insert(t.end(), r.hues.begin(), r.hues.end());
  for (const auto* list : {&densities, &outputs})
    for (const auto& table : *list) t.insert(t.end(), table.begin(), table.end());
  for (const auto* table : {&r.tone, &r.slopes, &r.inverse})
    t.insert(t.end(), table->begin(), table->end());
  FilmSpatial s;
  s.layers = kind == FilmKind::BlackAndWhite ? 1u : 3u;
  s.spread = spread, s.adjacency = adjacency, s.adjacency_reach = adjacency_reach,
  s.halation = halation;
  s.halo_near = halo_near, s.halo_wide = halo_wide;
  s.area_sigma = area_sigma, s.area_eps = area_eps;
  return {std::move(t), s};
}

namespace {

// What one film blur of sigma on a w x h image reads around a pixel, and by what factor it is
// computed reduced.
struct Blur {
  std::uint64_t reach = 0;
  std::uint64_t reduction = 1;
};

std::uint64_t kernel_reach(float sigma) {
  if (!(sigma >= 0.35f)) return 0;
  if (sigma <= 2.0f) return std::uint64_t(std::ceil(2.5f * sigma));
  const float r =
      std::max(std::round((std::sqrt(4.0f * sigma * sigma + 1.0f) - 1.0f) / 2.0f), 1.0f);
  return 3 * std::uint64_t(r);
}

// The largest power of two not above min(floor(v / 1.5), 32), at least 1.
std::uint64_t reduce_factor(float v) {
  const float f = std::min(std::floor(v / 1.5f), 32.0f);
  if (!(f >= 1.0f)) return 1;
  return std::bit_floor(std::uint64_t(f));
}

Blur blur(std::uint64_t w, std::uint64_t h, float sigma) {
  if (w == 0 || h == 0 || !(sigma >= 0.35f)) return {};
  const std::uint64_t k = reduce_factor(sigma);
  const int shift = std::countr_zero(k);
  if (k > 1 && (w >> shift) >= 4 && (h >> shift) >= 4) {
    const float kf = float(k);
    const float reduced = std::sqrt(std::max(sigma * sigma - kf * kf / 12.0f, 0.0f)) / kf;
    return {(kernel_reach(reduced) + 2) * k, k};
  }
  return {kernel_reach(sigma), 1};
}

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return (a + b - 1) / b;
}

bool halation_on(const FilmSpatial& s, std::size_t l) {
  return s.halation[l] >= 0.005f;
}
bool adjacency_on(const FilmSpatial& s, std::size_t l) {
  return s.adjacency[l] > 0.0f && s.adjacency_reach[l] >= 0.5f;
}

}  // namespace

std::uint64_t PreparedFilm::reach(const FilmSpatial& s, std::uint64_t w, std::uint64_t h) {
  const std::uint64_t kh = reduce_factor(s.halo_near);
  const float near = s.halo_near / float(kh), wide = s.halo_wide / float(kh);
  std::uint64_t d = 0;
  for (std::size_t l = 0; l < std::min<std::size_t>(s.layers, 3); ++l) {
    const std::uint64_t spread = blur(w, h, s.spread[l]).reach;
    std::uint64_t halo = 0;
    if (halation_on(s, l))
      halo =
          (std::max(kernel_reach(near), blur(ceil_div(w, kh), ceil_div(h, kh), wide).reach) + 2) *
          kh;
    const std::uint64_t adj = adjacency_on(s, l) ? blur(w, h, s.adjacency_reach[l]).reach : 0;
    d = std::max(d, std::max(spread, halo) + adj);
  }
  return 2 * blur(w, h, s.area_sigma).reach + d + 2;
}

std::uint64_t PreparedFilm::reduction(const FilmSpatial& s, std::uint64_t w, std::uint64_t h) {
  const std::uint64_t kh = reduce_factor(s.halo_near);
  std::uint64_t k = blur(w, h, s.area_sigma).reduction;
  for (std::size_t l = 0; l < std::min<std::size_t>(s.layers, 3); ++l) {
    k = std::max(k, blur(w, h, s.spread[l]).reduction);
    if (adjacency_on(s, l)) k = std::max(k, blur(w, h, s.adjacency_reach[l]).reduction);
    if (halation_on(s, l))
      k = std::max(k,
                   kh * blur(ceil_div(w, kh), ceil_div(h, kh), s.halo_wide / float(kh)).reduction);
  }
  return k;
}

}  // namespace adjust
