// Twins of the blur kernels: the separable Gaussian (conv_h, conv_v), the one-direction box
// means by sliding sums (lib_slide) and by cumulative sums (lib_scan4), the square means in two
// passes (lib_box2d) and the self-guided filter's model on them.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <type_traits>
#include <utility>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/kernels.hpp"
#include "gpu/native/families.hpp"
#include "gpu/native/lanes.hpp"
#include "gpu/native/noise.hpp"

namespace gpu::native {

// The family's own names, apart from those of the other families' files built with it.
namespace blur {

namespace {

using noise_twin::F8;
using noise_twin::lanes;
using noise_twin::lanes_out;

// a[i] += b[i] (or -=) for i < n, in vector registers.
void add_into(float* __restrict a, const float* __restrict b, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) store4(a + i, load4(a + i) + load4(b + i));
  for (; i < n; ++i) a[i] += b[i];
}
void take_from(float* __restrict a, const float* __restrict b, std::int32_t n) {
  std::int32_t i = 0;
  for (; i + 4 <= n; i += 4) store4(a + i, load4(a + i) - load4(b + i));
  for (; i < n; ++i) a[i] -= b[i];
}

// GLSL's int() of a parameter as this device converts: toward zero, and the least integer for
// NaN or a value no int holds (so a size from such a block writes nothing).
std::int32_t to_int(float v) {
  if (!(v > -2147483648.0f && v < 2147483648.0f)) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// The size a kernel writes: the block's, never past either texture.
struct Size {
  std::int32_t w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
};
Size size_of(float w, float h, const Image& src, const Image& dst) {
  return {std::min({to_int(w), static_cast<std::int32_t>(src.width),
                    static_cast<std::int32_t>(dst.width)}),
          std::min({to_int(h), static_cast<std::int32_t>(src.height),
                    static_cast<std::int32_t>(dst.height)})};
}

// How far along a line `invocations` that make `per` outputs each reach, capped at `len`.
std::int32_t covered(std::uint64_t invocations, std::uint64_t per, std::int32_t len) {
  return static_cast<std::int32_t>(std::min<std::uint64_t>(invocations * per, len));
}

// [SECTION] the separable Gaussian

constexpr std::int32_t CONV_MAX_RADIUS = 12;

// What conv_h and conv_v read: the weights (zero past the buffer, as robust reads give them).
struct Conv {
  Size size;
  std::int32_t r = 0;
  std::array<float, 2 * CONV_MAX_RADIUS + 1> k{};
};

bool conv_setup(const Dispatch& d, Conv& c) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() == 0 || dst.float_channels() != 1) return false;
  const auto& prm = d.block<ScanPrm>(2);
  c.size = size_of(prm.w, prm.h, src, dst);
  c.r = std::clamp(to_int(prm.r), 0, CONV_MAX_RADIUS);
  const auto weights = d.words<const float>(3);
  for (std::int32_t j = 0; j <= 2 * c.r; ++j)
    c.k[j] = static_cast<std::size_t>(j) < weights.size() ? weights[j] : 0.0f;
  return true;
}

// Outputs of a row or a column at a time, in registers: four vectors of four.
constexpr std::int32_t CONV_RUN = 16;

// out[x] = sum over j of k[j] * in[x + j], for x < n, each sum in ascending j as the kernel adds;
// `in` holds n + 2r values rounded up to a whole run.
void conv_line(const float* __restrict in, float* __restrict out, std::int32_t n, const Conv& c) {
  const std::int32_t taps = 2 * c.r + 1;
  std::int32_t x = 0;
  for (; x < n; x += CONV_RUN) {
    F4 s0 = c.k[0] * load4(in + x), s1 = c.k[0] * load4(in + x + 4);
    F4 s2 = c.k[0] * load4(in + x + 8), s3 = c.k[0] * load4(in + x + 12);
    for (std::int32_t j = 1; j < taps; ++j) {
      const float kj = c.k[j];
      s0 += kj * load4(in + x + j);
      s1 += kj * load4(in + x + j + 4);
      s2 += kj * load4(in + x + j + 8);
      s3 += kj * load4(in + x + j + 12);
    }
    if (x + CONV_RUN <= n) {
      store4(out + x, s0);
      store4(out + x + 4, s1);
      store4(out + x + 8, s2);
      store4(out + x + 12, s3);
    } else {
      float t[CONV_RUN];
      store4(t, s0);
      store4(t + 4, s1);
      store4(t + 8, s2);
      store4(t + 12, s3);
      std::copy(t, t + (n - x), out + x);
    }
  }
}

std::int32_t whole_runs(std::int32_t n) {
  return (n + CONV_RUN - 1) / CONV_RUN * CONV_RUN;
}

}  // namespace

std::int32_t conv_line_floats(std::int32_t n, std::int32_t r) {
  return whole_runs(n) + 2 * r;
}

void conv_row(const float* line, float* out, std::int32_t n, std::int32_t r, const float* k) {
  Conv c;
  c.r = std::clamp(r, 0, CONV_MAX_RADIUS);
  std::copy(k, k + 2 * c.r + 1, c.k.begin());
  conv_line(line, out, n, c);
}

namespace {

// conv_h: each row's first channel, edges extended (the kernel clamps every fetch into the size).
bool conv_h(const Dispatch& d) {
  Conv c;
  if (!conv_setup(d, c)) return false;
  if (c.size.empty()) return true;
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const std::int32_t w = covered(std::uint64_t{d.groups_x} * 16, 4, c.size.w);
  const std::int32_t h = covered(std::uint64_t{d.groups_y} * 16, 1, c.size.h);
  if (w <= 0 || h <= 0) return true;
  const std::uint32_t ch = src.float_channels();
  const std::int32_t r = c.r, last = c.size.w - 1;
  for_rows(h, w * (2 * r + 1), [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> line(whole_runs(w) + 2 * r);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = src.row(y);
      for (std::int32_t i = 0; i < static_cast<std::int32_t>(line.size()); ++i)
        line[i] = in[std::clamp(i - r, 0, last) * ch];
      conv_line(line.data(), dst.row_out(y), w, c);
    }
  });
  return true;
}

