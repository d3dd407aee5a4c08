#include "gpu/develop/tone.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "bw.hpp"
#include "film.hpp"
#include "gpu/develop/filters.hpp"

namespace gpu::develop {

namespace {

using ::develop::Look;

float look_factor(Look look) {
  static constexpr std::array<float, 6> F = {0.75f, 1.0f, 1.12f, 0.9f, 1.06f, 1.04f};
  const auto i = static_cast<std::size_t>(look);
  return i < F.size() ? F[i] : 1.0f;
}

struct KindTone {
  float factor;
  float offset;  // stops added to every level
};

KindTone kind_tone(bw::BwKind kind) {
  static constexpr std::array<KindTone, bw::KIND_COUNT> K = {{
      {1.04f, 0.0f},
      {0.86f, 0.0f},
      {1.4f, 0.0f},
      {1.12f, 0.0f},
      {1.06f, 0.0f},
      {0.95f, 0.0f},
      {1.1f, 0.0f},
      {1.15f, 0.0f},
      {0.9f, 0.5f},
      {1.15f, -0.5f},
      {1.0f, 0.0f},
  }};
  const auto i = static_cast<std::size_t>(kind);
  return i < K.size() ? K[i] : K[0];
}

// The paper's exposure range at grades -1 .. 5.
constexpr std::array<float, 7> PAPER_RANGE = {170.0f, 140.0f, 110.0f, 95.0f, 80.0f, 60.0f, 50.0f};

float range_at(float grade) {
  const float g = std::clamp(grade, -1.0f, 5.0f);
  const auto i = static_cast<std::size_t>(std::min(std::floor(g + 1.0f), 5.0f));
  const float t = g + 1.0f - static_cast<float>(i);
  return PAPER_RANGE[i] + (PAPER_RANGE[i + 1] - PAPER_RANGE[i]) * t;
}

// The grade whose range is e (50 .. 170).
float grade_of_range(float e) {
  std::size_t s = 5;
  if (e >= 140.0f)
    s = 0;
  else if (e >= 110.0f)
    s = 1;
  else if (e >= 95.0f)
    s = 2;
  else if (e >= 80.0f)
    s = 3;
  else if (e >= 60.0f)
    s = 4;
  const float g =
      static_cast<float>(s) - 1.0f + (e - PAPER_RANGE[s]) / (PAPER_RANGE[s + 1] - PAPER_RANGE[s]);
  return std::clamp(g, -1.0f, 5.0f);
}

// Variable-contrast paper by half grades from -1: hard share, soft offset, hard offset.
struct PaperRow {
  float w, soft, hard;
};
constexpr std::array<PaperRow, 13> PAPER = {{
    {0.0f, 0.0f, -1.2205f},
    {0.0511f, 0.2139f, -1.1364f},
    {0.1096f, 0.4616f, -1.0523f},
    {0.177f, 0.7598f, -0.9709f},
    {0.2566f, 1.0975f, -0.8499f},
    {0.3026f, 1.2819f, -0.7769f},
    {0.3535f, 1.4982f, -0.7085f},
    {0.4114f, 1.7257f, -0.6263f},
    {0.4791f, 1.9703f, -0.5313f},
    {0.5902f, 2.3952f, -0.3988f},
    {0.7483f, 2.8945f, -0.2243f},
    {0.8566f, 3.203f, -0.1212f},
    {1.0f, 3.5115f, 0.0f},
}};

float lightness_of(float v) {
  const float t = std::min(std::max(v, 0.0f), 1.0f);
  const float l = t > 0.008856452f ? 116.0f * std::cbrt(t) - 16.0f : t * 24389.0f / 27.0f;
  return std::clamp(l, 0.0f, 100.0f);
}

float value_of_lightness(float l) {
  if (l > 8.0f) {
    const float c = (l + 16.0f) / 116.0f;
    return c * c * c;
  }
  return l * 27.0f / 24389.0f;
}

void apply_zones(const bw::Bw& b, std::vector<float>& table) {
  // A NaN zone counts as moved.
  const bool moved = std::any_of(b.zones.begin(), b.zones.end(), [](float z) { return z != 0.0f; });
  if (!moved) return;
  const auto pos = bw::zone_positions(b);
  std::array<film::CurvePoint, 11> points{};
  for (std::size_t i = 0; i < 11; ++i) points[i] = {pos[2 * i], pos[2 * i + 1]};
  for (float& v : table) v = value_of_lightness(film::curve_at(points, lightness_of(v)));
}

}  // namespace

float tone_level(std::size_t i) {
  return static_cast<float>(i) * 20.0f / 2047.0f - 16.0f;
}

float tone_response(float x, float a, float o) {
  return film::paper_value((x + o + film::GREY_STOPS + 1.17f) * a - 1.17f);
}

float contrast_factor(float contrast) {
  return std::exp2(0.6f * std::clamp(contrast, -100.0f, 100.0f) / 100.0f);
}

std::vector<float> tone_table(const ::develop::Develop& d) {
  std::vector<float> t(TONE_SIZE);
  const float k = contrast_factor(d.contrast);
  if (!d.bw) {
    const float a = k * look_factor(d.look);
    for (std::size_t i = 0; i < TONE_SIZE; ++i) t[i] = tone_response(tone_level(i), a, 0.0f);
    return t;
  }
  const bw::Bw& b = *d.bw;
  const KindTone kind = kind_tone(b.kind);
  if (!b.split) {
    const float a = b.grade ? 95.0f / range_at(*b.grade) : kind.factor;
    for (std::size_t i = 0; i < TONE_SIZE; ++i)
      t[i] = tone_response(tone_level(i), a * k, kind.offset);
  } else {
    const auto [soft, hard] = *b.split;
    const float a = b.grade ? std::max(95.0f / range_at(*b.grade), 0.001f) : kind.factor;
    float e = std::max(95.0f / a, 50.0f);
    if (e > 170.0f) e = 170.0f;
    const float g = grade_of_range(e);
    const auto j = static_cast<std::size_t>(std::clamp((1.0f + g) * 2.0f, 0.0f, 11.0f));
    const float l = (g - (-1.0f + 0.5f * static_cast<float>(j))) / 0.5f;
    const auto mix = [&](float PaperRow::*f) {
      return PAPER[j].*f + (PAPER[j + 1].*f - PAPER[j].*f) * l;
    };
    const float w = mix(&PaperRow::w), os = mix(&PaperRow::soft), oh = mix(&PaperRow::hard);
    // The soft (grade -1) and hard (grade 5) emulsions exposed apart and blended as the paper
    // combines them: their transmissions multiply as their densities add.
    for (std::size_t i = 0; i < TONE_SIZE; ++i) {
      const float x = tone_level(i) + kind.offset;
      const float ps = tone_response(x, 0.5588235f * k, os + soft);
      const float ph = tone_response(x, 1.9f * k, oh + hard);
      t[i] = std::pow(ps, 1.0f - w) * std::pow(ph, w);
    }
  }
  apply_zones(b, t);
  return t;
}

ToneApplyPrm tone_apply_params(bool mono, bool masks) {
  ToneApplyPrm p;
  p.mono = mono ? 1.0f : 0.0f;
  p.lo = -16.0f;
  p.hi = 4.0f;
  p.n = static_cast<float>(TONE_SIZE);
  p.detail = 0.8f;
  p.masks = masks ? 1.0f : 0.0f;
  p.pivot = -3.6439309f;
  p.contrast = 0.0060000196f;
  return p;
}

Texture tone_curve(Batch& batch, BatchTextures& lists, const Texture& light, bool mono,
                   std::span<const float> table, const Texture* masks) {
  const std::uint64_t w = light.width, h = light.height;
  auto& ctx = *batch.context;
  Texture level = lists.plane(w, h);
  {
    const Binding b[] = {
        read(light), write(level),
        buffer(params_buffer(ctx, LevelPrm{std::exp2(-16.0f), mono ? 1.0f : 0.0f}))};
    run(batch, "tone_level", b, static_cast<std::uint32_t>((w + 15) / 16),
        static_cast<std::uint32_t>((h + 15) / 16));
  }
  const auto whole = static_cast<float>(std::max(lists.whole_width, lists.whole_height));
  const auto r = static_cast<std::uint32_t>(std::max(2.0f, std::round(0.004f * whole)));
  Texture model = guided_self(batch, lists, level, r, 0.1f);
  std::vector<float> tab(table.begin(), table.end());
  const auto slopes = raw::tone_slopes(table);
  tab.insert(tab.end(), slopes.begin(), slopes.end());
  Texture dst = lists.frame_texture(Format::Rgba32Float);
  const Texture& local = masks ? *masks : ctx.placeholders().first;
  const Binding b[] = {read(light),
                       read(level),
                       read(model),
                       write(dst),
                       buffer(params_buffer(ctx, tone_apply_params(mono, masks != nullptr))),
                       buffer(params_buffer(ctx, std::span<const float>(tab))),
                       read(local)};
  run(batch, "tone_apply", b, static_cast<std::uint32_t>((w + 15) / 16),
      static_cast<std::uint32_t>((h + 15) / 16));
  lists.give_back(std::move(level));
  lists.give_back(std::move(model));
  return dst;
}

}  // namespace gpu::develop
