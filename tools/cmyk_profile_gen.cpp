// Builds the program's coated-press CMYK output profile (ICC 2.4, 'prtr', CMYK <-> Lab) and
// writes it as a C++ byte array (and, when asked, as a plain .icc file).
//
//   cmyk_profile_gen OUT.cpp [OUT.icc]
//
// The output is committed; this tool only has to run again when the ink model changes. Every
// number comes from the model below, in double precision, and no result depends on how the work
// is spread over threads, so a run always gives the same bytes.
//
// Ink model
// ---------
// 1. Solids and overprints. The sixteen Neugebauer primaries (paper, each ink, each overprint)
//    are colours on paper, given as CIELAB against the paper as white (so paper is L* 100,
//    a* b* 0). Ten are the published coated web-offset aims for paper, C, M, Y, K, M+Y, C+Y,
//    C+M, C+M+Y and C+M+Y+K. The six with black over fewer than three colour inks are not
//    published; they are estimated per tristimulus channel. Black is nearly opaque, so under it
//    a colour keeps only a fraction a of its optical density:
//        R_X+K = R_K * R_X ^ a,   a = log(R_CMYK / R_K) / log(R_CMY),
//    with a fixed so that black over C+M+Y gives the published four-colour solid.
// 2. Dot gain. A nominal ink amount v prints an effective area d(v) given by a monotonic cubic
//    (Fritsch-Carlson) through (0, 0), the three published mid-tone values at 64/255, 128/255
//    and 191/255, and (1, 1). The A2B input curves are these 256-entry tables, so the A2B grid
//    is spaced evenly in effective area, which puts its nodes closer together in the light tones.
// 3. Mixing. Yule-Nielsen modified Neugebauer: with Demichel weights w_i of the effective
//    areas, R^(1/n) = sum w_i * P_i^(1/n) per channel X/Xn, Y/Yn, Z/Zn. Light scatters in the
//    paper by a different amount at each wavelength, so n is given per channel (YULE_NIELSEN);
//    the three values are the ones for which the neutral of L* 50.2 with 20 % black prints with
//    the published grey balance C 43.5 %, M 34.2 %, Y 27.3 % (one n for all three channels,
//    2.2, left yellow 0.6 points short).
// 4. Separation (B2A), grey-component replacement. Black on the grey axis follows the
//    lightness of the wanted colour: none at L* 75.3 and above, then a monotonic cubic through
//    K 20 % at L* 50.2, 88 % at L* 22 and 92 % at L* 0. Away from grey, black replaces only
//    the grey component: the colour is first separated with C, M, Y alone, and the grey curve's
//    black is scaled by the smallest of those three inks over the same for the grey of equal
//    lightness (so blues and reds keep their colour inks). Black is rounded to steps of 4 % of
//    full ink. Cyan, magenta and yellow then minimise the CIELAB distance to the wanted colour
//    (projected Levenberg-Marquardt) inside 0..1 per ink and a total of TOTAL_INK for all
//    four. Colours outside the press gamut land on the nearest printable colour.
// 5. The top of the B2A lightness axis. The version-2 Lab encoding stores L* 100 as 65280, not
//    65535, so a grid spaced evenly over the encoding has no node at the paper's white: white
//    would be mixed from the node at L* 97.25 (with ink) and a node above white. The lightness
//    input curve is the identity up to the node at L* 97.25 and then stretches the last cell so
//    that L* 100 lands exactly on the top node, which holds the paper: white prints no ink.
//    The encoding's a* = b* = 0 (32768) also falls half a step beside the grid's middle node
//    (32767.5), so the top plane's nodes within one grid step of neutral hold the paper too:
//    nothing with ink is as light as the paper, and white then mixes only paper nodes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Vec3 = std::array<double, 3>;

constexpr double XN = 0.9642, YN = 1.0, ZN = 0.8249;     // D50
constexpr Vec3 YULE_NIELSEN = {2.1682, 2.1721, 2.1275};  // per channel X, Y, Z
constexpr double TOTAL_INK = 2.94;  // the table stays below 294.06 % after rounding

// ---- CIELAB --------------------------------------------------------------------------------