// conv_v: each column's first channel, edges extended; rows of outputs at a time, each from the
// 2r + 1 source rows around it.
bool conv_v(const Dispatch& d) {
  Conv c;
  if (!conv_setup(d, c)) return false;
  if (c.size.empty()) return true;
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const std::int32_t w = covered(std::uint64_t{d.groups_x} * 16, 1, c.size.w);
  const std::int32_t h = covered(std::uint64_t{d.groups_y} * 16, 4, c.size.h);
  if (w <= 0 || h <= 0) return true;
  const std::uint32_t ch = src.float_channels();
  const std::int32_t r = c.r, last = c.size.h - 1, taps = 2 * r + 1;
  for_rows(h, w * taps, [&](std::uint32_t y0, std::uint32_t y1) {
    std::array<const float*, 2 * CONV_MAX_RADIUS + 1> rows{};
    // A one-channel source is read in place up to its last whole run; the rest (and every
    // other source) is gathered into a few columns' worth of values first.
    const std::int32_t direct = ch == 1 ? (w / CONV_RUN) * CONV_RUN : 0;
    std::vector<float> gathered(static_cast<std::size_t>(taps) * CONV_RUN);
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::int32_t j = 0; j < taps; ++j)
        rows[j] = src.row(std::clamp(static_cast<std::int32_t>(y) - r + j, 0, last));
      float* out = dst.row_out(y);
      for (std::int32_t x = 0; x < direct; x += CONV_RUN) {
        F4 s[4];
        for (int q = 0; q < 4; ++q) s[q] = c.k[0] * load4(rows[0] + x + 4 * q);
        for (std::int32_t j = 1; j < taps; ++j) {
          const float kj = c.k[j];
          for (int q = 0; q < 4; ++q) s[q] += kj * load4(rows[j] + x + 4 * q);
        }
        for (int q = 0; q < 4; ++q) store4(out + x + 4 * q, s[q]);
      }
      for (std::int32_t x = direct; x < w; x += CONV_RUN) {
        const std::int32_t n = std::min(CONV_RUN, w - x);
        for (std::int32_t j = 0; j < taps; ++j)
          for (std::int32_t i = 0; i < n; ++i) gathered[j * CONV_RUN + i] = rows[j][(x + i) * ch];
        for (std::int32_t i = 0; i < n; ++i) {
          float s = c.k[0] * gathered[i];
          for (std::int32_t j = 1; j < taps; ++j) s += c.k[j] * gathered[j * CONV_RUN + i];
          out[x + i] = s;
        }
      }
    }
  });
  return true;
}

// [SECTION] means by cumulative sums (lib_scan4)

// A workgroup's outputs along its line and its largest window. The mean is a difference of two
// running sums over up to 1024 values, so it is only the kernel's to the last bits when every
// sum is taken in the kernel's order, which follows the device's subgroups.
constexpr std::int32_t SCAN_TILE = 256;
constexpr std::int32_t SCAN_MOST = 1024;
// lavapipe runs a subgroup as one vector of its unit: eight floats where the processor has
// 256-bit vectors (AVX, as it uses even where wider ones exist), else four.
constexpr std::int32_t SCAN_SUBGROUP_MIN = 4;
std::int32_t scan_subgroup() {
#if defined(__x86_64__) || defined(__i386__)
  static const std::int32_t n = __builtin_cpu_supports("avx") ? 8 : SCAN_SUBGROUP_MIN;
  return n;
#else
  return SCAN_SUBGROUP_MIN;
#endif
}
constexpr std::int32_t SCAN_MAX_RADIUS = 384;

// Sixteen floats side by side: a block of lines' summed channels, scanned together, as four
// vectors of four or two of eight (where the processor has AVX2; the same bits either way).
constexpr std::int32_t LANES = 16;
// The vectors are held at the alignment of a float: outside the AVX2 entry point eight-lane
// vectors are aligned to 16 bytes only, so heap storage made there need not be aligned to 32.
template <class F>
struct LanesOf {
  static constexpr std::size_t Q = LANES / (sizeof(F) / sizeof(float));
  typename noise_twin::Unaligned<F>::U q[Q];
};
// The steps on them written out by folds, in place (g++ at -O2 unrolls no such loop, and eight
// lanes passed by value would change the calling convention outside the AVX2 entry point).
template <class F, std::size_t... I>
[[gnu::always_inline]] inline void add_lanes(LanesOf<F>& a, const LanesOf<F>& b,
                                             std::index_sequence<I...>) {
  ((a.q[I] = a.q[I] + b.q[I]), ...);
}
template <class F>
[[gnu::always_inline]] inline void add_lanes(LanesOf<F>& a, const LanesOf<F>& b) {
  add_lanes(a, b, std::make_index_sequence<LanesOf<F>::Q>());
}
template <class F, std::size_t... I>
[[gnu::always_inline]] inline void add_floats(LanesOf<F>& a, const float* b,
                                              std::index_sequence<I...>) {
  constexpr std::size_t N = sizeof(F) / sizeof(float);
  ((a.q[I] = a.q[I] + lanes<F>(b + N * I)), ...);
}
// out = (a - b) / count, or a / count without b.
template <class F, std::size_t... I>
[[gnu::always_inline]] inline void mean_of(float* out, const LanesOf<F>& a, const LanesOf<F>* b,
                                           float count, std::index_sequence<I...>) {
  constexpr std::size_t N = sizeof(F) / sizeof(float);
  if (b)
    ((lanes_out<F>(out + N * I) = (a.q[I] - b->q[I]) / count), ...);
  else
    ((lanes_out<F>(out + N * I) = a.q[I] / count), ...);
}

// One direction's form: along rows or columns, extended (edge values outside, over 2r + 1) or
// shrinking (zero outside, over the values inside), and the run length the pipeline fixed.
struct ScanForm {
  bool rows = true;
  bool ext = false;
  std::int32_t run_cap = 4;
};

// The scratch of one block of lines: the running sums, the runs' totals and their prefixes.
template <class F>
struct ScanScratch {
  std::vector<LanesOf<F>> sums = std::vector<LanesOf<F>>(SCAN_MOST);
  std::array<LanesOf<F>, SCAN_TILE> runs{}, before{};
  std::array<LanesOf<F>, SCAN_TILE / SCAN_SUBGROUP_MIN> totals{};
  // A block's values along its lines, and a tile's means.
  std::vector<LanesOf<F>> staged;
  std::vector<float> means = std::vector<float>(static_cast<std::size_t>(SCAN_TILE) * LANES);
};
// One a worker, kept from one scan to the next: made anew for every task, blocks of this size
// went to and from the system's memory map, at a cost to every thread of the process.
template <class F>
ScanScratch<F>& scan_scratch() {
  thread_local ScanScratch<F> s;
  return s;
}

