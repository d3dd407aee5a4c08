// Twins of the capture-sharpening kernels.
#include <algorithm>
#include <cmath>
#include <vector>

#include "gpu/develop/stage.hpp"
//
#include "gpu/develop/capture_stage.hpp"

#include "gpu/native/capture_twins.hpp"
#include "gpu/native/families.hpp"

namespace gpu::native {

namespace {

// cap_prep: the luminance to deconvolve, in square-root light.
bool cap_prep(const Dispatch& d) {
  const Image& src = d.image(0);
  const Image& dst = d.image(1);
  if (src.float_channels() != 4 || dst.float_channels() != 1) return false;
  const std::uint32_t w = std::min(dst.width, d.groups_x * 16);
  const std::uint32_t h = std::min(dst.height, d.groups_y * 16);
  // Texels past the source's edge read as zero, as the device's robust fetches give them.
  const std::uint32_t inside = std::min(w, src.width);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      float* out = dst.row_out(y);
      if (y >= src.height) {
        std::fill(out, out + w, 0.0f);
        continue;
      }
      const float* in = src.row(y);
      for (std::uint32_t x = 0; x < inside; ++x) {
        const float v = 0.25f * in[4 * x] + 0.5f * in[4 * x + 1] + 0.25f * in[4 * x + 2];
        // The device's max takes the number of a NaN and a number, as fmax does.
        out[x] = std::sqrt(std::fmax(v, 0.0f));
      }
      std::fill(out + inside, out + w, 0.0f);
    }
  });
  return true;
}

}  // namespace

namespace cap {

namespace {

// Pixels [0, n) of plane rows four at a time: f(i, k) with k the four floats from i of each
// input (zeros past n), whose first n - i results are stored.
template <std::size_t N, class F>
void plane_quads(std::uint32_t n, const float* const (&in)[N], float* out, F&& f) {
  std::uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    v4 k[N];
    for (std::size_t j = 0; j < N; ++j) k[j] = load4(in[j] + i);
    store4(out + i, f(i, k));
  }
  if (i == n) return;
  v4 k[N];
  for (std::size_t j = 0; j < N; ++j) {
    k[j] = splat(0.0f);
    for (std::uint32_t l = 0; i + l < n; ++l) k[j][l] = in[j][i + l];
  }
  const v4 r = f(i, k);
  for (std::uint32_t l = 0; i + l < n; ++l) out[i + l] = r[l];
}

// What the planes' ratio and update cover: the output inside the dispatch, where every input
// holds the pixels (else their reads past an edge are left to the device).
bool plane_cover(const Dispatch& d, std::uint32_t& w, std::uint32_t& h) {
  const Image& dst = d.image(3);
  if (dst.float_channels() != 1) return false;
  w = std::min<std::uint64_t>(dst.width, std::uint64_t{16} * d.groups_x);
  h = std::min<std::uint64_t>(dst.height, std::uint64_t{16} * d.groups_y);
  for (std::size_t b = 0; b < 3; ++b) {
    const Image& i = d.image(b);
    if (i.float_channels() != 1 || i.width < w || i.height < h) return false;
  }
  return true;
}

// The squared horizontal offsets of pixels [0, w), padded to whole quads.
std::vector<float> plane_offsets(const Place& place, std::uint32_t w) {
  std::vector<float> dx2((w + 3) / 4 * 4);
  for (std::uint32_t i = 0; i < dx2.size(); ++i) dx2[i] = place.dx2(i);
  return dx2;
}

}  // namespace

bool cap_ratio(const Dispatch& d) {
  std::uint32_t w = 0, h = 0;
  if (!plane_cover(d, w, h)) return false;
  const auto P = d.block<develop::CapRatioPrm>(4);
  const Place place(P.left, P.top, P.W, P.H);
  const std::vector<float> dx2 = plane_offsets(place, w);
  const v4 noise = splat(P.noise), damping = splat(P.damping);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float dy2 = place.dy2(y);
      const float* const in[] = {d.image(0).row(y), d.image(1).row(y), d.image(2).row(y)};
      plane_quads(w, in, d.image(3).row_out(y), [&](std::uint32_t i, const v4* k) {
        const v4 t = place.t(load4(&dx2[i]), dy2);
        const v4 o = k[0], c = k[1];
        const v4 b = c + (k[2] - c) * t;
        const v4 r = o / max_num(b, splat(1e-6f));
        const v4 dev = noise * sqrt4(max_num(o / 0.18f, splat(0.05f)));
        const v4 z = (o - b) / max_num(damping * dev, splat(1e-9f));
        const v4 u = min_num(z * z, splat(1.0f));
        return 1.0f + (r - 1.0f) * u;
      });
    }
  });
  return true;
}

bool cap_update(const Dispatch& d) {
  std::uint32_t w = 0, h = 0;
  if (!plane_cover(d, w, h)) return false;
  const auto P = d.block<develop::CapUpdatePrm>(4);
  const Place place(P.left, P.top, P.W, P.H);
  const std::vector<float> dx2 = plane_offsets(place, w);
  for_rows(h, w, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float dy2 = place.dy2(y);
      const float* const in[] = {d.image(0).row(y), d.image(1).row(y), d.image(2).row(y)};
      plane_quads(w, in, d.image(3).row_out(y), [&](std::uint32_t i, const v4* k) {
        const v4 c = k[1];
        const v4 f = c + (k[2] - c) * place.t(load4(&dx2[i]), dy2);
        return k[0] * clamp_num(f, splat(0.5f), splat(2.0f));
      });
    }
  });
  return true;
}

}  // namespace cap

namespace {

constexpr TwinEntry TABLE[] = {
    {"cap_prep", cap_prep},
    {"cap_rows", cap::cap_rows},
    {"cap_ratio_v", cap::cap_ratio_v},
    {"cap_update_v", cap::cap_update_v},
    {"cap_ratio", cap::cap_ratio},
    {"cap_update", cap::cap_update},
    {"cap_base", cap::cap_base},
    {"cap_finish", cap::cap_finish},
};

}  // namespace

std::span<const TwinEntry> capture_twins() {
  return TABLE;
}

}  // namespace gpu::native
