#include "gpu/develop/capture_stage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/develop/stage.hpp"
#include "job.hpp"

namespace gpu::develop {

namespace {

constexpr int ITERATIONS = 10;
constexpr float LEAST_SIGMA = 0.35f;  // below this the blur is under what demosaicing leaves
constexpr float SAME_SIGMA = 0.15f;   // closer σ are one blur measured twice
constexpr float ONE_BLUR = 0.02f;     // closer σ share one Gaussian per step
constexpr float DAMPING = 2.0f;       // the ratio is whole from twice the noise on
constexpr float MASK = 2.0f;          // contrast over noise from which the result shows
constexpr float LOCAL_SIGMA = 1.5f;   // the window of the local mean and mean square

// The two blurs of a plane, or one shared when the σ are close.
std::pair<Texture, std::optional<Texture>> blur_both(Batch& batch, BatchTextures& textures,
                                                     const Texture& plane,
                                                     const capture::Params& p) {
  Texture c = gaussian(p.sigma_center, batch, textures, plane);
  if (std::fabs(p.sigma_edge - p.sigma_center) < ONE_BLUR) return {std::move(c), std::nullopt};
  return {std::move(c), gaussian(p.sigma_edge, batch, textures, plane)};
}

// One Richardson-Lucy step made of Gaussian passes, cap_ratio and cap_update.
Texture separate_step(Batch& batch, BatchTextures& textures, const Texture& e, const Texture& base,
                      const capture::Params& p, const Binding& ratio_prm,
                      const Binding& update_prm) {
  auto [bc, be] = blur_both(batch, textures, e, p);
  Texture ratio = textures.plane(e.width, e.height);
  {
    const Binding b[] = {read(base), read(bc), read(be ? *be : bc), write(ratio), ratio_prm};
    run(batch, "cap_ratio", b, groups16(e.width), groups16(e.height));
  }
  textures.give_back(std::move(bc));
  if (be) textures.give_back(std::move(*be));
  auto [rc, re] = blur_both(batch, textures, ratio, p);
  textures.give_back(std::move(ratio));
  Texture next = textures.plane(e.width, e.height);
  {
    const Binding b[] = {read(e), read(rc), read(re ? *re : rc), write(next), update_prm};
    run(batch, "cap_update", b, groups16(e.width), groups16(e.height));
  }
  textures.give_back(std::move(rc));
  if (re) textures.give_back(std::move(*re));
  return next;
}

// A step's Gaussians as a rows pass into a pair texture (both σ from one read) and a columns
// pass summed inside the ratio and update kernels, with the radii fixed into the pipelines:
// four passes a step instead of up to ten, and the same sums in the same order. It serves σ the
// Gaussian makes with its exact kernel (0.2 ... 3) on a frame-size plane.
struct FusedBlur {
  Binding weights;
  std::int32_t fixed[2];

  static std::optional<FusedBlur> make(Batch& batch, const BatchTextures& textures, std::uint64_t w,
                                       std::uint64_t h, const capture::Params& p) {
    const auto exact = [](float s) { return s >= 0.2f && s <= 3.0f; };
    const bool two = std::fabs(p.sigma_edge - p.sigma_center) >= ONE_BLUR;
    if (!exact(p.sigma_center) || (two && !exact(p.sigma_edge))) return std::nullopt;
    if (w != textures.frame_width || h != textures.frame_height) return std::nullopt;
    std::vector<float> k = gaussian_weights(p.sigma_center);
    const auto rc = static_cast<std::int32_t>(k.size() / 2);
    std::int32_t re = -1;
    if (two) {
      const auto ke = gaussian_weights(p.sigma_edge);
      re = static_cast<std::int32_t>(ke.size() / 2);
      k.insert(k.end(), ke.begin(), ke.end());
    }
    return FusedBlur{buffer(params_buffer(*batch.context, std::span<const float>(k))), {rc, re}};
  }

  // The rows half of both Gaussians of `plane`.
  Texture rows(Batch& batch, BatchTextures& textures, const Texture& plane) const {
    Texture pair = textures.frame_texture(Format::Rg32Float);
    const Binding b[] = {read(plane), write(pair), weights};
    run(batch, "cap_rows", b, groups16((plane.width + 3) / 4), groups16(plane.height), fixed);
    return pair;
  }

  // The columns half of the Gaussians of `rows`, summed inside `kernel` (cap_ratio_v or
  // cap_update_v), whose other input is `other`.
  Texture columns(Batch& batch, BatchTextures& textures, std::string_view kernel,
                  const Texture& pair, const Texture& other, const Binding& prm) const {
    Texture out = textures.plane(pair.width, pair.height);
    const Binding b[] = {read(pair), read(other), write(out), prm, weights};
    run(batch, kernel, b, groups16(pair.width), groups16((pair.height + 3) / 4), fixed);
    return out;
  }

