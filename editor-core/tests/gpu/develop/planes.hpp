// Small GPU fixtures of the develop tests: textures filled from float lists, read back whole,
// and one batch with its lists at a frame size, submitted and waited for under the error scopes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <vector>

#include "gpu/mod.hpp"
#include "gpu/test_util.hpp"
#include "gpu/transfer.hpp"

namespace dev_test {

inline std::size_t channels(gpu::Format f) {
  return f == gpu::Format::R32Float ? 1 : f == gpu::Format::Rg32Float ? 2 : 4;
}

// A texture of the format holding the values (channels per texel, rows top to bottom).
inline gpu::Texture upload(gpu::GpuContext& c, std::uint64_t w, std::uint64_t h, gpu::Format f,
                           std::span<const float> values) {
  auto t = gpu::new_texture(*c.device, w, h, f);
  c.device->write_texture(t.handle(), 0, 0, w, h, std::as_bytes(values), w * channels(f) * 4);
  return t;
}

inline std::vector<float> download(gpu::GpuContext& c, const gpu::Texture& t) {
  const std::size_t ch = channels(t.format);
  std::vector<float> out(t.width * t.height * ch);
  const bool ok = gpu::transfer::read_rows(
      c, t, 0, t.height, ch * 4,
      [&](std::uint64_t y, std::uint64_t rows, std::span<const std::byte> m, std::uint64_t padded) {
        for (std::uint64_t r = 0; r < rows; ++r)
          std::memcpy(out.data() + (y + r) * t.width * ch, m.data() + r * padded, t.width * ch * 4);
      });
  EXPECT_TRUE(ok);
  return out;
}

// One batch and its lists at a frame size; the scopes catch what the recorded work does wrong.
struct GpuRun {
  gpu::ContextRef ctx;
  gpu::Batch batch;
  gpu::BatchTextures lists;

  GpuRun(gpu::ContextRef c, std::uint64_t w, std::uint64_t h) : ctx(c), batch(c) {
    lists.context = c;
    lists.frame_width = lists.whole_width = w;
    lists.frame_height = lists.whole_height = h;
    gpu::push_scopes(*ctx);
  }
  // Submits and waits; false when a scope caught an error.
  bool submit() {
    batch.submit();
    ctx->wait_idle();
    return !gpu::pop_scopes(*ctx);
  }
  ~GpuRun() { lists.finish(); }
  GpuRun(const GpuRun&) = delete;
  GpuRun& operator=(const GpuRun&) = delete;
};

// Largest absolute difference of two lists of the same length.
inline float max_diff(std::span<const float> a, std::span<const float> b) {
  EXPECT_EQ(a.size(), b.size());
  float m = 0.0f;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
    m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// [SECTION] CPU twins of the filter library: planes of `ch` interleaved channels, w x h.

struct Plane {
  std::uint64_t w = 0, h = 0;
  std::size_t ch = 1;
  std::vector<float> v;
  float& at(std::int64_t x, std::int64_t y, std::size_t c) {
    return v[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * ch + c];
  }
  float at(std::int64_t x, std::int64_t y, std::size_t c) const {
    return v[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * ch + c];
  }
};

inline Plane noise(std::uint64_t w, std::uint64_t h, std::size_t ch, unsigned seed,
                   float lo = -1.0f, float hi = 2.0f) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<float> d(lo, hi);
  Plane p{w, h, ch, std::vector<float>(w * h * ch)};
  for (auto& x : p.v) x = d(g);
  return p;
}

// One-direction mean: shrinking (inside pixels only) or extended (edges repeat, over 2r + 1).
inline Plane mean1d(const Plane& in, std::int64_t r, bool rows, bool extended) {
  Plane out = in;
  const auto w = static_cast<std::int64_t>(in.w), h = static_cast<std::int64_t>(in.h);
  const std::int64_t len = rows ? w : h;
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x)
      for (std::size_t c = 0; c < in.ch; ++c) {
        const std::int64_t p = rows ? x : y;
        double s = 0.0;
        std::int64_t n = 0;
        for (std::int64_t j = p - r; j <= p + r; ++j) {
          std::int64_t q = j;
          if (q < 0 || q >= len) {
            if (!extended) continue;
            q = std::clamp<std::int64_t>(q, 0, len - 1);
          }
          s += rows ? in.at(q, y, c) : in.at(x, q, c);
          ++n;
        }
        out.at(x, y, c) = static_cast<float>(s / static_cast<double>(extended ? 2 * r + 1 : n));
      }
  return out;
}

inline Plane square_mean(const Plane& in, std::int64_t r) {
  return mean1d(mean1d(in, r, true, false), r, false, false);
}

// The averaged guided model (a, b) of the plane `guide` under itself, or of `input`.
inline Plane guided_model_cpu(const Plane& guide, const Plane* input, std::int64_t r, float eps) {
  Plane prep{guide.w, guide.h, 4, std::vector<float>(guide.w * guide.h * 4)};
  for (std::size_t i = 0; i < guide.w * guide.h; ++i) {
    const float g = guide.v[i], p = input ? input->v[i] : g;
    prep.v[4 * i] = g;
    prep.v[4 * i + 1] = p;
    prep.v[4 * i + 2] = g * p;
    prep.v[4 * i + 3] = g * g;
  }
  const Plane m = square_mean(prep, r);
  Plane ab{guide.w, guide.h, 2, std::vector<float>(guide.w * guide.h * 2)};
  for (std::size_t i = 0; i < guide.w * guide.h; ++i) {
    const float* q = &m.v[4 * i];
    const float a = (q[2] - q[0] * q[1]) / (q[3] - q[0] * q[0] + eps);
    ab.v[2 * i] = a;
    ab.v[2 * i + 1] = q[1] - a * q[0];
  }
  return square_mean(ab, r);
}

}  // namespace dev_test