double lab_f(double t) {
  constexpr double e = 216.0 / 24389.0, k = 24389.0 / 27.0;
  return t > e ? std::cbrt(t) : (k * t + 16.0) / 116.0;
}
double lab_finv(double f) {
  constexpr double e = 6.0 / 29.0;
  return f > e ? f * f * f : 3.0 * e * e * (f - 4.0 / 29.0);
}
// Tristimulus values relative to the white (X/Xn, Y/Yn, Z/Zn) <-> CIELAB.
Vec3 lab_from_rel(const Vec3& r) {
  const double fx = lab_f(r[0]), fy = lab_f(r[1]), fz = lab_f(r[2]);
  return {116.0 * fy - 16.0, 500.0 * (fx - fy), 200.0 * (fy - fz)};
}
Vec3 rel_from_lab(const Vec3& lab) {
  const double fy = (lab[0] + 16.0) / 116.0;
  return {lab_finv(fy + lab[1] / 500.0), lab_finv(fy), lab_finv(fy - lab[2] / 200.0)};
}

// ---- Ink model -----------------------------------------------------------------------------

enum : unsigned { C = 1, M = 2, Y = 4, K = 8 };

struct Primary {
  unsigned inks;
  Vec3 lab;
};
// Published coated web-offset aims, CIELAB relative to the paper.
constexpr std::array<Primary, 10> AIMS = {{
    {0, {100.0, 0.0, 0.0}},
    {C, {59.24, -38.96, -44.89}},
    {M, {50.19, 74.88, -3.16}},
    {Y, {91.06, -4.94, 88.87}},
    {K, {20.5, 0.59, -0.09}},
    {M | Y, {50.09, 68.8, 45.27}},
    {C | Y, {55.62, -65.19, 29.29}},
    {C | M, {27.31, 21.72, -45.23}},
    {C | M | Y, {25.72, 2.0, 0.11}},
    {C | M | Y | K, {9.02, 0.18, 0.0}},
}};

// Published mid-tone effective areas at nominal 64/255, 128/255, 191/255, per ink C, M, Y, K.
constexpr std::array<std::array<double, 3>, 4> MIDTONES = {{
    {0.3532, 0.637, 0.8479},
    {0.3206, 0.5923, 0.8137},
    {0.3774, 0.6578, 0.8562},
    {0.3025, 0.5657, 0.7894},
}};

// Monotonic cubic through points (x ascending), Fritsch-Carlson tangents.
struct MonotoneCubic {
  std::vector<double> x, y, m;

  MonotoneCubic(std::vector<double> xs, std::vector<double> ys)
      : x(std::move(xs)), y(std::move(ys)) {
    const std::size_t n = x.size();
    std::vector<double> d(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) d[i] = (y[i + 1] - y[i]) / (x[i + 1] - x[i]);
    m.assign(n, 0.0);
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (std::size_t i = 1; i + 1 < n; ++i)
      m[i] = d[i - 1] * d[i] <= 0.0 ? 0.0 : (d[i - 1] + d[i]) / 2.0;
    for (std::size_t i = 0; i + 1 < n; ++i) {
      if (d[i] == 0.0) {
        m[i] = m[i + 1] = 0.0;
        continue;
      }
      const double a = m[i] / d[i], b = m[i + 1] / d[i], s = a * a + b * b;
      if (s > 9.0) {
        const double t = 3.0 / std::sqrt(s);
        m[i] = t * a * d[i];
        m[i + 1] = t * b * d[i];
      }
    }
  }
  double operator()(double v) const {
    if (v <= x.front()) return y.front();
    if (v >= x.back()) return y.back();
    std::size_t i = 0;
    while (v > x[i + 1]) ++i;
    const double h = x[i + 1] - x[i], t = (v - x[i]) / h;
    const double t2 = t * t, t3 = t2 * t;
    return (2 * t3 - 3 * t2 + 1) * y[i] + (t3 - 2 * t2 + t) * h * m[i] +
           (-2 * t3 + 3 * t2) * y[i + 1] + (t3 - t2) * h * m[i + 1];
  }
};

struct Model {
  std::array<Vec3, 16> prim_root{};                  // P_i^(1/n) per channel
  std::array<std::array<std::uint16_t, 256>, 4> in;  // the A2B input tables