  // One Richardson-Lucy step from the estimate `e` and the observed signal.
  Texture step(Batch& batch, BatchTextures& textures, const Texture& e, const Texture& base,
               const Binding& ratio_prm, const Binding& update_prm) const {
    Texture r = rows(batch, textures, e);
    Texture ratio = columns(batch, textures, "cap_ratio_v", r, base, ratio_prm);
    textures.give_back(std::move(r));
    r = rows(batch, textures, ratio);
    textures.give_back(std::move(ratio));
    Texture next = columns(batch, textures, "cap_update_v", r, e, update_prm);
    textures.give_back(std::move(r));
    return next;
  }
};

}  // namespace

std::optional<std::pair<float, float>> capture_sigmas(const ::develop::Develop& d,
                                                      const std::optional<capture::Blur>& blur,
                                                      float scale) {
  if (!(d.capture > 0.0f) || !blur || d.scan) return std::nullopt;
  float c = d.capture_radius > 0.0f ? d.capture_radius : blur->center;
  float e = d.capture_radius > 0.0f ? d.capture_radius : blur->edge;
  if (std::fabs(e - c) < SAME_SIGMA) c = e = (c + e) / 2.0f;
  const float s = std::clamp(scale, 0.01f, 1.0f);
  c *= s;
  e *= s;
  if (!(std::max(c, e) >= LEAST_SIGMA)) return std::nullopt;
  return std::make_pair(c, e);
}

capture::Params capture_params(const BatchTextures& textures, const ::develop::Develop& d,
                               const capture::Blur& blur, float scale,
                               std::pair<float, float> sigmas) {
  capture::Params p;
  p.W = static_cast<float>(textures.whole_width);
  p.H = static_cast<float>(textures.whole_height);
  p.left = static_cast<float>(textures.left);
  p.top = static_cast<float>(textures.top);
  p.amount = d.capture;
  p.sigma_center = sigmas.first;
  p.sigma_edge = sigmas.second;
  p.noise = std::max(scale * blur.noise, 0.00001f);
  p.measured = blur.measured;
  return p;
}

Texture capture_step(Batch& batch, BatchTextures& textures, const Texture& estimate,
                     const Texture& base, const capture::Params& p) {
  auto& ctx = *batch.context;
  const Binding ratio_prm =
      buffer(params_buffer(ctx, CapRatioPrm{p.left, p.top, p.W, p.H, 0.3f * p.noise, DAMPING}));
  const Binding update_prm = buffer(params_buffer(ctx, CapUpdatePrm{p.left, p.top, p.W, p.H}));
  if (const auto fused = FusedBlur::make(batch, textures, estimate.width, estimate.height, p))
    return fused->step(batch, textures, estimate, base, ratio_prm, update_prm);
  return separate_step(batch, textures, estimate, base, p, ratio_prm, update_prm);
}

void capture_sharpen(Batch& batch, BatchTextures& textures, const Texture& input,
                     const Texture& output, const capture::Params& p) {
  auto& ctx = *batch.context;
  const std::uint64_t w = input.width, h = input.height;

  Texture y = textures.plane(w, h);
  {
    const Binding b[] = {read(input), write(y)};
    run(batch, "cap_prep", b, groups16(w), groups16(h));
  }
  // Smooth the noise out of the signal, edges kept, before it is deconvolved.
  const float k = p.noise / 0.8485281f;
  Texture s = guided(batch, textures, y, nullptr, 2, 9.0f * k * k);
  textures.give_back(std::move(y));
  Texture base = textures.plane(w, h);
  Texture base2 = textures.plane(w, h);
  {
    const Binding b[] = {read(s), write(base), write(base2)};
    run(batch, "cap_base", b, groups16(w), groups16(h));
  }
  textures.give_back(std::move(s));

  std::optional<Texture> estimate;  // none: still the observed signal
  for (int i = 0; i < ITERATIONS; ++i) {
    Texture next = capture_step(batch, textures, estimate ? *estimate : base, base, p);
    if (estimate) textures.give_back(std::move(*estimate));
    estimate = std::move(next);
    // Let the GPU start, and stop within five steps of a cancel.
    if (i == 4 || i == 9) {
      batch.submit();
      if (job::cancelled()) break;
    }
  }

  Texture m1 = gaussian(LOCAL_SIGMA, batch, textures, base);
  Texture m2 = gaussian(LOCAL_SIGMA, batch, textures, base2);
  {
    const CapFinishPrm prm{p.noise, p.amount, capture::CLAMP, MASK};
    const Binding b[] = {read(input),
                         read(base),
                         read(*estimate),
                         read(m1),
                         read(m2),
                         write(output),
                         buffer(params_buffer(ctx, prm))};
    run(batch, "cap_finish", b, groups16(w), groups16(h));
  }
  for (auto* t : {&base, &base2, &m1, &m2, &*estimate}) textures.give_back(std::move(*t));
}

}  // namespace gpu::develop
