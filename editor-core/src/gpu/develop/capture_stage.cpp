#include "gpu/develop/capture_stage.hpp"

#include <algorithm>
#include <cmath>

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

  const CapRatioPrm ratio_prm{p.left, p.top, p.W, p.H, 0.3f * p.noise, DAMPING};
  const CapUpdatePrm update_prm{p.left, p.top, p.W, p.H};
  const auto ratio_buf = params_buffer(ctx, ratio_prm);
  const auto update_buf = params_buffer(ctx, update_prm);

  std::optional<Texture> estimate;  // none: still the observed signal
  for (int i = 0; i < ITERATIONS; ++i) {
    const Texture& e = estimate ? *estimate : base;
    auto [bc, be] = blur_both(batch, textures, e, p);
    Texture ratio = textures.plane(w, h);
    {
      const Binding b[] = {read(base), read(bc), read(be ? *be : bc), write(ratio),
                           buffer(ratio_buf)};
      run(batch, "cap_ratio", b, groups16(w), groups16(h));
    }
    textures.give_back(std::move(bc));
    if (be) textures.give_back(std::move(*be));
    auto [rc, re] = blur_both(batch, textures, ratio, p);
    textures.give_back(std::move(ratio));
    Texture next = textures.plane(w, h);
    {
      const Binding b[] = {read(e), read(rc), read(re ? *re : rc), write(next), buffer(update_buf)};
      run(batch, "cap_update", b, groups16(w), groups16(h));
    }
    textures.give_back(std::move(rc));
    if (re) textures.give_back(std::move(*re));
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