  Model() {
    std::array<Vec3, 16> rel{};
    std::array<bool, 16> known{};
    for (const auto& p : AIMS) {
      rel[p.inks] = rel_from_lab(p.lab);
      known[p.inks] = true;
    }
    for (unsigned set = 0; set < 16; ++set) {
      if (known[set]) continue;  // black over fewer than three colour inks
      const unsigned colour = set & (C | M | Y);
      for (int ch = 0; ch < 3; ++ch) {
        const double a =
            std::log(rel[C | M | Y | K][ch] / rel[K][ch]) / std::log(rel[C | M | Y][ch]);
        rel[set][ch] = rel[K][ch] * std::pow(rel[colour][ch], a);
      }
    }
    for (unsigned i = 0; i < 16; ++i)
      for (int ch = 0; ch < 3; ++ch)
        prim_root[i][ch] = std::pow(rel[i][ch], 1.0 / YULE_NIELSEN[ch]);

    for (int ink = 0; ink < 4; ++ink) {
      const MonotoneCubic gain({0.0, 64.0 / 255.0, 128.0 / 255.0, 191.0 / 255.0, 1.0},
                               {0.0, MIDTONES[ink][0], MIDTONES[ink][1], MIDTONES[ink][2], 1.0});
      for (int i = 0; i < 256; ++i)
        in[ink][i] = static_cast<std::uint16_t>(
            std::lround(std::clamp(gain(i / 255.0), 0.0, 1.0) * 65535.0));
    }
  }

  // Effective area of a nominal amount, read from the table as a colour engine reads it
  // (linear between entries).
  double gain(int ink, double v) const {
    const double p = std::clamp(v, 0.0, 1.0) * 255.0;
    const int i = std::min(254, static_cast<int>(p));
    const double t = p - i;
    return ((1.0 - t) * in[ink][i] + t * in[ink][i + 1]) / 65535.0;
  }

  // CIELAB of effective areas (c, m, y, k).
  Vec3 lab_of_areas(const std::array<double, 4>& a) const {
    Vec3 root{};
    for (unsigned set = 0; set < 16; ++set) {
      double w = 1.0;
      for (int ink = 0; ink < 4; ++ink) w *= (set >> ink) & 1u ? a[ink] : 1.0 - a[ink];
      if (w == 0.0) continue;
      for (int ch = 0; ch < 3; ++ch) root[ch] += w * prim_root[set][ch];
    }
    Vec3 rel;
    for (int ch = 0; ch < 3; ++ch) rel[ch] = std::pow(std::max(0.0, root[ch]), YULE_NIELSEN[ch]);
    return lab_from_rel(rel);
  }
  // CIELAB of nominal ink amounts.
  Vec3 lab_of_ink(const std::array<double, 4>& v) const {
    return lab_of_areas({gain(0, v[0]), gain(1, v[1]), gain(2, v[2]), gain(3, v[3])});
  }
};

// ---- Separation ----------------------------------------------------------------------------

// Black for a colour of lightness L whose share of the grey component is `share` (1 on the
// grey axis), in steps of 4 % of full ink.
double black_for(double L, double share) {
  static const MonotoneCubic curve({0.0, 22.0, 50.2, 75.3}, {0.92, 0.88, 0.20, 0.0});
  if (L >= 75.3) return 0.0;
  return std::round(curve(std::max(0.0, L)) * std::clamp(share, 0.0, 1.0) * 25.0) / 25.0;
}

// Nearest point of {0 <= x_i <= 1, sum x <= s}: per-coordinate clamp, then a common shift
// found by bisection when the sum is over.
Vec3 project(Vec3 x, double s) {
  auto clamped = [&](double tau) {
    Vec3 r;
    for (int i = 0; i < 3; ++i) r[i] = std::clamp(x[i] - tau, 0.0, 1.0);
    return r;
  };
  Vec3 r = clamped(0.0);
  if (r[0] + r[1] + r[2] <= s) return r;
  double lo = 0.0, hi = 2.0;
  for (int it = 0; it < 60; ++it) {
    const double mid = (lo + hi) / 2.0;
    const Vec3 t = clamped(mid);
    (t[0] + t[1] + t[2] > s ? lo : hi) = mid;
  }
  return clamped(hi);
}

double dist2(const Vec3& a, const Vec3& b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
         (a[2] - b[2]) * (a[2] - b[2]);
}

// The distance the separation minimises: CIELAB with a* and b* weighted up to 4 times near the
// grey axis, so that greys beyond the press's darkest black stay neutral instead of trading
// neutrality for a little depth.
Vec3 weighted(const Vec3& lab, const Vec3& target) {
  const double c = std::hypot(target[1], target[2]) / 12.0;
  const double s = std::sqrt(1.0 + 3.0 * std::exp(-c * c));
  return {lab[0], s * lab[1], s * lab[2]};
}