// The running sums of one workgroup's window (n values from `start`), as the kernel forms them:
// each invocation sums its run of `per` values in registers, each subgroup scans its runs'
// totals lane after lane, lane k of a subgroup adds the totals of the earlier subgroups k,
// k + size, k + 2 size ... and the subgroup adds its lanes' shares. at(t) gives the sixteen
// values at t. The kernel adds zero for a value outside a shrinking window, which changes no
// sum that starts at zero, so those are left out.
template <class F, class At>
[[gnu::always_inline]] inline void scan_window(ScanScratch<F>& s, std::int32_t start,
                                               std::int32_t n, std::int32_t len,
                                               const ScanForm& form, At& at) {
  constexpr auto Q = std::make_index_sequence<LanesOf<F>::Q>();
  const std::int32_t per = (n + SCAN_TILE - 1) / SCAN_TILE;
  const std::int32_t runs = std::min({per, form.run_cap, 4});
  for (std::int32_t li = 0; li < SCAN_TILE; ++li) {
    const std::int32_t a = li * per;
    LanesOf<F> run{};
    for (std::int32_t j = 0; j < runs && a + j < n; ++j) {
      const std::int32_t t = start + a + j;
      if (form.ext)
        add_floats(run, at(std::clamp(t, 0, len - 1)), Q);
      else if (t >= 0 && t < len)
        add_floats(run, at(t), Q);
      s.sums[a + j] = run;
    }
    s.runs[li] = run;
  }
  const std::int32_t size = scan_subgroup(), subgroups = SCAN_TILE / size;
  for (std::int32_t sg = 0; sg < subgroups; ++sg) {
    LanesOf<F> ex{};
    for (std::int32_t lane = 0; lane < size; ++lane) {
      const std::int32_t li = sg * size + lane;
      s.before[li] = ex;
      add_lanes(ex, s.runs[li]);
    }
    s.totals[sg] = ex;
  }
  for (std::int32_t sg = 1; sg < subgroups; ++sg) {
    LanesOf<F> earlier{};
    for (std::int32_t lane = 0; lane < size; ++lane) {
      LanesOf<F> share{};
      for (std::int32_t j = lane; j < sg; j += size) add_lanes(share, s.totals[j]);
      add_lanes(earlier, share);
    }
    for (std::int32_t lane = 0; lane < size; ++lane) add_lanes(s.before[sg * size + lane], earlier);
  }
  for (std::int32_t li = 0; li < SCAN_TILE; ++li) {
    const std::int32_t a = li * per;
    for (std::int32_t j = 0; j < runs && a + j < n; ++j) add_lanes(s.sums[a + j], s.before[li]);
  }
}

// Before code built for four lanes runs after eight-lane code: the upper halves of the vector
// registers cleared. g++ leaves them set across some calls out of an AVX2 function and at its
// return, and code of the other kind then waits on the processor's change of state at every
// step (the libm calls of the next twins on that worker measured five times slower).
template <class F>
[[gnu::always_inline]] inline void clean_upper() {
  if constexpr (sizeof(F) == 32) __builtin_ia32_vzeroupper();
}

// What the blocks of a scan kernel's lines share.
struct ScanLines {
  std::int32_t len = 0, lines = 0, tiles_in = 0, r = 0, n = 0;
  ScanForm form;
};

// Blocks b0 ... b1 - 1 of LANES / C lines (C summed channels each): stage(line0, lanes) fills
// the block's values at every position along its lines (LANES floats apart), and
// store(tile, n, line0, means) writes the block's means at positions tile ... tile + n - 1.
template <class F, std::int32_t C, class Stage, class Store>
[[gnu::always_inline]] inline void scan_blocks(const ScanLines& g, std::uint32_t b0,
                                               std::uint32_t b1, Stage& stage, Store& store) {
  constexpr std::int32_t BLOCK = LANES / C;
  constexpr auto Q = std::make_index_sequence<LanesOf<F>::Q>();
  ScanScratch<F>& s = scan_scratch<F>();
  // A block's values are gathered once, side by side, and the overlapping windows read them
  // from there.
  std::vector<LanesOf<F>>& staged = s.staged;
  staged.resize(static_cast<std::size_t>(g.len));
  std::vector<float>& means = s.means;
  for (std::uint32_t b = b0; b < b1; ++b) {
    const std::int32_t line0 = static_cast<std::int32_t>(b) * BLOCK;
    // The lanes of lines past the last stay zero.
    if (line0 + BLOCK > g.lines) std::fill(staged.begin(), staged.end(), LanesOf<F>{});
    clean_upper<F>();
    stage(line0, reinterpret_cast<float*>(staged.data()));
    auto at = [&](std::int32_t t) { return reinterpret_cast<const float*>(&staged[t]); };
    for (std::int32_t tile = 0; tile < g.tiles_in * SCAN_TILE; tile += SCAN_TILE) {
      scan_window(s, tile - g.r, g.n, g.len, g.form, at);
      const std::int32_t outs = std::min(SCAN_TILE, g.len - tile);
      for (std::int32_t li = 0; li < outs; ++li) {
        const std::int32_t p = tile + li;
        const float count =
            g.form.ext ? static_cast<float>(2 * g.r + 1)
                       : static_cast<float>(std::min(p + g.r + 1, g.len) - std::max(p - g.r, 0));
        mean_of(means.data() + static_cast<std::size_t>(li) * LANES, s.sums[li + 2 * g.r],
                li > 0 ? &s.sums[li - 1] : nullptr, count, Q);
      }
      clean_upper<F>();
      store(tile, outs, line0, means.data());
    }
  }
  clean_upper<F>();
}

template <std::int32_t C, class Stage, class Store>
void scan_blocks4(const ScanLines& g, std::uint32_t b0, std::uint32_t b1, Stage& stage,
                  Store& store) {
  scan_blocks<F4, C>(g, b0, b1, stage, store);
}
template <std::int32_t C, class Stage, class Store>
[[gnu::target("avx2")]] void scan_blocks8(const ScanLines& g, std::uint32_t b0, std::uint32_t b1,
                                          Stage& stage, Store& store) {
  scan_blocks<F8, C>(g, b0, b1, stage, store);
}

