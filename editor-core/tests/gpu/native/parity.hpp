// Holding a twin to its kernel: one dispatch run twice on the same inputs, once by the device and
// once by the native engine, into outputs that start with the same sentinel, and every texel of
// every written texture compared (NaN equal to NaN, infinities exactly, finite values within
// the case's tolerance). The fixtures make the hard inputs cheap to state: values with NaN and
// infinities among them, clipped channels, sizes of one texel and sizes that are no multiple of
// a workgroup.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "gpu/develop/planes.hpp"
#include "gpu/mod.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/params.hpp"
#include "gpu/test_util.hpp"

namespace parity {

// A texture the kernel reads, with its texels (channels per texel, rows top to bottom).
struct In {
  gpu::Format format = gpu::Format::Rgba32Float;
  std::uint32_t width = 0, height = 0;
  std::vector<float> values;
};
// A texture the kernel writes; compared after the run.
struct Out {
  gpu::Format format = gpu::Format::Rgba32Float;
  std::uint32_t width = 0, height = 0;
};
// A parameter block or any other buffer the kernel reads, as its bytes.
struct Bytes {
  std::vector<std::byte> bytes;
};
using Bind = std::variant<In, Out, Bytes>;

template <gpu::params::Block T>
Bytes block(const T& b) {
  Bytes out;
  out.bytes.resize(sizeof(T));
  std::memcpy(out.bytes.data(), &b, sizeof(T));
  return out;
}
inline Bytes floats(std::span<const float> v) {
  Bytes out;
  out.bytes.resize(v.size_bytes());
  std::memcpy(out.bytes.data(), v.data(), v.size_bytes());
  return out;
}

inline std::size_t channels(gpu::Format f) {
  return dev_test::channels(f);
}

// Values in [lo, hi) from a fixed seed; every `special`-th value NaN, +inf or -inf in turn when
// `special` is not 0.
inline std::vector<float> noise(std::size_t n, float lo, float hi, std::uint32_t seed = 1,
                                std::size_t special = 0) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(lo, hi);
  std::vector<float> v(n);
  const float odd[] = {std::nanf(""), INFINITY, -INFINITY};
  for (std::size_t i = 0; i < n; ++i)
    v[i] = special != 0 && i % special == special - 1 ? odd[(i / special) % 3] : u(rng);
  return v;
}
inline In texture(gpu::Format f, std::uint32_t w, std::uint32_t h, float lo, float hi,
                  std::uint32_t seed = 1, std::size_t special = 0) {
  return In{f, w, h, noise(std::size_t{w} * h * channels(f), lo, hi, seed, special)};
}

// Workgroups of 16 along a side.
inline std::uint32_t g16(std::uint64_t n) {
  return static_cast<std::uint32_t>((n + 15) / 16);
}

struct Case {
  std::string name;
  std::string_view kernel;
  std::vector<Bind> binds;
  std::uint32_t groups_x = 0, groups_y = 0;
  std::vector<std::int32_t> fixed;
  float tolerance = 1e-5f;  // absolute, for values up to 1
  float relative = 1e-5f;   // of the larger magnitude, above 1
};

namespace detail {

const float SENTINEL = -12345.0f;

// The written textures' texels after one run of the case on the engine asked.
inline std::vector<std::vector<float>> run_once(gpu::ContextRef ctx, const Case& c, bool native) {
  std::vector<gpu::Texture> textures;
  std::vector<gpu::Binding> bindings;
  std::vector<std::size_t> outs;
  textures.reserve(c.binds.size());
  for (const auto& b : c.binds) {
    if (const auto* in = std::get_if<In>(&b)) {
      textures.push_back(dev_test::upload(*ctx, in->width, in->height, in->format, in->values));
      bindings.push_back(gpu::read(textures.back()));
    } else if (const auto* out = std::get_if<Out>(&b)) {
      const std::vector<float> fill(std::size_t{out->width} * out->height * channels(out->format),
                                    SENTINEL);
      textures.push_back(dev_test::upload(*ctx, out->width, out->height, out->format, fill));
      bindings.push_back(gpu::write(textures.back()));
      outs.push_back(textures.size() - 1);
    } else {
      const auto& bytes = std::get<Bytes>(b).bytes;
      bindings.push_back(gpu::buffer(gpu::params_buffer_bytes(*ctx, bytes)));
      textures.emplace_back();
    }
  }
  const bool was = ctx->native;
  ctx->native = native;
  {
    gpu::Batch batch(ctx);
    gpu::run(batch, c.kernel, bindings, c.groups_x, c.groups_y, c.fixed);
    batch.submit();
  }
  ctx->native = was;
  std::vector<std::vector<float>> result;
  for (const std::size_t i : outs) result.push_back(dev_test::download(*ctx, textures[i]));
  return result;
}

}  // namespace detail

// The native engine on a context for a scope, the engine before it back at its end (also when an
// assertion leaves the test early).
class NativeScope {
 public:
  explicit NativeScope(gpu::ContextRef ctx) : ctx_(std::move(ctx)), was_(ctx_->native) {
    ctx_->native = true;
  }
  ~NativeScope() { ctx_->native = was_; }
  NativeScope(const NativeScope&) = delete;
  NativeScope& operator=(const NativeScope&) = delete;

 private:
  gpu::ContextRef ctx_;
  bool was_;
};

// Two runs of the native engine that must give the same bits: every value equal to the bit, any
// NaN the same as any other.
inline void expect_same_bits(std::span<const float> want, std::span<const float> got) {
  ASSERT_EQ(want.size(), got.size());
  const auto bits = [](float v) {
    std::uint32_t b;
    std::memcpy(&b, &v, sizeof b);
    return v != v ? 0x7fc00000u : b;
  };
  std::size_t bad = 0;
  for (std::size_t i = 0; i < want.size(); ++i)
    if (bits(want[i]) != bits(got[i]) && ++bad <= 5)
      ADD_FAILURE() << "value " << i << ": " << want[i] << " wanted, " << got[i];
  EXPECT_EQ(bad, 0u) << "values of " << want.size() << " differ";
}

// Runs every case on both engines and compares; the twin must exist and take every case.
inline void hold(gpu::ContextRef ctx, std::span<const Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NE(gpu::native::find(c.kernel), nullptr) << c.kernel << " has no twin";
    const auto device = detail::run_once(ctx, c, false);
    const std::uint64_t before = gpu::native::twin_runs();
    const auto native = detail::run_once(ctx, c, true);
    ASSERT_GT(gpu::native::twin_runs(), before) << "the twin of " << c.kernel << " did not run";
    ASSERT_EQ(device.size(), native.size());
    for (std::size_t o = 0; o < device.size(); ++o) {
      std::size_t bad = 0;
      for (std::size_t i = 0; i < device[o].size(); ++i) {
        const float a = device[o][i], b = native[o][i];
        bool same;
        if (std::isnan(a) || std::isnan(b))
          same = std::isnan(a) && std::isnan(b);
        else if (std::isinf(a) || std::isinf(b))
          same = a == b;
        else
          same = std::fabs(a - b) <=
                 std::max(c.tolerance, c.relative * std::max(std::fabs(a), std::fabs(b)));
        if (!same && ++bad <= 5)
          ADD_FAILURE() << c.kernel << " output " << o << " value " << i << ": device " << a
                        << ", native " << b;
      }
      EXPECT_EQ(bad, 0u) << c.kernel << " output " << o << " of " << device[o].size() << " values";
    }
  }
}

}  // namespace parity
