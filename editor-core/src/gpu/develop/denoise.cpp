#include "gpu/develop/denoise.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "color.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/native/noise.hpp"
#include "gpu/release.hpp"
#include "hash.hpp"
#include "job.hpp"

namespace gpu::develop {

// [SECTION] the prepared form

std::int64_t round_away(float v) {
  return static_cast<std::int64_t>(std::round(v));  // std::round takes halves away from zero
}

std::uint32_t color_radius(float c, float scale) {
  const float over = std::max(c - 0.5f, 0.0f);
  const auto r = round_away((10.0f * c + 2.0f + 120.0f * over * over) * scale);
  return static_cast<std::uint32_t>(std::max<std::int64_t>(1, r));
}

std::uint32_t near_radius(float scale) {
  return static_cast<std::uint32_t>(std::max<std::int64_t>(1, round_away(7.0f * scale)));
}

int level_count(float scale) {
  const float l = std::log2(std::clamp(scale, 0.001f, 1.0f)) + 3.0f;
  return static_cast<int>(std::clamp<std::int64_t>(round_away(l), 1, 3));
}

std::vector<Level> pyramid(std::uint64_t x0, std::uint64_t y0, std::uint64_t w, std::uint64_t h,
                           int n) {
  std::vector<Level> out{{x0, y0, 0, 0, w, h}};
  for (int k = 1; k < n; ++k) {
    const Level f = out.back();
    Level c;
    c.x = f.x / 2;
    c.y = f.y / 2;
    c.phase_x = f.x % 2;
    c.phase_y = f.y % 2;
    c.w = (f.x + f.w - 1) / 2 - f.x / 2 + 1;
    c.h = (f.y + f.h - 1) / 2 - f.y / 2 + 1;
    out.push_back(c);
  }
  return out;
}

float noise_ratio(const denoise::Noise& noise, float t) {
  if (!(t > 0.0f)) return 1.0f;
  if (t < 3.0f) {
    const float table[4] = {1.0f, noise.coarse[0], noise.coarse[1], noise.coarse[2]};
    const int i = std::min(static_cast<int>(std::floor(t)), 2);
    const float f = t - static_cast<float>(i);
    return table[i] + (table[i + 1] - table[i]) * f;
  }
  return noise.coarse[2] * std::exp2(3.0f - t);
}

namespace {

float halvings(float scale) {
  return -std::log2(std::clamp(scale, 0.0001f, 1.0f));
}

// The deviation of the noise at a scale, with the fine-level factor of the amount.
float sigma_at(float x, float ka, const denoise::Noise& noise) {
  const float t = halvings(x);
  return (0.8f + ka * std::min(t, 1.0f)) * noise_ratio(noise, t) * noise.gray;
}

}  // namespace

NoisePlan noise_plan(float scale, const ::develop::Develop& d, const denoise::Noise& noise,
                     bool has_shot, bool do_noise, bool linear) {
  NoisePlan p;
  p.run = (do_noise && (d.noise_luma > 0.0f || d.noise_color > 0.0f)) || d.sharpen > 0.0f;
  if (!p.run) return p;
  p.linear = linear;
  const float s = scale;

  p.c = d.noise_color;
  p.smoothed = p.c > 0.0f;
  p.near = p.c > NEAR_FROM;
  if (p.near) p.r_near = near_radius(s);
  if (p.smoothed) {
    p.r = color_radius(p.c, s);
    p.eps = (4.0f * p.c + 1.0f) * 0.001f;
    p.boxed = p.r <= BOXED_MAX_RADIUS && !p.near;
    p.fixed_boxes = p.boxed && p.r >= FIXED_BOX_FROM;
  }

  p.sigma = has_shot;
  if (p.sigma) {
    const float t = halvings(s);
    const float a = std::clamp(d.noise_luma, 0.0f, 1.0f);
    p.sigma_prm.dev = noise_ratio(noise, t) * noise.gray;
    p.sigma_prm.fine = 0.8f + (0.55f + 0.65f * a * a) * std::min(t, 1.0f);
    p.sigma_prm.floor = noise.floor;
  }

  p.nlm = do_noise && d.noise_luma > 0.0f && p.sigma;
  if (p.nlm) {
    p.levels = level_count(s);
    const float a = std::min(d.noise_luma, 1.0f);
    const float ka = 0.55f + 0.65f * a * a;
    for (int k = 0; k + 1 < p.levels; ++k) {
      const float sk = s / std::exp2(static_cast<float>(k));
      p.ratios.push_back(sigma_at(sk / 2.0f, ka, noise) / sigma_at(sk, ka, noise));
    }
    const float rest = 1.0f - a;
    p.amount_nlm = 1.0f - rest * rest;
  }

  p.sharpen = d.sharpen > 0.0f;
  if (p.sharpen) {
    p.blur_sigma = std::max(s * d.sharpen_radius, SHARPEN_LEAST_SIGMA);
    p.amount = 1.6f * d.sharpen;
  }
  p.threshold = 0.01f * d.noise_luma + 0.004f;
  p.by_noise = p.sigma ? 2.0f * d.noise_luma : 0.0f;
  p.bound = p.sigma && p.near ? NEAR_BOUND : 0.0f;
  return p;
}

bool reads_deviation(const ::develop::Develop& d) {
  return d.noise_luma > 0.0f || d.noise_color > NEAR_FROM;
}

std::string noise_text(const denoise::Noise& n) {
  return fmt::format("Noise gray={} floor={} coarse={},{},{}", n.gray, n.floor, n.coarse[0],
                     n.coarse[1], n.coarse[2]);
}

Balance balance(const std::optional<camcolor::Transform>& t) {
  Balance b;
  const auto identity = color::Mat3::identity().m;
  if (!t) {
    b.a = b.inverse = identity;
    return b;
  }
  // The roots linearised at a neutral colour: sqrt(ci cj) becomes (ci + cj) / 2.
  constexpr float J[9] = {0.5f, 0.5f, 0.0f, 0.0f, 0.5f, 0.5f, 0.5f, 0.0f, 0.5f};
  const auto& M = t->matrix.m;
  const auto& R = t->roots.m;
  color::Mat3 a;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      float rj = 0.0f;
      for (int k = 0; k < 3; ++k) rj += R[3 * i + k] * J[3 * k + j];
      a.m[3 * i + j] = (M[3 * i + j] + rj) * t->gains[j];
    }
  b.a = a.m;
  const auto inv = color::Mat3::inverse(a);
  b.inverse = inv ? inv->m : identity;
  return b;
}