// Every line of a scan kernel, in blocks of LANES / C lines, over the calling thread's pool.
template <std::int32_t C, class Stage, class Store>
void scan_lines(std::int32_t len, std::int32_t lines, std::uint32_t tiles, std::int32_t r,
                const ScanForm& form, Stage&& stage, Store&& store) {
  constexpr std::int32_t BLOCK = LANES / C;
  const std::int32_t blocks = (lines + BLOCK - 1) / BLOCK;
  ScanLines g;
  g.len = len;
  g.lines = lines;
  g.r = r;
  g.form = form;
  g.n = std::min(SCAN_TILE + 2 * r, SCAN_MOST);
  g.tiles_in = std::min<std::int64_t>(tiles, (len + SCAN_TILE - 1) / SCAN_TILE);
  static const bool wide = __builtin_cpu_supports("avx2");
  for_rows(blocks, len * g.n / SCAN_TILE * BLOCK, [&](std::uint32_t b0, std::uint32_t b1) {
    if (wide)
      scan_blocks8<C>(g, b0, b1, stage, store);
    else
      scan_blocks4<C>(g, b0, b1, stage, store);
  });
}

// The lines of a block that exist: the rest of its lanes stay zero.
std::int32_t block_lines(std::int32_t line0, std::int32_t block, std::int32_t lines) {
  return std::min(block, lines - line0);
}

// What every scan kernel binds: src, dst, prm (w, h, r first), and its constants.
struct ScanSetup {
  Size size;
  std::int32_t r = 0;
  std::int32_t len = 0, lines = 0;
  ScanForm form;
};

bool scan_setup(const Dispatch& d, bool rows, bool ext, std::uint32_t read, std::uint32_t summed,
                ScanSetup& s) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() < read || dst.float_channels() < summed) return false;
  const auto& prm = d.block<ScanPrm>(2);
  s.size = size_of(prm.w, prm.h, src, dst);
  s.r = std::clamp(to_int(prm.r), 0, SCAN_MAX_RADIUS);
  s.form = {rows, ext, d.constant(2, 4)};
  s.len = rows ? s.size.w : s.size.h;
  // Workgroups past the lines leave; those past the tiles are never started.
  s.lines = std::min<std::int64_t>(rows ? s.size.h : s.size.w, d.groups_y);
  return true;
}

// A scan kernel: the C channels pick(texel, v) takes from each source texel summed (`plain`
// when those are the texel's first C channels as they are), and put(out, means) writing one
// texel of dst.
// Along rows, row_pick(texels, n, values) may take n texels' C values at once in place of
// pick (null: texel by texel).
template <std::int32_t C, class Pick, class Put, class RowPick = std::nullptr_t>
bool scan_kernel(const Dispatch& d, bool rows, bool ext, std::uint32_t read, bool plain,
                 Pick&& pick, Put&& put, RowPick row_pick = nullptr) {
  ScanSetup s;
  if (!scan_setup(d, rows, ext, read, C, s)) return false;
  if (s.size.empty() || s.lines <= 0) return true;
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const std::uint32_t sc = src.float_channels(), dc = dst.float_channels();
  constexpr std::int32_t BLOCK = LANES / C;
  const std::int32_t lines = s.lines;
  const std::int32_t len = s.len;
  auto stage = [&](std::int32_t line0, float* out) {
    const std::int32_t m = block_lines(line0, BLOCK, lines);
    if (rows) {
      // Line after line: each texel's values go to their place among the block's.
      if constexpr (!std::is_same_v<RowPick, std::nullptr_t>) {
        constexpr std::int32_t PART = 256;
        float part[PART * C];
        for (std::int32_t l = 0; l < m; ++l) {
          const float* in = src.row(line0 + l);
          for (std::int32_t t0 = 0; t0 < len; t0 += PART) {
            const std::int32_t n = std::min(PART, len - t0);
            row_pick(in + static_cast<std::size_t>(t0) * sc, n, part);
            float* o = out + static_cast<std::size_t>(t0) * LANES + l * C;
            for (std::int32_t t = 0; t < n; ++t)
              std::copy(part + t * C, part + t * C + C, o + static_cast<std::size_t>(t) * LANES);
          }
        }
        return;
      }
      for (std::int32_t l = 0; l < m; ++l) {
        const float* in = src.row(line0 + l);
        float* o = out + l * C;
        for (std::int32_t t = 0; t < len; ++t)
          pick(in + static_cast<std::size_t>(t) * sc, o + static_cast<std::size_t>(t) * LANES);
      }
      return;
    }
    // Row after row down the block's columns, the rows ahead asked for early: they lie a
    // texture's pitch apart, further than the processor looks ahead by itself.
    constexpr std::int32_t AHEAD = 8;
    const std::size_t first = static_cast<std::size_t>(line0) * sc;
    for (std::int32_t t = 0; t < len; ++t) {
      if (t + AHEAD < len) __builtin_prefetch(src.row(t + AHEAD) + first);
      const float* in = src.row(t) + first;
      float* o = out + static_cast<std::size_t>(t) * LANES;
      // A block of whole texels taken as they are is one row's run of floats.
      if (plain && sc == static_cast<std::uint32_t>(C))
        std::copy(in, in + m * C, o);
      else
        for (std::int32_t l = 0; l < m; ++l) pick(in + l * sc, o + l * C);
    }
  };
  auto store = [&](std::int32_t tile, std::int32_t n, std::int32_t line0, const float* means) {
    const std::int32_t k = block_lines(line0, BLOCK, lines);
    if (rows) {
      for (std::int32_t l = 0; l < k; ++l) {
        float* o = dst.row_out(line0 + l) + static_cast<std::size_t>(tile) * dc;
        for (std::int32_t i = 0; i < n; ++i)
          put(o + static_cast<std::size_t>(i) * dc,
              means + static_cast<std::size_t>(i) * LANES + l * C);
      }
      return;
    }
    for (std::int32_t i = 0; i < n; ++i) {
      float* o = dst.row_out(tile + i) + static_cast<std::size_t>(line0) * dc;
      for (std::int32_t l = 0; l < k; ++l)
        put(o + static_cast<std::size_t>(l) * dc,
            means + static_cast<std::size_t>(i) * LANES + l * C);
    }
  };
  scan_lines<C>(s.len, lines, d.groups_x, s.r, s.form, stage, store);
  return true;
}

// The plain scan kernels: the first C channels of src summed, the means stored into dst's
// channels (zero past C).
template <std::int32_t C>
bool scan_plain(const Dispatch& d, bool rows, bool ext) {
  const std::uint32_t dc = d.image(1).float_channels();
  auto take = [](const float* t, float* v) { std::copy(t, t + C, v); };
  if (dc == static_cast<std::uint32_t>(C))
    return scan_kernel<C>(d, rows, ext, C, true, take,
                          [](float* out, const float* m) { std::copy(m, m + C, out); });
  return scan_kernel<C>(d, rows, ext, C, true, take, [dc](float* out, const float* m) {
    for (std::uint32_t c = 0; c < dc; ++c) out[c] = c < static_cast<std::uint32_t>(C) ? m[c] : 0.0f;
  });
}