// C, M, Y (nominal) that with black k come nearest to `target`, starting from `x`.
Vec3 solve_cmy(const Model& model, const Vec3& target, double k, Vec3 x) {
  const double budget = std::max(0.0, TOTAL_INK - k);
  const Vec3 want = weighted(target, target);
  auto lab = [&](const Vec3& v) {
    return weighted(model.lab_of_ink({v[0], v[1], v[2], k}), target);
  };
  x = project(x, budget);
  Vec3 cur = lab(x);
  double cost = dist2(cur, want), lambda = 1e-3;
  for (int it = 0; it < 200 && cost > 1e-10; ++it) {
    // Jacobian by one-sided differences, stepping inward at the upper edge.
    std::array<Vec3, 3> J{};
    for (int j = 0; j < 3; ++j) {
      Vec3 xp = x;
      const double h = x[j] > 0.5 ? -1e-5 : 1e-5;
      xp[j] += h;
      const Vec3 lp = lab(xp);
      for (int i = 0; i < 3; ++i) J[i][j] = (lp[i] - cur[i]) / h;
    }
    Vec3 g{};
    std::array<Vec3, 3> H{};
    for (int a = 0; a < 3; ++a) {
      for (int i = 0; i < 3; ++i) g[a] += J[i][a] * (want[i] - cur[i]);
      for (int b = 0; b < 3; ++b)
        for (int i = 0; i < 3; ++i) H[a][b] += J[i][a] * J[i][b];
    }
    bool improved = false;
    for (int tries = 0; tries < 12 && !improved; ++tries) {
      std::array<Vec3, 3> A = H;
      for (int a = 0; a < 3; ++a) A[a][a] += lambda * (H[a][a] + 1e-6);
      // 3 x 3 solve by Cramer's rule.
      auto det3 = [](const std::array<Vec3, 3>& m) {
        return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
               m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
               m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
      };
      const double d = det3(A);
      Vec3 step{};
      for (int c = 0; c < 3; ++c) {
        std::array<Vec3, 3> Ac = A;
        for (int r = 0; r < 3; ++r) Ac[r][c] = g[r];
        step[c] = d != 0.0 ? det3(Ac) / d : 0.0;
      }
      Vec3 xn{x[0] + step[0], x[1] + step[1], x[2] + step[2]};
      xn = project(xn, budget);
      const Vec3 ln = lab(xn);
      const double cn = dist2(ln, want);
      if (cn < cost) {
        const bool tiny = cost - cn < 1e-12;
        x = xn;
        cur = ln;
        cost = cn;
        lambda = std::max(1e-7, lambda / 10.0);
        improved = true;
        if (tiny) it = 1000;
      } else {
        lambda *= 10.0;
      }
    }
    if (!improved) break;
  }
  return x;
}

// ---- ICC writing ---------------------------------------------------------------------------

struct Bytes {
  std::vector<std::uint8_t> b;
  void u8(unsigned v) { b.push_back(static_cast<std::uint8_t>(v)); }
  void u16(unsigned v) {
    u8(v >> 8);
    u8(v & 0xFF);
  }
  void u32(std::uint32_t v) {
    u16(v >> 16);
    u16(v & 0xFFFF);
  }
  void sig(const char* s) {
    for (int i = 0; i < 4; ++i) u8(static_cast<unsigned char>(s[i]));
  }
  void zeros(std::size_t n) { b.insert(b.end(), n, 0); }
  void pad4() { zeros((4 - b.size() % 4) % 4); }
  void put_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  }
};

std::uint16_t u16_of(double v) {
  return static_cast<std::uint16_t>(std::lround(std::clamp(v, 0.0, 65535.0)));
}

// lut16 header: channels, grid, identity matrix, 256-entry tables.
void lut16_head(Bytes& o, unsigned in, unsigned out, unsigned grid) {
  o.sig("mft2");
  o.zeros(4);
  o.u8(in);
  o.u8(out);
  o.u8(grid);
  o.u8(0);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) o.u32(r == c ? 0x00010000 : 0);
  o.u16(256);
  o.u16(256);
}
void identity_tables(Bytes& o, unsigned n) {
  for (unsigned c = 0; c < n; ++c)
    for (unsigned i = 0; i < 256; ++i) o.u16(i * 257);
}
void lab16(Bytes& o, const Vec3& lab) {
  o.u16(u16_of(lab[0] * 652.8));
  o.u16(u16_of((lab[1] + 128.0) * 256.0));
  o.u16(u16_of((lab[2] + 128.0) * 256.0));
}