NrShotPrm shot_params(const std::optional<camcolor::Transform>& t) {
  NrShotPrm p;
  const auto& luma = denoise::PROPHOTO_LUMA;
  if (!t) {
    p.gains = {1.0f, 1.0f, 1.0f};
    p.lm = luma;
    p.lr = {0.0f, 0.0f, 0.0f};
    return p;
  }
  p.gains = t->gains;
  for (int j = 0; j < 3; ++j) {
    float m = 0.0f, r = 0.0f;
    for (int i = 0; i < 3; ++i) {
      m += luma[i] * t->matrix.m[3 * i + j];
      r += luma[i] * t->roots.m[3 * i + j];
    }
    p.lm[j] = m;
    p.lr[j] = r;
  }
  return p;
}

std::optional<camcolor::Transform> shot_transform(const RawAnalysis& analysis) {
  if (!analysis.camera) return std::nullopt;
  return camcolor::develop_transform(analysis.camera->color, camcolor::WhiteChoice::shot());
}

// [SECTION] the GPU stage

namespace {

std::uint32_t groups(std::uint64_t n, std::uint64_t per) {
  return static_cast<std::uint32_t>((n + per - 1) / per);
}

float as_float(std::uint64_t v) {
  return static_cast<float>(v);
}

// Outputs per invocation of nr_gain's row sums (its BOX2D_RUN).
constexpr std::uint64_t SIGMA_RUN = 16;
// Outputs per invocation of nr_up (its UP_RUN), in both forms.
constexpr std::uint64_t UP_RUN = 8;

template <params::Block T>
Binding param_block(Batch& batch, const T& block) {
  return buffer(params_buffer(*batch.context, block));
}

void run16(Batch& batch, std::string_view kernel, std::span<const Binding> b, std::uint64_t w,
           std::uint64_t h) {
  run(batch, kernel, b, groups(w, 16), groups(h, 16));
}

// The join's pipeline is made for the plan's settings (see nr_join's FIXED_JOIN).
std::int32_t join_flags(const NoisePlan& plan, bool fold) {
  return (plan.smoothed ? 1 : 0) | (plan.bound > 0.0f ? 2 : 0) | (plan.linear ? 4 : 0) |
         (plan.amount > 0.0f ? 8 : 0) | (fold ? 16 : 0);
}

// Whether the last step up the pyramid can be left to the blur's row pass and the join: the
// perceptual form (the join's guide is then the luminance the step blends from), more than one
// level, and a blur of the two plain convolution passes that gaussian() takes.
bool can_fold(const NoisePlan& plan, NoiseForms forms) {
  const bool plain_blur = plan.blur_sigma >= 0.2f && plan.blur_sigma <= 3.0f;
  return forms.fold_up && plan.nlm && plan.levels > 1 && !plan.linear &&
         (!plan.sharpen || plain_blur);
}

// The sharpening blur of the luminance that the last step up the pyramid gives, with the step
// taken inside the row pass: gaussian()'s two convolution passes, the same sums.
Texture folded_blur(Batch& batch, BatchTextures& lists, float sigma, const Texture& u,
                    const Texture& e, const Texture& back, const NrUpPrm& up) {
  const std::uint64_t w = u.width, h = u.height;
  const auto k = gaussian_weights(sigma);
  const auto radius = static_cast<std::uint32_t>(k.size() / 2);
  const Binding weights = buffer(params_buffer(*batch.context, std::span<const float>(k)));
  Texture rows = lists.plane(w, h);
  {
    const Binding b[] = {read(u), read(e), read(back), write(rows), param_block(batch, up),
                         weights};
    const std::int32_t fixed[] = {1};
    run(batch, "nr_up", b, groups(groups(w, UP_RUN), 16), groups(h, 16), fixed);
  }
  Texture dst = lists.plane(w, h);
  const Binding b[] = {read(rows), write(dst),
                       param_block(batch, ScanPrm{as_float(w), as_float(h), as_float(radius)}),
                       weights};
  run(batch, "conv_v", b, groups(w, 16), groups(groups(h, 4), 16));
  lists.give_back(std::move(rows));
  return dst;
}

Texture copy_image(Batch& batch, BatchTextures& lists, const Texture& src) {
  Texture dst = lists.frame_texture(Format::Rgba32Float);
  batch.encoder.copy_texture_to_texture(src.handle(), dst.handle(), src.width, src.height);
  return dst;
}

// The models (a0, b0, a1, b1) and (a2, b2) of guided3 for r <= 8, not yet averaged: the row
// sums of both packs, then one column pass that takes both means and writes the models. Each
// pack's texture takes the next result once read (ta's the row sums of tb, tb's the models),
// so no more than three full images are held, as with the one-pass form; a fourth would be
// made afresh by every develop, and fresh memory costs more than the pass.
std::pair<Texture, Texture> small_models(Batch& batch, BatchTextures& lists, Texture ta, Texture tb,
                                         std::uint32_t r, float eps, bool fixed_radius = false) {
  const std::uint64_t w = ta.width, h = ta.height;
  Texture ra = lists.frame_texture(Format::Rgba32Float);
  box_rows(batch, "box4_2d", ta, ra, r, false, fixed_radius);
  box_rows(batch, "box4_2d", tb, ta, r, false, fixed_radius);
  Texture ob = lists.frame_texture(Format::Rg32Float);
  const Binding b[] = {
      read(ra), read(ta), write(tb), write(ob),
      param_block(batch, GuidedSelfPrm{as_float(w), as_float(h), as_float(r), eps})};
  const auto fixed = box_radius_fixed(r);
  box_columns(
      batch, "g3_box2d", b, w, h,
      fixed_radius ? std::span<const std::int32_t>(fixed) : std::span<const std::int32_t>{});
  lists.give_back(std::move(ra));
  lists.give_back(std::move(ta));
  return {std::move(tb), std::move(ob)};
}

}  // namespace