bool scan4_h(const Dispatch& d) {
  return scan_plain<4>(d, true, false);
}
bool scan4_v(const Dispatch& d) {
  return scan_plain<4>(d, false, false);
}
bool scan2_h(const Dispatch& d) {
  return scan_plain<2>(d, true, false);
}
bool scan2_v(const Dispatch& d) {
  return scan_plain<2>(d, false, false);
}
bool scan_ext_h(const Dispatch& d) {
  return scan_plain<1>(d, true, true);
}
bool scan_ext_v(const Dispatch& d) {
  return scan_plain<1>(d, false, true);
}

// [SECTION] square means in two passes (lib_box2d)

constexpr std::int32_t BOX2D_RUN = 8;  // outputs an invocation makes (B2_RUN)
constexpr std::int32_t BOX2D_MAX_RADIUS = 8;

// A texel as the kernels fetch it: a format's missing channels read as (0, 0, 0, 1).
void fetch4(const Image& im, std::uint32_t x, std::uint32_t y, float* v) {
  const std::uint32_t ch = im.float_channels();
  const float* t = im.row(y) + static_cast<std::size_t>(x) * ch;
  for (std::uint32_t c = 0; c < 4; ++c) v[c] = c < ch ? t[c] : c == 3 ? 1.0f : 0.0f;
}

std::int32_t box2d_radius(const Dispatch& d, float prm_r) {
  const std::int32_t fixed = d.constant(2, -1);
  return fixed >= 0 ? std::min(fixed, BOX2D_MAX_RADIUS)
                    : std::clamp(to_int(prm_r), 0, BOX2D_MAX_RADIUS);
}

// Outputs of sum_taps a step: eight vectors of them, so that the additions of one tap overlap
// rather than wait for each other.
constexpr std::int32_t TAPS_RUN = 64;

}  // namespace

std::int32_t whole_taps_runs(std::int32_t n) {
  return (n + TAPS_RUN - 1) / TAPS_RUN * TAPS_RUN;
}

namespace {

// Outputs x ... x + K N - 1 of sum_taps, K vectors side by side, the steps written out by a fold
// (g++ at -O2 unrolls no loop of eight and then keeps the sums in memory, not in registers).
template <class F, std::size_t... Q>
[[gnu::always_inline]] inline void sum_taps_block(const float* __restrict in,
                                                  float* __restrict s_out, std::int32_t taps,
                                                  std::int32_t stride, std::index_sequence<Q...>) {
  constexpr std::int32_t N = sizeof(F) / sizeof(float);
  F s[sizeof...(Q)] = {lanes<F>(in + N * static_cast<std::int32_t>(Q))...};
  for (std::int32_t j = 1; j < taps; ++j) {
    const float* p = in + j * stride;
    ((s[Q] += lanes<F>(p + N * static_cast<std::int32_t>(Q))), ...);
  }
  ((lanes_out<F>(s_out + N * static_cast<std::int32_t>(Q)) = s[Q]), ...);
}

// out[i] = in[i] + in[i + stride] + ... (`taps` terms, in that order), for i < n; `in` holds
// n rounded up to a whole TAPS_RUN, plus (taps - 1) * stride values.
template <class F>
[[gnu::always_inline]] inline void sum_taps_of(const float* __restrict in, float* __restrict out,
                                               std::int32_t n, std::int32_t taps,
                                               std::int32_t stride) {
  constexpr std::int32_t N = sizeof(F) / sizeof(float), K = 8, RUN = N * K;
  std::int32_t x = 0;
  for (; x + RUN <= n; x += RUN)
    sum_taps_block<F>(in + x, out + x, taps, stride, std::make_index_sequence<K>());
  for (; x < n; x += RUN) {
    float t[RUN];
    sum_taps_block<F>(in + x, t, taps, stride, std::make_index_sequence<K>());
    std::copy(t, t + std::min(RUN, n - x), out + x);
  }
}
void sum_taps4(const float* __restrict in, float* __restrict out, std::int32_t n, std::int32_t taps,
               std::int32_t stride) {
  sum_taps_of<F4>(in, out, n, taps, stride);
}
[[gnu::target("avx2")]] void sum_taps8(const float* __restrict in, float* __restrict out,
                                       std::int32_t n, std::int32_t taps, std::int32_t stride) {
  sum_taps_of<F8>(in, out, n, taps, stride);
}

}  // namespace

void sum_taps(const float* in, float* out, std::int32_t n, std::int32_t taps, std::int32_t stride) {
  static const bool wide = __builtin_cpu_supports("avx2");
  (wide ? sum_taps8 : sum_taps4)(in, out, n, taps, stride);
}

namespace {

// The rows pass: each output the sum of the 2r + 1 values around it along its row (zero
// outside), of the C channels load(y, n, v) gives for the row's first n texels, stored into
// dst's first C channels.
template <std::int32_t C, class Load>
bool box2d_rows(const Dispatch& d, Load&& load) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (dst.float_channels() != static_cast<std::uint32_t>(C)) return false;
  const auto& prm = d.block<ScanPrm>(2);
  const Size size = size_of(prm.w, prm.h, src, dst);
  if (size.empty()) return true;
  const std::int32_t r = box2d_radius(d, prm.r);
  const std::int32_t w = covered(std::uint64_t{d.groups_x} * 16, BOX2D_RUN, size.w);
  const std::int32_t h = covered(std::uint64_t{d.groups_y} * 16, 1, size.h);
  if (w <= 0 || h <= 0) return true;
  const std::int32_t taps = 2 * r + 1;
  for_rows(h, w * taps, [&](std::uint32_t y0, std::uint32_t y1) {
    // Zero stays on both sides of the texels inside, which every row rewrites.
    std::vector<float> pad(static_cast<std::size_t>(whole_taps_runs(w * C) + 2 * r * C), 0.0f);
    const std::int32_t inside = std::min(size.w, static_cast<std::int32_t>(pad.size()) / C - r);
    for (std::uint32_t y = y0; y < y1; ++y) {
      load(y, inside, pad.data() + r * C);
      sum_taps(pad.data(), dst.row_out(y), w * C, taps, C);
    }
  });
  return true;
}