Bytes a2b_table(const Model& model) {
  Bytes o;
  lut16_head(o, 4, 3, 9);
  for (const auto& t : model.in)
    for (const auto v : t) o.u16(v);
  for (int c = 0; c < 9; ++c)
    for (int m = 0; m < 9; ++m)
      for (int y = 0; y < 9; ++y)
        for (int k = 0; k < 9; ++k)
          lab16(o, model.lab_of_areas({c / 8.0, m / 8.0, y / 8.0, k / 8.0}));
  identity_tables(o, 3);
  return o;
}

constexpr int B2A_GRID = 33;

// The B2A lightness input curve (see 5. above), as a function of the encoded L*: the identity
// up to the last node below white, then a straight line that reaches full scale at table
// entry 254 (65278), the entry just below white's 65280, so that a colour engine
// interpolating the 256 entries maps white, and everything lighter, exactly to the top node.
double b2a_lightness_curve(double encoded) {
  constexpr double last = (B2A_GRID - 2) * 65535.0 / (B2A_GRID - 1), top = 254.0 * 257.0;
  if (encoded <= last) return encoded;
  return std::min(65535.0, last + (encoded - last) * (65535.0 - last) / (top - last));
}

// L* of B2A lightness node li: the nodes below the top keep their even spacing over the
// encoding; the top node is the paper's white.
double b2a_node_lightness(int li) {
  return li == B2A_GRID - 1 ? 100.0 : li * 65535.0 / (B2A_GRID - 1) / 652.8;
}

Bytes b2a_table(const Model& model) {
  constexpr int N = B2A_GRID;
  Bytes o;
  lut16_head(o, 3, 4, N);
  for (unsigned i = 0; i < 256; ++i) o.u16(u16_of(b2a_lightness_curve(i * 257.0)));
  identity_tables(o, 2);
  std::vector<std::array<double, 4>> ink(N * N * N);
  auto grey_of = [](const Vec3& x) { return std::min({x[0], x[1], x[2]}); };
  // Each lightness slice is solved on its own (its starting points come only from inside the
  // slice), so the slices run on threads and the bytes do not depend on their number.
  auto slice = [&](int li) {
    const double L = b2a_node_lightness(li);
    const double grey = grey_of(solve_cmy(model, {L, 0.0, 0.0}, 0.0, {0.4, 0.4, 0.4}));
    Vec3 prev{0.3, 0.3, 0.3}, prev0 = prev;
    for (int ai = 0; ai < N; ++ai) {
      Vec3 row_start = prev, row_start0 = prev0;
      for (int bi = 0; bi < N; ++bi) {
        const double a = ai * 65535.0 / (N - 1) / 256.0 - 128.0;
        const double b = bi * 65535.0 / (N - 1) / 256.0 - 128.0;
        const Vec3 want{L, a, b};
        const Vec3 x0 = solve_cmy(model, want, 0.0, bi == 0 ? row_start0 : prev0);
        prev0 = x0;
        if (bi == 0) row_start0 = x0;
        const double k = black_for(L, grey > 1e-6 ? grey_of(x0) / grey : 1.0);
        // Two starts (the neighbour's answer and a mid grey) guard against a poor local minimum.
        const Vec3 x1 = solve_cmy(model, want, k, bi == 0 ? row_start : prev);
        const Vec3 x2 = solve_cmy(model, want, k, {0.4, 0.4, 0.4});
        auto error = [&](const Vec3& x) {
          return dist2(weighted(model.lab_of_ink({x[0], x[1], x[2], k}), want),
                       weighted(want, want));
        };
        const double e1 = error(x1), e2 = error(x2);
        const Vec3 x = e2 + 1e-9 < e1 ? x2 : x1;
        prev = x;
        if (bi == 0) row_start = x;
        const double step = 65535.0 / (N - 1) / 256.0;
        const bool paper = li == N - 1 && std::max(std::abs(a), std::abs(b)) < step * 1.01;
        ink[(li * N + ai) * N + bi] =
            paper ? std::array<double, 4>{} : std::array<double, 4>{x[0], x[1], x[2], k};
      }
    }
  };
  std::atomic<int> next{0};
  std::vector<std::thread> workers;
  const unsigned n_threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  for (unsigned t = 0; t < n_threads; ++t)
    workers.emplace_back([&] {
      for (int li = next++; li < N; li = next++) slice(li);
    });
  for (auto& w : workers) w.join();
  for (const auto& v : ink)
    for (const double c : v) o.u16(u16_of(c * 65535.0));
  identity_tables(o, 4);
  return o;
}