std::pair<Texture, Texture> guided3(Batch& batch, BatchTextures& lists, Texture ta, Texture tb,
                                    std::uint32_t r, float eps) {
  if (r <= 8) {
    auto [oa, ob] = small_models(batch, lists, std::move(ta), std::move(tb), r, eps);
    return {box_mean4(batch, lists, std::move(oa), r), std::move(ob)};
  }
  const std::uint64_t w = ta.width, h = ta.height;
  Texture ma = box_mean4(batch, lists, std::move(ta), r);
  Texture oa = lists.frame_texture(Format::Rgba32Float);
  Texture ob;
  if (r < 385) {
    ob = lists.frame_texture(Format::Rg32Float);
    const Binding p = param_block(batch, GuidedSelfPrm{as_float(w), as_float(h), as_float(r), eps});
    Texture rows = lists.frame_texture(Format::Rgba32Float);
    box_pass(batch, lists, "box4_h", tb, rows, r, true);
    const Binding b[] = {read(rows), read(ma), write(oa), write(ob), p};
    run_scan(batch, "g3_scan_v", b, rows, false, r);
    lists.give_back(std::move(rows));
    lists.give_back(std::move(tb));
  } else {
    Texture mb = box_mean4(batch, lists, std::move(tb), r);
    ob = lists.frame_texture(Format::Rgba32Float);
    const Binding b[] = {read(ma), read(mb), write(oa), write(ob), param_block(batch, EpsPrm{eps})};
    run16(batch, "guided3_ab", b, w, h);
    lists.give_back(std::move(mb));
  }
  lists.give_back(std::move(ma));
  return {box_mean4(batch, lists, std::move(oa), r), std::move(ob)};
}