// The column pass: each output the sum of the 2r + 1 row sums around it down its column (zero
// outside) over the pixels of its window inside; put(y, x, means, n) writes n texels' C means
// from x on.
template <std::int32_t C, class Put>
bool box2d_columns(const Dispatch& d, const Size& size, std::int32_t r, Put&& put) {
  const Image& src = d.image(0);
  if (src.float_channels() != static_cast<std::uint32_t>(C)) return false;
  if (size.empty()) return true;
  const std::int32_t w = covered(std::uint64_t{d.groups_x} * 16, 1, size.w);
  const std::int32_t h = covered(std::uint64_t{d.groups_y} * 16, BOX2D_RUN, size.h);
  if (w <= 0 || h <= 0) return true;
  const std::int32_t n = w * C;
  // Columns in blocks, so that the window's rows of a block stay in cache from one output row
  // to the next.
  constexpr std::int32_t SPAN = 1024;
  for_rows(h, w * (2 * r + 1), [&](std::uint32_t y0, std::uint32_t y1) {
    std::array<float, SPAN> sum, mean;
    std::vector<std::int32_t> xs(w);
    for (std::int32_t x = 0; x < w; ++x) xs[x] = std::min(x + r + 1, size.w) - std::max(x - r, 0);
    // The kernel's count is the product of whole numbers, made a float once; it changes with
    // the row only at the top and bottom edges.
    std::vector<float> counts(n);
    std::int32_t counts_of = -1;
    for (std::int32_t i0 = 0; i0 < n; i0 += SPAN) {
      const std::int32_t m = std::min(SPAN, n - i0);
      for (std::uint32_t y = y0; y < y1; ++y) {
        const std::int32_t yi = static_cast<std::int32_t>(y);
        const std::int32_t top = std::max(yi - r, 0), bottom = std::min(yi + r + 1, size.h);
        if (bottom - top != counts_of) {
          counts_of = bottom - top;
          for (std::int32_t i = 0; i < n; ++i)
            counts[i] = static_cast<float>(xs[i / C] * counts_of);
        }
        // The kernel adds zero for the rows outside, which changes no sum.
        std::fill_n(sum.data(), m, 0.0f);
        for (std::int32_t row = top; row < bottom; ++row)
          add_into(sum.data(), src.row(static_cast<std::uint32_t>(row)) + i0, m);
        const float* __restrict cnt = counts.data() + i0;
        std::int32_t i = 0;
        for (; i + 4 <= m; i += 4) store4(mean.data() + i, load4(sum.data() + i) / load4(cnt + i));
        for (; i < m; ++i) mean[i] = sum[i] / cnt[i];
        put(y, static_cast<std::uint32_t>(i0 / C), mean.data(), m / C);
      }
    }
  });
  return true;
}

Size box2d_size(const Dispatch& d, const ScanPrm& prm) {
  return size_of(prm.w, prm.h, d.image(0), d.image(1));
}

// Writes n texels of C means into dst's row y from x on.
template <std::int32_t C>
auto put_means(const Image& dst) {
  return [&dst](std::uint32_t y, std::uint32_t x, const float* m, std::int32_t n) {
    std::copy(m, m + n * C, dst.row_out(y) + static_cast<std::size_t>(x) * C);
  };
}

bool box4_2d(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() == 0 || dst.float_channels() != 4) return false;
  if (d.constant(0, 0) != 0)
    return box2d_rows<4>(d, [&](std::uint32_t y, std::int32_t n, float* v) {
      if (src.float_channels() == 4) {
        std::copy(src.row(y), src.row(y) + 4 * n, v);
        return;
      }
      for (std::int32_t x = 0; x < n; ++x) fetch4(src, x, y, v + 4 * x);
    });
  const auto& prm = d.block<ScanPrm>(2);
  return box2d_columns<4>(d, box2d_size(d, prm), box2d_radius(d, prm.r), put_means<4>(dst));
}

bool box2_2d(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() == 0 || dst.float_channels() != 2) return false;
  if (d.constant(0, 0) != 0) {
    const bool of_guide = d.constant(1, 0) != 0;
    const std::uint32_t sc = src.float_channels();
    return box2d_rows<2>(d, [&](std::uint32_t y, std::int32_t n, float* v) {
      const float* in = src.row(y);
      if (of_guide) {
        for (std::int32_t x = 0; x < n; ++x) {
          const float g = in[x * sc];
          v[2 * x] = g;
          v[2 * x + 1] = g * g;
        }
      } else {
        for (std::int32_t x = 0; x < n; ++x) {
          v[2 * x] = in[x * sc];
          v[2 * x + 1] = sc > 1 ? in[x * sc + 1] : 0.0f;
        }
      }
    });
  }
  const auto& prm = d.block<ScanPrm>(2);
  return box2d_columns<2>(d, box2d_size(d, prm), box2d_radius(d, prm.r), put_means<2>(dst));
}

// The self-guided filter's model (a, b) of the means (i, i i), as lib_guided's guided_model of
// (i, i, i i, i i).
void guided_model(float mi, float mii, float eps, float* out) {
  const float a = (mii - mi * mi) / (mii - mi * mi + eps);
  out[0] = a;
  out[1] = mi - a * mi;
}

bool gs_box2d(const Dispatch& d) {
  const Image& dst = d.image(1);
  if (dst.float_channels() != 2) return false;
  const auto& prm = d.block<GuidedSelfPrm>(2);
  const float eps = prm.eps;
  return box2d_columns<2>(d, size_of(prm.w, prm.h, d.image(0), dst), box2d_radius(d, prm.r),
                          [&](std::uint32_t y, std::uint32_t x, const float* m, std::int32_t n) {
                            float* out = dst.row_out(y) + static_cast<std::size_t>(x) * 2;
                            for (std::int32_t i = 0; i < n; ++i)
                              guided_model(m[2 * i], m[2 * i + 1], eps, out + 2 * i);
                          });
}

// [SECTION] means by sliding sums (lib_slide)

// Row y of a source as C channels a texel, the first `n` texels: the texels themselves when
// the format has C channels, else converted into `scratch` as the device fetches them.
template <std::int32_t C>
const float* texel_row(const Image& src, std::uint32_t y, std::int32_t n,
                       std::vector<float>& scratch) {
  if (src.float_channels() == static_cast<std::uint32_t>(C)) return src.row(y);
  scratch.resize(static_cast<std::size_t>(n) * C);
  for (std::int32_t x = 0; x < n; ++x) {
    float t[4];
    fetch4(src, static_cast<std::uint32_t>(x), y, t);
    std::copy(t, t + C, scratch.data() + static_cast<std::size_t>(x) * C);
  }
  return scratch.data();
}

// What a slide kernel binds and the part of it its invocations cover.
struct Slide {
  Size size;
  std::int32_t r = 0, seg = 1;
  std::int32_t len = 0, lines = 0, segments = 0;
};