Bytes profile(const Model& model) {
  static const char DESC[] = "Verdalux SWOP (TR001-style coated web)";
  static const char CPRT[] =
      "This profile may be used freely; it is made from published SWOP aims.";
  static_assert(sizeof(DESC) == 39);
  static_assert(sizeof(CPRT) == 70);

  Bytes o;
  o.zeros(4);  // size, filled in at the end
  o.sig("none");
  o.u32(0x02400000);
  o.sig("prtr");
  o.sig("CMYK");
  o.sig("Lab ");
  for (const unsigned v : {2026u, 10u, 14u, 0u, 0u, 0u}) o.u16(v);
  o.sig("acsp");
  o.zeros(4 + 4 + 4 + 4 + 8);  // platform, flags, manufacturer, model, attributes
  o.u32(0);                    // perceptual
  o.u32(0x0000F6D6);
  o.u32(0x00010000);
  o.u32(0x0000D32D);
  o.sig("none");
  o.zeros(16 + 28);

  Bytes desc;
  desc.sig("desc");
  desc.zeros(4);
  desc.u32(sizeof(DESC));
  for (const char c : DESC) desc.u8(static_cast<unsigned char>(c));
  desc.u32(0);
  desc.u32(0);
  desc.u16(0);
  desc.u8(0);
  desc.zeros(67);

  Bytes cprt;
  cprt.sig("text");
  cprt.zeros(4);
  for (const char c : CPRT) cprt.u8(static_cast<unsigned char>(c));

  Bytes wtpt;
  wtpt.sig("XYZ ");
  wtpt.zeros(4);
  wtpt.u32(0x0000CC24);
  wtpt.u32(0x0000D465);
  wtpt.u32(0x0000A84E);

  const Bytes a2b = a2b_table(model);
  const Bytes b2a = b2a_table(model);

  struct Entry {
    const char* sig;
    const Bytes* data;
  };
  const std::array<Entry, 9> tags = {{{"desc", &desc},
                                      {"cprt", &cprt},
                                      {"wtpt", &wtpt},
                                      {"A2B0", &a2b},
                                      {"A2B1", &a2b},
                                      {"A2B2", &a2b},
                                      {"B2A0", &b2a},
                                      {"B2A1", &b2a},
                                      {"B2A2", &b2a}}};
  o.u32(tags.size());
  const std::size_t table_at = o.b.size();
  o.zeros(tags.size() * 12);
  std::vector<std::pair<const Bytes*, std::size_t>> placed;
  for (std::size_t i = 0; i < tags.size(); ++i) {
    std::size_t at = 0;
    for (const auto& [data, off] : placed)
      if (data == tags[i].data) at = off;
    if (at == 0) {
      o.pad4();
      at = o.b.size();
      o.b.insert(o.b.end(), tags[i].data->b.begin(), tags[i].data->b.end());
      placed.emplace_back(tags[i].data, at);
    }
    const std::size_t e = table_at + i * 12;
    for (int c = 0; c < 4; ++c) o.b[e + c] = static_cast<std::uint8_t>(tags[i].sig[c]);
    o.put_u32(e + 4, static_cast<std::uint32_t>(at));
    o.put_u32(e + 8, static_cast<std::uint32_t>(tags[i].data->b.size()));
  }
  o.put_u32(0, static_cast<std::uint32_t>(o.b.size()));
  return o;
}

bool write_source(const std::string& path, const std::vector<std::uint8_t>& b) {
  std::ofstream f(path, std::ios::binary);
  f << "// Generated by tools/cmyk_profile_gen from its documented ink model; do not edit.\n"
       "// Regenerate with: cmake --build build --target cmyk_profile_source\n"
       "#include \"cmyk/mod.hpp\"\n\n"
       "namespace cmyk {\n\n"
       "const std::array<std::uint8_t, PROFILE_SIZE> PROFILE_BYTES = {\n";
  for (std::size_t i = 0; i < b.size(); ++i) {
    f << static_cast<unsigned>(b[i]) << ',';
    if (i % 32 == 31 || i + 1 == b.size()) f << '\n';
  }
  f << "};\n\n}  // namespace cmyk\n";
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s OUT.cpp [OUT.icc]\n", argv[0]);
    return 2;
  }
  const Model model;
  const Bytes icc = profile(model);
  if (!write_source(argv[1], icc.b)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc == 3) {
    std::ofstream f(argv[2], std::ios::binary);
    f.write(reinterpret_cast<const char*>(icc.b.data()),
            static_cast<std::streamsize>(icc.b.size()));
    if (!f) {
      std::fprintf(stderr, "cannot write %s\n", argv[2]);
      return 1;
    }
  }
  return 0;
}