std::pair<Texture, Texture> guided3_both(Batch& batch, BatchTextures& lists, Texture ta, Texture tb,
                                         std::uint32_t r, float eps) {
  auto [a, b] = guided3(batch, lists, std::move(ta), std::move(tb), r, eps);
  if (r <= 384)
    b = box_mean2(batch, lists, std::move(b), r);
  else
    b = box_mean4(batch, lists, std::move(b), r);
  return {std::move(a), std::move(b)};
}

Texture nlm_level(Batch& batch, BatchTextures& lists, const Level& level, const Texture& y,
                  const Texture& sigma, float amount, bool linear, std::optional<LevelDiff> diff) {
  Texture out = lists.plane(level.w, level.h);
  const std::uint64_t px = level.x % 2, py = level.y % 2;
  const std::uint32_t gx = groups(level.w + px, NLM_BLOCK);
  const std::uint64_t rows = (level.h + py + NLM_BLOCK - 1) / NLM_BLOCK;
  const std::uint64_t per_row = NLM_BLOCK * level.w;
  // Bands exist so that a sliced batch can hand the device over and a polling one can stop
  // between them; otherwise one dispatch does it all, which spares a CPU device the idle tail
  // of every band (its threads wait for the band's last workgroups).
  const bool whole = batch.sliced == 0 && !batch.poll;
  const std::uint64_t band = whole                 ? rows
                             : per_row <= NLM_BAND ? std::max<std::uint64_t>(1, NLM_BAND / per_row)
                                                   : 1;
  const std::string_view kernel = linear ? "nr_nlm_lin" : "nr_nlm";
  for (std::uint64_t row0 = 0; row0 < rows; row0 += band) {
    if (batch.poll && job::cancelled()) break;
    const NrNlmPrm p{NLM_STRENGTH, amount,       as_float(row0),
                     as_float(px), as_float(py), diff ? 1.0f : 0.0f};
    // Without a difference to write, bindings 4 and 5 stand in for themselves, never used.
    const Binding b[] = {read(y),
                         read(sigma),
                         write(out),
                         param_block(batch, p),
                         read(diff ? diff->coarse : y),
                         write(diff ? diff->out : out)};
    run(batch, kernel, b, gx, static_cast<std::uint32_t>(std::min(band, rows - row0)));
    if (batch.sliced) batch.flush();
  }
  return out;
}

std::optional<Texture> noise_sharpen(float scale, Batch& batch, BatchTextures& lists,
                                     const Texture& src, const ::develop::Develop& develop,
                                     const Texture* shot, const denoise::Noise& noise,
                                     bool do_noise, bool linear, NoiseForms forms) {
  const NoisePlan plan = noise_plan(scale, develop, noise, shot != nullptr, do_noise, linear);
  return noise_sharpen(plan, batch, lists, src, shot, forms);
}