bool slide_setup(const Dispatch& d, bool rows, std::uint32_t channels, Slide& s) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() == 0 || dst.float_channels() != channels) return false;
  const auto& prm = d.block<BoxPrm>(2);
  s.size = size_of(prm.w, prm.h, src, dst);
  s.r = to_int(prm.r);
  // A negative radius is no window the chain asks for: the device keeps it.
  if (s.r < 0 || s.r > (1 << 24)) return false;
  s.seg = std::max(to_int(prm.seg), 1);
  s.len = rows ? s.size.w : s.size.h;
  const std::uint64_t line_invocations = rows ? d.groups_y : std::uint64_t{d.groups_x} * 64;
  const std::uint64_t seg_invocations = rows ? std::uint64_t{d.groups_x} * 64 : d.groups_y;
  s.lines = covered(line_invocations, 1, rows ? s.size.h : s.size.w);
  s.segments = s.len <= 0 ? 0
                          : static_cast<std::int32_t>(std::min<std::uint64_t>(
                                seg_invocations, (static_cast<std::uint64_t>(s.len) + s.seg - 1) /
                                                     static_cast<std::uint64_t>(s.seg)));
  return true;
}

// The rows form: each invocation's segment of a row, its window's sum taken once and slid on,
// as the kernel adds and subtracts.
template <std::int32_t C, bool EXT>
bool slide_rows(const Dispatch& d) {
  Slide s;
  if (!slide_setup(d, true, C, s)) return false;
  if (s.size.empty() || s.lines <= 0 || s.segments <= 0) return true;
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const std::int32_t r = s.r, len = s.len;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  for_rows(s.lines, len * 4, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> scratch;
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float* in = texel_row<C>(src, y, len, scratch);
      float* out = dst.row_out(y);
      auto at = [&](std::int32_t x) { return in + static_cast<std::size_t>(x) * C; };
      for (std::int32_t g = 0; g < s.segments; ++g) {
        const std::int32_t x0 = g * s.seg, x1 = std::min(x0 + s.seg, len);
        float sum[C] = {};
        if constexpr (EXT) {
          for (std::int32_t j = -r; j <= r; ++j)
            for (std::int32_t c = 0; c < C; ++c) sum[c] += at(std::clamp(x0 + j, 0, len - 1))[c];
          for (std::int32_t x = x0; x < x1; ++x) {
            const float* add = at(std::min(x + r + 1, len - 1));
            const float* sub = at(std::max(x - r, 0));
            for (std::int32_t c = 0; c < C; ++c) {
              out[x * C + c] = sum[c] * inv;
              sum[c] += add[c];
              sum[c] -= sub[c];
            }
          }
        } else {
          for (std::int32_t j = std::max(x0 - r, 0); j < std::min(x0 + r + 1, len); ++j)
            for (std::int32_t c = 0; c < C; ++c) sum[c] += at(j)[c];
          for (std::int32_t x = x0; x < x1; ++x) {
            const float count = static_cast<float>(std::min(x + r + 1, len) - std::max(x - r, 0));
            for (std::int32_t c = 0; c < C; ++c) out[x * C + c] = sum[c] / count;
            if (x + r + 1 < len)
              for (std::int32_t c = 0; c < C; ++c) sum[c] += at(x + r + 1)[c];
            if (x >= r)
              for (std::int32_t c = 0; c < C; ++c) sum[c] -= at(x - r)[c];
          }
        }
      }
    }
  });
  return true;
}

// The columns form: the segments of every column at once, whole rows of sums slid down.
template <std::int32_t C, bool EXT>
bool slide_columns(const Dispatch& d) {
  Slide s;
  if (!slide_setup(d, false, C, s)) return false;
  if (s.size.empty() || s.lines <= 0 || s.segments <= 0) return true;
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  const std::int32_t r = s.r, len = s.len, n = s.lines * C;
  const float inv = 1.0f / static_cast<float>(2 * r + 1);
  for_rows(s.segments, s.seg * s.lines, [&](std::uint32_t g0, std::uint32_t g1) {
    std::vector<float> sum(n), scratch;
    auto row = [&](std::int32_t y) {
      return texel_row<C>(src, static_cast<std::uint32_t>(y), s.lines, scratch);
    };
    for (std::uint32_t g = g0; g < g1; ++g) {
      const std::int32_t y0 = static_cast<std::int32_t>(g) * s.seg;
      const std::int32_t y1 = std::min(y0 + s.seg, len);
      std::fill(sum.begin(), sum.end(), 0.0f);
      if constexpr (EXT) {
        for (std::int32_t j = -r; j <= r; ++j)
          add_into(sum.data(), row(std::clamp(y0 + j, 0, len - 1)), n);
        for (std::int32_t y = y0; y < y1; ++y) {
          float* out = dst.row_out(static_cast<std::uint32_t>(y));
          for (std::int32_t i = 0; i < n; ++i) out[i] = sum[i] * inv;
          add_into(sum.data(), row(std::min(y + r + 1, len - 1)), n);
          take_from(sum.data(), row(std::max(y - r, 0)), n);
        }
      } else {
        for (std::int32_t j = std::max(y0 - r, 0); j < std::min(y0 + r + 1, len); ++j)
          add_into(sum.data(), row(j), n);
        for (std::int32_t y = y0; y < y1; ++y) {
          const float count = static_cast<float>(std::min(y + r + 1, len) - std::max(y - r, 0));
          float* out = dst.row_out(static_cast<std::uint32_t>(y));
          for (std::int32_t i = 0; i < n; ++i) out[i] = sum[i] / count;
          if (y + r + 1 < len) add_into(sum.data(), row(y + r + 1), n);
          if (y >= r) take_from(sum.data(), row(y - r), n);
        }
      }
    }
  });
  return true;
}

bool box_mean_h(const Dispatch& d) {
  return slide_rows<1, false>(d);
}
bool box_mean_v(const Dispatch& d) {
  return slide_columns<1, false>(d);
}
bool box_ext_h(const Dispatch& d) {
  return slide_rows<1, true>(d);
}
bool box_ext_v(const Dispatch& d) {
  return slide_columns<1, true>(d);
}
bool box4_h(const Dispatch& d) {
  return slide_rows<4, false>(d);
}
bool box4_v(const Dispatch& d) {
  return slide_columns<4, false>(d);
}

// [SECTION] the self-guided filter's scans

using D4 = double __attribute__((vector_size(32)));

