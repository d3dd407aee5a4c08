#include "gpu/develop/capture_stage.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "gpu/develop/filters.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/stage.hpp"
#include "gpu/native/capture_twins.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/release.hpp"
#include "hash.hpp"
#include "job.hpp"

namespace gpu::develop {

namespace {

constexpr int ITERATIONS = 10;
constexpr float LEAST_SIGMA = 0.35f;        // below this the blur is under what demosaicing leaves
constexpr float SAME_SIGMA = 0.15f;         // closer σ are one blur measured twice
constexpr float ONE_BLUR = 0.02f;           // closer σ share one Gaussian per step
constexpr float DAMPING = 2.0f;             // the ratio is whole from twice the noise on
constexpr float MASK = 2.0f;                // contrast over noise from which the result shows
constexpr float LOCAL_SIGMA = 1.5f;         // the window of the local mean and mean square
constexpr std::uint32_t SIGNAL_RADIUS = 2;  // of the guided filter that smooths the signal

// The two blurs of a plane, or one shared when the σ are close.
std::pair<Texture, std::optional<Texture>> blur_both(Batch& batch, BatchTextures& textures,
                                                     const Texture& plane,
                                                     const capture::Params& p) {
  Texture c = gaussian(p.sigma_center, batch, textures, plane);
  if (std::fabs(p.sigma_edge - p.sigma_center) < ONE_BLUR) return {std::move(c), std::nullopt};
  return {std::move(c), gaussian(p.sigma_edge, batch, textures, plane)};
}

// The step's parameter blocks.
std::pair<Binding, Binding> step_params(GpuContext& ctx, const capture::Params& p) {
  return {buffer(params_buffer(ctx, CapRatioPrm{p.left, p.top, p.W, p.H, 0.3f * p.noise, DAMPING})),
          buffer(params_buffer(ctx, CapUpdatePrm{p.left, p.top, p.W, p.H}))};
}

// One Richardson-Lucy step made of Gaussian passes, cap_ratio and cap_update.
Texture separate_step(Batch& batch, BatchTextures& textures, const Texture& e, const Texture& base,
                      const capture::Params& p) {
  const auto [ratio_prm, update_prm] = step_params(*batch.context, p);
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

// Texels per invocation of the packed passes that make a few outputs each (the steps' passes in
// PackedSteps::Form::spans, kept for comparison, and cap_finish; the stage's rows and columns
// passes slide along runs instead), each loading the texels its outputs share once:
// of a row in cap_rows (one with two blurs, whose longer unrolled body costs more than the
// shared loads save), one above the other in the columns passes and the packed cap_finish.
// Longer spans measured slower on a CPU device: the loops are no longer unrolled. The finish's
// rows pass, of radius 5 with the squares' sums too, and cap_finish, with its colour work per
// pixel, already cross that line at 2 and 4: at 1 and 2 the two cost about half.
constexpr std::int32_t ROW_SPAN = 2;
constexpr std::int32_t COLUMN_SPAN = 4;
// From a radius of 4 on (the CR2's σ 1.2) the columns passes' four outputs, each a sum of
// 2r + 1 rows, are past that line too: at two the whole stage took about a fifth less
// processor time there, while at radius 3 four stays the faster.
constexpr std::int32_t WIDE_RADIUS = 4;
constexpr std::int32_t WIDE_COLUMN_SPAN = 2;
constexpr std::int32_t FINISH_ROW_SPAN = 1;
constexpr std::int32_t FINISH_SPAN = 2;
// The same for the guided filter of the signal on packed planes (cap_base's passes 1 to 4).
// Its rows passes, of radius 2 with short bodies, take about a tenth less processor time at
// four texels than at two: their texels on each side are shared by more outputs.
constexpr std::int32_t SIGNAL_ROW_SPAN = 4;
constexpr std::int32_t SIGNAL_COLUMN_SPAN = 4;

// An Rgba32Float record of a packed size: from the textures' lists, the pool or new.
Texture packed_texture(BatchTextures& textures, std::uint64_t width, std::uint64_t height) {
  auto& others = textures.others;
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (others[i].format == Format::Rgba32Float && others[i].width == width &&
        others[i].height == height) {
      Texture t = std::move(others[i]);
      if (i + 1 != others.size()) others[i] = std::move(others.back());
      others.pop_back();
      return t;
    }
  }
  if (auto t = textures.context->take_texture(width, height, Format::Rgba32Float))
    return std::move(*t);
  return new_texture(*textures.context->device, width, height, Format::Rgba32Float);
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

std::optional<PackedSteps> PackedSteps::make(Batch& batch, const capture::Params& p, Form form) {
  const auto exact = [](float s) { return s >= 0.2f && s <= 3.0f; };
  const bool two = std::fabs(p.sigma_edge - p.sigma_center) >= ONE_BLUR;
  if (!exact(p.sigma_center) || (two && !exact(p.sigma_edge))) return std::nullopt;
  std::vector<float> k = gaussian_weights(p.sigma_center);
  const auto rc = static_cast<std::int32_t>(k.size() / 2);
  std::int32_t re = -1;
  if (two) {
    const auto ke = gaussian_weights(p.sigma_edge);
    re = static_cast<std::int32_t>(ke.size() / 2);
    k.insert(k.end(), ke.begin(), ke.end());
  }
  PackedSteps s;
  s.weights_ = buffer(params_buffer(*batch.context, std::span<const float>(k)));
  std::tie(s.ratio_prm_, s.update_prm_) = step_params(*batch.context, p);
  s.two_ = two;
  const bool runs = form == Form::runs;
  s.rows_fixed_ = {rc, re, two ? 1 : ROW_SPAN, 0, runs ? ROW_RUN : 0};
  s.columns_fixed_ = {rc, re, std::max(rc, re) >= WIDE_RADIUS ? WIDE_COLUMN_SPAN : COLUMN_SPAN,
                      runs ? COLUMN_RUN : 0};
  return s;
}

Texture PackedSteps::step(Batch& batch, BatchTextures& textures, const Texture& e,
                          const Texture& base, std::uint64_t width) const {
  const std::int32_t px = static_cast<std::int32_t>(width);
  const Binding wpx = buffer(
      params_buffer_bytes(*batch.context, std::as_bytes(std::span<const std::int32_t, 1>(&px, 1))));
  const std::uint64_t tw = e.width, h = e.height;
  const auto rows = [&](const Texture& plane) {
    Texture out = packed_texture(textures, two_ ? 2 * tw : tw, h);
    const Binding b[] = {read(plane), write(out), weights_, wpx};
    // A run's length, else the texels per invocation (one with two blurs).
    const std::int32_t span = rows_fixed_[4] > 0 ? rows_fixed_[4] : rows_fixed_[2];
    run(batch, "cap_rows", b, groups16((tw + span - 1) / span), groups16(h), rows_fixed_);
    return out;
  };
  const auto columns = [&](std::string_view kernel, const Texture& sums, const Texture& other,
                           const Binding& prm) {
    Texture out = packed_texture(textures, tw, h);
    const Binding b[] = {read(sums), read(other), write(out), prm, weights_};
    const std::int32_t span = columns_fixed_[3] > 0 ? columns_fixed_[3] : columns_fixed_[2];
    run(batch, kernel, b, groups16(tw), groups16((h + span - 1) / span), columns_fixed_);
    return out;
  };
  // Where the native engine runs the develop, the four passes are one, their planes between
  // them never written out: each pass streamed the band's planes through memory.
  if (native::twins_run(batch)) {
    Texture next = packed_texture(textures, tw, h);
    const Binding b[] = {read(e), read(base), write(next), ratio_prm_, update_prm_, weights_, wpx};
    const std::int32_t fixed[] = {rows_fixed_[0], rows_fixed_[1]};
    if (native::run_native(batch, native::cap::cap_step, b, groups16(tw), groups16(h), fixed))
      return next;
    textures.give_back(std::move(next));
  }
  Texture r = rows(e);
  Texture ratio = columns("cap_ratio_v", r, base, ratio_prm_);
  textures.give_back(std::move(r));
  r = rows(ratio);
  textures.give_back(std::move(ratio));
  Texture next = columns("cap_update_v", r, e, update_prm_);
  textures.give_back(std::move(r));
  return next;
}

float signal_eps(float noise) {
  const float k = noise / 0.8485281f;
  return 9.0f * k * k;
}

Texture packed_signal(Batch& batch, BatchTextures& textures, const Texture& input, float noise) {
  auto& ctx = *batch.context;
  const std::uint64_t w = input.width, h = input.height, tw = packed_width(w);
  const Binding prm = buffer(
      params_buffer(ctx, GuidedSelfPrm{static_cast<float>(w), static_cast<float>(h),
                                       static_cast<float>(SIGNAL_RADIUS), signal_eps(noise)}));
  // Pass 1 also writes the luminance, packed, which pass 4 reads back; the other passes bind
  // their output to that place too, never writing it there.
  const Texture& none = ctx.placeholders().first;
  const auto pass = [&](std::int32_t n, const Texture& src, const Texture& dst,
                        const Texture& luma) {
    const bool rows = n % 2 == 1;
    const Binding b[] = {read(src),
                         write(none),
                         write(none),
                         write(dst),
                         read(luma),
                         prm,
                         n == 1 ? write(luma) : write(dst)};
    if (rows) {
      const std::int32_t fixed[] = {0, n, SIGNAL_ROW_SPAN};
      run(batch, "cap_base", b, groups16((tw + SIGNAL_ROW_SPAN - 1) / SIGNAL_ROW_SPAN), groups16(h),
          fixed);
    } else {
      // The columns passes slide down runs, as the steps' columns passes.
      constexpr std::int32_t RUN = PackedSteps::COLUMN_RUN;
      const std::int32_t fixed[] = {0, n, SIGNAL_COLUMN_SPAN, RUN};
      run(batch, "cap_base", b, groups16(tw), groups16((h + RUN - 1) / RUN), fixed);
    }
  };
  // Where the native engine runs the develop the four passes are one, as a step's are.
  if (native::twins_run(batch)) {
    Texture signal = packed_texture(textures, tw, h);
    const Binding b[] = {read(input), write(signal), prm};
    if (native::run_native(batch, native::cap::cap_signal, b, groups16(tw), groups16(h), {}))
      return signal;
    textures.give_back(std::move(signal));
  }
  // Records of the shapes the steps and the finish use too, so that a develop makes no others.
  Texture luma = packed_texture(textures, tw, h);
  Texture sums = packed_texture(textures, 2 * tw, h);
  pass(1, input, sums, luma);
  Texture model = packed_texture(textures, 2 * tw, h);
  pass(2, sums, model, luma);
  pass(3, model, sums, luma);
  textures.give_back(std::move(model));
  Texture signal = packed_texture(textures, tw, h);
  pass(4, sums, signal, luma);
  textures.give_back(std::move(sums));
  textures.give_back(std::move(luma));
  return signal;
}

void capture_sharpen(Batch& batch, BatchTextures& textures, const Texture& input,
                     const Texture& output, const capture::Params& p) {
  auto& ctx = *batch.context;
  const std::uint64_t w = input.width, h = input.height;

  // The steps iterate on the packed signal where they can; the separate passes take planes.
  const auto steps = PackedSteps::make(batch, p);
  std::optional<Texture> base, base2;
  Texture packed_base;
  if (steps) {
    packed_base = packed_signal(batch, textures, input, p.noise);
  } else {
    Texture y = textures.plane(w, h);
    {
      const Binding b[] = {read(input), write(y)};
      run(batch, "cap_prep", b, groups16(w), groups16(h));
    }
    // Smooth the noise out of the signal, edges kept, before it is deconvolved.
    Texture s = guided(batch, textures, y, nullptr, SIGNAL_RADIUS, signal_eps(p.noise));
    textures.give_back(std::move(y));
    base = textures.plane(w, h);
    base2 = textures.plane(w, h);
    packed_base = packed_texture(textures, packed_width(w), h);
    {
      const Binding b[] = {read(s),           write(*base),
                           write(*base2),     write(packed_base),
                           read(s),           buffer(params_buffer(ctx, GuidedSelfPrm{})),
                           write(packed_base)};
      const std::int32_t fixed[] = {1, 0};
      run(batch, "cap_base", b, groups16(packed_width(w)), groups16(h), fixed);
    }
    textures.give_back(std::move(s));
  }

  const Texture& obs = steps ? packed_base : *base;
  std::optional<Texture> estimate;  // none: still the observed signal
  for (int i = 0; i < ITERATIONS; ++i) {
    const Texture& e = estimate ? *estimate : obs;
    Texture next =
        steps ? steps->step(batch, textures, e, obs, w) : separate_step(batch, textures, e, obs, p);
    if (estimate) textures.give_back(std::move(*estimate));
    estimate = std::move(next);
    // Let the GPU start, and stop within five steps of a cancel.
    if (i == 4 || i == 9) {
      batch.submit();
      if (job::cancelled()) break;
    }
  }

  // The local mean and mean square of the signal: on the packed signal a rows pass for both
  // and their columns summed inside cap_finish, else Gaussian passes on the planes.
  const std::vector<float> k_local = gaussian_weights(LOCAL_SIGMA);
  const auto r_local = static_cast<std::int32_t>(k_local.size() / 2);
  const Binding weights = buffer(params_buffer(ctx, std::span<const float>(k_local)));
  const Binding prm =
      buffer(params_buffer(ctx, CapFinishPrm{p.noise, p.amount, capture::CLAMP, MASK}));
  if (steps) {
    const std::uint64_t tw = packed_width(w);
    const auto px = static_cast<std::int32_t>(w);
    Texture sums = packed_texture(textures, 2 * tw, h);
    {
      const Binding b[] = {read(packed_base), write(sums), weights,
                           buffer(params_buffer_bytes(ctx, std::as_bytes(std::span(&px, 1))))};
      constexpr std::int32_t RUN = PackedSteps::ROW_RUN;
      const std::int32_t fixed[] = {r_local, -1, FINISH_ROW_SPAN, 1, RUN};
      run(batch, "cap_rows", b, groups16((tw + RUN - 1) / RUN), groups16(h), fixed);
    }
    {
      const Binding b[] = {read(input),
                           read(packed_base),
                           read(*estimate),
                           read(sums),
                           read(sums),
                           write(output),
                           prm,
                           weights};
      const std::int32_t fixed[] = {1, FINISH_SPAN, r_local};
      run(batch, "cap_finish", b, groups16(tw), groups16((h + FINISH_SPAN - 1) / FINISH_SPAN),
          fixed);
    }
    textures.give_back(std::move(sums));
  } else {
    Texture m1 = gaussian(LOCAL_SIGMA, batch, textures, *base);
    Texture m2 = gaussian(LOCAL_SIGMA, batch, textures, *base2);
    {
      const Binding b[] = {read(input),   read(*base), read(*estimate), read(m1), read(m2),
                           write(output), prm,         weights};
      const std::int32_t fixed[] = {0, FINISH_SPAN, r_local};
      run(batch, "cap_finish", b, groups16(w), groups16(h), fixed);
    }
    textures.give_back(std::move(m1));
    textures.give_back(std::move(m2));
  }
  for (auto* t : {&base, &base2, &estimate})
    if (*t) textures.give_back(std::move(**t));
  textures.give_back(std::move(packed_base));
}

std::uint64_t capture_key(std::uint64_t input_key, const capture::Params& p) {
  hash::SipHasher13 h(0, 0);
  h.write("capture");
  h.write_u8(0xFF);
  h.write_u64(input_key);
  for (const float v : {p.W, p.H, p.left, p.top, p.amount, p.sigma_center, p.sigma_edge, p.noise})
    h.write_f32(v);
  h.write_u8(p.measured ? 1 : 0);
  return h.finish();
}

KeyedImage capture_stage(Batch& batch, BatchTextures& textures, const Texture& input,
                         std::optional<std::uint64_t> input_key, const capture::Params& p) {
  if (!input_key) {
    Texture out = textures.frame_texture(Format::Rgba32Float);
    capture_sharpen(batch, textures, input, out, p);
    return {Own{std::move(out)}, std::nullopt};
  }
  const std::uint64_t key = capture_key(*input_key, p);
  GpuContext& c = *textures.context;
  {
    const std::lock_guard lk(c.kept_mutex);
    for (const KeptEntry& e : c.kept)
      if (e.content_key == key && e.texture) return {Kept{e.texture}, key};
  }
  Texture out = textures.frame_texture(Format::Rgba32Float);
  capture_sharpen(batch, textures, input, out, p);
  // A cancelled run stopped iterating early: its estimate must not stand in for a whole one.
  if (job::cancelled()) return {Own{std::move(out)}, key};
  auto holder = std::make_shared<Texture>(std::move(out));
  gpu::keep(c, key, slot_key("capture", textures.source_key.value_or(*input_key)), holder);
  return {Kept{std::move(holder)}, key};
}

}  // namespace gpu::develop