std::optional<Texture> noise_sharpen(const NoisePlan& plan, Batch& batch, BatchTextures& lists,
                                     const Texture& src, const Texture* shot, NoiseForms forms,
                                     std::optional<std::array<float, 9>> balance) {
  if (!plan.run) return std::nullopt;
  const bool linear = plan.linear;
  const std::uint64_t w = src.width, h = src.height;
  const bool fold = can_fold(plan, forms);

  // The sharpening alone, as an open's develop has it, is one pass where the native engine runs
  // the develop: its four passes streamed nine floats a pixel through memory.
  const bool plain_blur = plan.blur_sigma >= 0.2f && plan.blur_sigma <= 3.0f;
  if (native::twins_run(batch) && !linear && !plan.smoothed && !plan.sigma && !plan.nlm &&
      plan.sharpen && plan.amount > 0.0f && !(plan.bound > 0.0f) && plain_blur && !balance) {
    const auto k = gaussian_weights(plan.blur_sigma);
    const auto radius = static_cast<std::uint32_t>(k.size() / 2);
    Texture dst = lists.frame_texture(Format::Rgba32Float);
    const NrJoinPrm p{0.0f, plan.amount, plan.threshold, plan.by_noise, plan.bound, 0.0f};
    const Binding b[] = {read(src), write(dst),
                         param_block(batch, ScanPrm{as_float(w), as_float(h), as_float(radius)}),
                         buffer(params_buffer(*batch.context, std::span<const float>(k))),
                         param_block(batch, p)};
    if (native::run_native(batch, native::noise_twin::nr_sharpen, b, groups(w, 16), groups(h, 16),
                           {}))
      return dst;
    lists.give_back(std::move(dst));
  }

  // The working planes.
  Texture oy = lists.plane(w, h);
  Texture oa = lists.frame_texture(Format::Rgba32Float);
  Texture ob = lists.frame_texture(Format::Rgba32Float);
  std::optional<Texture> ol;
  if (linear) {
    ol = lists.plane(w, h);
    const Binding b[] = {
        read(src),  write(oy),
        write(*ol), write(oa),
        write(ob),  param_block(batch, NrMatrixPrm{balance.value_or(std::array<float, 9>{})})};
    const std::array<std::int32_t, 1> balanced = {balance ? 1 : 0};
    run(batch, "nr_prep_lin", b, groups(w, 16), groups(h, 16), balanced);
  } else {
    const Binding b[] = {read(src), write(oy), write(oa), write(ob)};
    run16(batch, "nr_prep", b, w, h);
  }
  const Texture& y0 = linear ? *ol : oy;

  // The colour models.
  std::optional<Texture> na, nb;
  if (plan.near) {
    Texture ca = copy_image(batch, lists, oa);
    Texture cb = copy_image(batch, lists, ob);
    auto [a, b] = guided3_both(batch, lists, std::move(ca), std::move(cb), plan.r_near, NEAR_EPS);
    na = std::move(a);
    nb = std::move(b);
  }
  Texture ta, tb;
  if (plan.smoothed) {
    // The boxed join averages both model packs itself.
    auto [a, b] = plan.boxed
                      ? small_models(batch, lists, std::move(oa), std::move(ob), plan.r, plan.eps,
                                     plan.fixed_boxes)
                      : guided3_both(batch, lists, std::move(oa), std::move(ob), plan.r, plan.eps);
    ta = std::move(a);
    tb = std::move(b);
  } else {
    ta = std::move(oa);
    tb = std::move(ob);
  }

  // The noise's deviation at each pixel.
  std::optional<Texture> sigma0;
  if (plan.sigma) {
    // The gain pack's 5 x 5 mean in the two passes of box_mean4, with the pack made in the
    // row pass and the deviation in the column pass: two full passes fewer than making,
    // averaging and reading the pack on its own, and one image fewer.
    const Binding p =
        param_block(batch, ScanPrm{as_float(w), as_float(h), as_float(SIGMA_MEAN_RADIUS)});
    Texture rows = lists.frame_texture(Format::Rgba32Float);
    {
      const Binding b[] = {read(oy), read(*shot), write(rows), p};
      run(batch, "nr_gain", b, groups(groups(w, SIGMA_RUN), 16), groups(h, 16));
    }
    sigma0 = lists.plane(w, h);
    const Binding b[] = {read(rows), write(*sigma0), param_block(batch, plan.sigma_prm), p};
    box_columns(batch, "nr_sigma", b, w, h);
    lists.give_back(std::move(rows));
  }

  // Luminance non-local means down and up the pyramid. Folded, the last step up is left
  // undone: the finest level's result and the difference stay for the blur and the join.
  std::optional<Texture> denoised;
  std::optional<Texture> up_diff;
  NrUpPrm up_prm;
  if (plan.nlm) {
    const auto levels = pyramid(lists.left, lists.top, w, h, plan.levels);
    const int n = plan.levels;
    std::vector<Texture> ys, ss;  // levels 1 .. n - 1
    for (int k = 1; k < n;) {
      const Level& l = levels[static_cast<std::size_t>(k)];
      const Texture& fy = k == 1 ? y0 : ys.back();
      const Texture& fs = k == 1 ? *sigma0 : ss.back();
      Texture cy = lists.plane(l.w, l.h);
      Texture cs = lists.plane(l.w, l.h);
      NrDownPrm p{as_float(l.phase_x), as_float(l.phase_y),
                  plan.ratios[static_cast<std::size_t>(k - 1)]};
      // Two levels down in one pass when there are two to make.
      if (k + 1 < n) {
        const Level& l2 = levels[static_cast<std::size_t>(k + 1)];
        Texture cy2 = lists.plane(l2.w, l2.h);
        Texture cs2 = lists.plane(l2.w, l2.h);
        p.two = 1.0f;
        p.phase2_x = as_float(l2.phase_x);
        p.phase2_y = as_float(l2.phase_y);
        p.ratio2 = plan.ratios[static_cast<std::size_t>(k)];
        const Binding b[] = {read(fy),   read(fs),  write(cy), write(cs), param_block(batch, p),
                             write(cy2), write(cs2)};
        run16(batch, "nr_down", b, l2.w, l2.h);
        ys.push_back(std::move(cy));
        ss.push_back(std::move(cs));
        ys.push_back(std::move(cy2));
        ss.push_back(std::move(cs2));
        k += 2;
        continue;
      }
      // Bindings 5 and 6 stand in for themselves, never written.
      const Binding b[] = {read(fy),  read(fs), write(cy), write(cs), param_block(batch, p),
                           write(cy), write(cs)};
      run16(batch, "nr_down", b, l.w, l.h);
      ys.push_back(std::move(cy));
      ss.push_back(std::move(cs));
      ++k;
    }
    const auto y_of = [&](int k) -> const Texture& {
      return k == 0 ? y0 : ys[static_cast<std::size_t>(k - 1)];
    };
    const auto s_of = [&](int k) -> const Texture& {
      return k == 0 ? *sigma0 : ss[static_cast<std::size_t>(k - 1)];
    };
    Texture r = nlm_level(batch, lists, levels[static_cast<std::size_t>(n - 1)], y_of(n - 1),
                          s_of(n - 1), n > 1 ? 1.0f : plan.amount_nlm, linear);
    for (int l = n - 1; l >= 1; --l) {
      const Level& coarse = levels[static_cast<std::size_t>(l)];
      const Level& fine = levels[static_cast<std::size_t>(l - 1)];
      // The finer level's pass also writes the difference e (one pass fewer).
      Texture e = lists.plane(coarse.w, coarse.h);
      Texture u =
          nlm_level(batch, lists, fine, y_of(l - 1), s_of(l - 1), 1.0f, linear, LevelDiff{r, e});
      const bool last = l == 1;
      const NrUpPrm p{as_float(coarse.phase_x), as_float(coarse.phase_y),
                      last ? plan.amount_nlm : 1.0f};
      if (last && fold) {
        lists.give_back(std::move(r));
        up_prm = p;
        up_diff = std::move(e);
        r = std::move(u);
        break;
      }
      Texture next = lists.plane(fine.w, fine.h);
      {
        const Binding pb = param_block(batch, p);
        // Binding 5 (the blur's weights) is read only by the folded form.
        const Binding b[] = {read(u), read(e), read(last ? y0 : u), write(next), pb, pb};
        run(batch, "nr_up", b, groups(groups(fine.w, UP_RUN), 16), groups(fine.h, 16));
      }
      lists.give_back(std::move(r));
      lists.give_back(std::move(u));
      lists.give_back(std::move(e));
      r = std::move(next);
    }
    for (auto& t : ys) lists.give_back(std::move(t));
    for (auto& t : ss) lists.give_back(std::move(t));
    denoised = std::move(r);
  }
  // Folded, y is the finest level's result and the join takes the last step itself.
  const Texture& y = denoised ? *denoised : y0;

  // The sharpening blur.
  std::optional<Texture> blur;
  if (plan.sharpen && up_diff)
    blur = folded_blur(batch, lists, plan.blur_sigma, y, *up_diff, y0, up_prm);
  else if (plan.sharpen)
    blur = gaussian(plan.blur_sigma, batch, lists, y);
  const Texture& blurred = blur ? *blur : y;
  const Texture& noise_plane = sigma0 ? *sigma0 : oy;

  Texture dst;
  const float lin = linear ? 1.0f : 0.0f;
  if (plan.boxed) {
    Texture ra = lists.frame_texture(Format::Rgba32Float);
    Texture rb = lists.frame_texture(Format::Rg32Float);
    box_rows(batch, "box4_2d", ta, ra, plan.r, false, plan.fixed_boxes);
    box_rows(batch, "box2_2d", tb, rb, plan.r, false, plan.fixed_boxes);
    // The join reads only the row sums: the models' texture takes the result.
    dst = std::move(ta);
    const NrJoinBoxPrm p{as_float(w),   as_float(h), as_float(plan.r), plan.amount, plan.threshold,
                         plan.by_noise, lin};
    const Binding pb = param_block(batch, p);
    // Unfolded, the step's bindings stand in for themselves and are never read.
    const Binding b[] = {read(ra),
                         read(rb),
                         read(y),
                         read(blurred),
                         read(oy),
                         read(noise_plane),
                         write(dst),
                         pb,
                         read(up_diff ? *up_diff : y),
                         up_diff ? param_block(batch, up_prm) : pb};
    // Constant 0 folds the step up in, constant 2 fixes the radius; with neither, the generic
    // pipeline as before.
    auto constants = box_radius_fixed(plan.r);
    constants[0] = up_diff ? 1 : 0;
    const std::size_t n = plan.fixed_boxes ? constants.size() : up_diff ? 1 : 0;
    box_columns(batch, "nr_join_box", b, w, h, std::span<const std::int32_t>(constants.data(), n));
    lists.give_back(std::move(ra));
    lists.give_back(std::move(rb));
  } else {
    dst = lists.frame_texture(Format::Rgba32Float);
    const NrJoinPrm p{
        plan.smoothed ? 1.0f : 0.0f, plan.amount, plan.threshold, plan.by_noise, plan.bound, lin};
    const Binding pb = param_block(batch, p);
    const Binding b[] = {read(y),
                         read(blurred),
                         read(oy),
                         read(ta),
                         read(tb),
                         read(noise_plane),
                         read(na ? *na : ta),
                         read(nb ? *nb : tb),
                         write(dst),
                         pb,
                         read(up_diff ? *up_diff : y),
                         up_diff ? param_block(batch, up_prm) : pb};
    const std::int32_t fixed[] = {join_flags(plan, up_diff.has_value())};
    run(batch, "nr_join", b, groups(w, 16), groups(h, 16), fixed);
  }

  std::optional<Texture>* const rest[] = {&na, &nb, &sigma0, &denoised, &up_diff, &blur, &ol};
  for (auto* t : rest)
    if (*t) lists.give_back(std::move(**t));
  if (ta.handle()) lists.give_back(std::move(ta));
  lists.give_back(std::move(tb));
  lists.give_back(std::move(oy));
  return dst;
}