// log2 of four floats, each a normal number or infinity: the mantissa's logarithm in double
// arithmetic by the series of atanh (to the power 15, some 1e-14 off), rounded once to float,
// and no call a texel. It is std::log2's result in all but 3 in 10000 floats from 2^-16 up,
// and one unit in the last place from it in those (the device's own log2 is further off).
[[gnu::always_inline]] inline F4 log2_normal(F4 x) {
  F4 m;
  I4 e;
  noise_twin::split_mantissa<F4, I4>(x, m, e);
  const D4 md = __builtin_convertvector(m, D4);
  const D4 t = (md - 1.0) / (md + 1.0);
  const D4 t2 = t * t;
  D4 q = D4{} + 1.0 / 15.0;
  for (const double c : {1.0 / 13.0, 1.0 / 11.0, 1.0 / 9.0, 1.0 / 7.0, 1.0 / 5.0, 1.0 / 3.0, 1.0})
    q = q * t2 + c;
  const D4 r = __builtin_convertvector(e, D4) + 2.8853900817779268 * t * q;
  const F4 l = __builtin_convertvector(r, F4);
  return x == INFINITY ? x : l;
}

// gs_scan_h's guide g of four colours: the level floored at 2^-16, of the norm (level_norm lane
// by lane, the device's max taking the number of a NaN) or of the luminance (MONO).
template <bool MONO>
[[gnu::always_inline]] inline F4 level4(F4 r, F4 g, F4 b) {
  const float floor = 1.0f / 65536.0f;
  F4 base;
  if constexpr (MONO) {
    base = kernels::LUMA[0] * r + kernels::LUMA[1] * g + kernels::LUMA[2] * b;
  } else {
    const F4 x = r > 0.0f ? r : F4{}, y = g > 0.0f ? g : F4{}, z = b > 0.0f ? b : F4{};
    const F4 s2 = x * x + y * y + z * z;
    const F4 cubes = x * x * x + y * y * y + z * z * z;
    base = s2 == 0.0f ? F4{} : cubes / s2;
  }
  return log2_normal(base > floor ? base : F4{} + floor);
}

// The guide's values (g, g g) of n texels of sc channels.
template <bool MONO>
[[gnu::always_inline]] inline void level_row_of(const float* in, std::uint32_t sc, std::int32_t n,
                                                float* out) {
  std::int32_t t = 0;
  if (sc == 4) {
    for (; t + 4 <= n; t += 4) {
      F4 r, g, b, a;
      noise_twin::load_planes(in + 4 * t, r, g, b, a);
      const F4 v = level4<MONO>(r, g, b), v2 = v * v;
      lanes_out<F4>(out + 2 * t) = __builtin_shuffle(v, v2, I4{0, 4, 1, 5});
      lanes_out<F4>(out + 2 * t + 4) = __builtin_shuffle(v, v2, I4{2, 6, 3, 7});
    }
  }
  // The rest texel by texel, through the same lanes.
  for (; t < n; ++t) {
    const float* c = in + static_cast<std::size_t>(t) * sc;
    const F4 v =
        level4<MONO>(F4{} + c[0], F4{} + (sc > 1 ? c[1] : 0.0f), F4{} + (sc > 2 ? c[2] : 0.0f));
    out[2 * t] = v[0];
    out[2 * t + 1] = v[0] * v[0];
  }
}
template <bool MONO>
void level_row4(const float* in, std::uint32_t sc, std::int32_t n, float* out) {
  level_row_of<MONO>(in, sc, n, out);
}
// Its doubles four to a register where the processor has AVX2.
template <bool MONO>
[[gnu::target("avx2")]] void level_row8(const float* in, std::uint32_t sc, std::int32_t n,
                                        float* out) {
  level_row_of<MONO>(in, sc, n, out);
}
template <bool MONO>
void level_row(const float* in, std::uint32_t sc, std::int32_t n, float* out) {
  static const bool wide = __builtin_cpu_supports("avx2");
  (wide ? level_row8<MONO> : level_row4<MONO>)(in, sc, n, out);
}

bool gs_scan_h(const Dispatch& d) {
  if (d.image(1).float_channels() != 2) return false;
  const std::int32_t guide = d.constant(1, 0);
  auto put = [](float* out, const float* m) {
    out[0] = m[0];
    out[1] = m[1];
  };
  if (guide == GUIDE_LEVEL || guide == GUIDE_LEVEL_MONO) {
    const std::uint32_t sc = d.image(0).float_channels();
    auto unused = [](const float*, float*) {};
    if (guide == GUIDE_LEVEL)
      return scan_kernel<2>(
          d, true, false, 1, false, unused, put,
          [sc](const float* in, std::int32_t n, float* out) { level_row<false>(in, sc, n, out); });
    return scan_kernel<2>(
        d, true, false, 1, false, unused, put,
        [sc](const float* in, std::int32_t n, float* out) { level_row<true>(in, sc, n, out); });
  }
  return scan_kernel<2>(
      d, true, false, 1, false,
      [](const float* t, float* v) {
        v[0] = t[0];
        v[1] = t[0] * t[0];
      },
      put);
}

bool gs_scan_v(const Dispatch& d) {
  if (d.image(1).float_channels() != 2) return false;
  const float eps = d.block<GuidedSelfPrm>(2).eps;
  return scan_kernel<2>(
      d, false, false, 2, true, [](const float* t, float* v) { std::copy(t, t + 2, v); },
      [eps](float* out, const float* m) { guided_model(m[0], m[1], eps, out); });
}

constexpr TwinEntry TABLE[] = {
    // clang-format off
    {"conv_h", conv_h},
    {"conv_v", conv_v},
    {"scan4_h", scan4_h},
    {"scan4_v", scan4_v},
    {"scan2_h", scan2_h},
    {"scan2_v", scan2_v},
    {"scan_ext_h", scan_ext_h},
    {"scan_ext_v", scan_ext_v},
    {"box4_2d", box4_2d},
    {"box2_2d", box2_2d},
    {"gs_box2d", gs_box2d},
    {"gs_scan_h", gs_scan_h},
    {"gs_scan_v", gs_scan_v},
    {"box_mean_h", box_mean_h},
    {"box_mean_v", box_mean_v},
    {"box_ext_h", box_ext_h},
    {"box_ext_v", box_ext_v},
    {"box4_h", box4_h},
    {"box4_v", box4_v},
    // clang-format on
};

}  // namespace

}  // namespace blur

std::span<const TwinEntry> detail_twins() {
  return blur::TABLE;
}

}  // namespace gpu::native