Texture shot_luma(Batch& batch, BatchTextures& lists, const Texture& light,
                  const std::optional<camcolor::Transform>& t) {
  Texture out = lists.plane(light.width, light.height);
  const Binding b[] = {read(light), write(out), param_block(batch, shot_params(t))};
  run16(batch, "nr_shot", b, light.width, light.height);
  return out;
}

std::uint64_t noise_early_key(std::uint64_t source_key, const ::develop::Develop& develop,
                              float scale, const denoise::Noise& noise) {
  hash::SipHasher13 h(0, 0);
  h.write("noise");
  h.write_u8(0xFF);
  h.write_u64(source_key);
  h.write_f32(develop.noise_luma);
  h.write_f32(develop.noise_color);
  h.write_f32(scale);
  h.write(noise_text(noise));
  h.write_u8(0xFF);
  return h.finish();
}

StageImage noise_early(float scale, Batch& batch, BatchTextures& lists, bool keep,
                       std::uint64_t source_key, const Texture& input,
                       const ::develop::Develop& develop,
                       const std::optional<camcolor::Transform>& t, const denoise::Noise& noise) {
  GpuContext& c = *lists.context;
  std::optional<std::uint64_t> key;
  if (keep) {
    key = noise_early_key(source_key, develop, scale, noise);
    const std::lock_guard lk(c.kept_mutex);
    for (const KeptEntry& e : c.kept)
      if (e.content_key == *key && e.texture) return Kept{e.texture};
  }
  const std::uint64_t w = input.width, h = input.height;
  const Balance bal = balance(t);
  // Linear, the join reads the deviation map nowhere else: colour noise alone (the default
  // develop) is spared the plane and the map, with the same result.
  const bool deviation = reads_deviation(develop);
  ::develop::Develop copy = develop;
  copy.sharpen = 0.0f;
  const NoisePlan plan = noise_plan(scale, copy, noise, deviation, true, true);
  // A cancelled develop's result is dropped by its caller; it is not offered for reuse either.
  const auto finished = [&](Texture out) -> StageImage {
    if (!key || job::cancelled()) return Own{std::move(out)};
    auto holder = std::make_shared<Texture>(std::move(out));
    gpu::keep(c, *key, slot_key("noise", lists.source_key.value_or(source_key)), holder);
    return Kept{std::move(holder)};
  };
  // Colour noise alone, as an open's develop has it, is one pass where the native engine runs
  // the develop: its eight passes streamed a band's planes through memory, each larger than the
  // processor's caches.
  if (native::twins_run(batch) && !deviation && plan.run && plan.linear && plan.smoothed &&
      plan.boxed && !plan.near && !plan.sigma && !plan.nlm && !plan.sharpen) {
    Texture out = lists.frame_texture(Format::Rgba32Float);
    const float fw = as_float(w), fh = as_float(h), fr = as_float(plan.r);
    const Binding b[] = {read(input),
                         write(out),
                         param_block(batch, NrMatrixPrm{bal.a}),
                         param_block(batch, NrMatrixPrm{bal.inverse}),
                         param_block(batch, GuidedSelfPrm{fw, fh, fr, plan.eps}),
                         param_block(batch, NrJoinBoxPrm{fw, fh, fr, plan.amount, plan.threshold,
                                                         plan.by_noise, 1.0f})};
    const std::int32_t fixed[] = {static_cast<std::int32_t>(plan.r)};
    if (native::run_native(batch, native::noise_twin::nr_early_color, b, groups(w, 16),
                           groups(h, 16), fixed))
      return finished(std::move(out));
    lists.give_back(std::move(out));
  }
  // The stage's first pass balances the light as it reads it; only a stage with nothing to do
  // needs the balanced light itself.
  std::optional<Texture> balanced;
  if (!plan.run) {
    balanced = lists.frame_texture(Format::Rgba32Float);
    const Binding b[] = {read(input), read(input), write(*balanced),
                         param_block(batch, NrMatrixPrm{bal.a})};
    run16(batch, "nr_matrix", b, w, h);
  }
  std::optional<Texture> shot;
  if (deviation) shot = shot_luma(batch, lists, input, t);
  std::optional<Texture> reduced =
      noise_sharpen(plan, batch, lists, input, shot ? &*shot : nullptr, {}, bal.a);
  if (shot) lists.give_back(std::move(*shot));
  Texture out = lists.frame_texture(Format::Rgba32Float);
  {
    const Texture& from = reduced ? *reduced : *balanced;
    const Binding b[] = {read(from), read(input), write(out),
                         param_block(batch, NrMatrixPrm{bal.inverse})};
    run16(batch, "nr_matrix", b, w, h);
  }
  if (reduced) lists.give_back(std::move(*reduced));
  if (balanced) lists.give_back(std::move(*balanced));
  return finished(std::move(out));
}

}  // namespace gpu::develop
