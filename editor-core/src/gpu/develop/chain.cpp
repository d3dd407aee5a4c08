#include "gpu/develop/chain.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "gpu/develop/bw_model.hpp"
#include "gpu/develop/capture_stage.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/denoise.hpp"
#include "gpu/develop/framemap.hpp"
#include "gpu/develop/fringes.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/light.hpp"
#include "hash.hpp"
#include "hooks.hpp"
#include "job.hpp"

namespace gpu::develop {

// [SECTION] profiling

double millis(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
  if (b <= a) return 0.0;
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(b - a).count();
  const auto s = ns / 1'000'000'000, rest = ns % 1'000'000'000;
  return (static_cast<double>(s) + static_cast<double>(rest) / 1e9) * 1000.0;
}

DevelopTimes DevelopTimes::make() {
  DevelopTimes t;
  t.start = t.last = std::chrono::steady_clock::now();
  t.textures_made_at_start = TEXTURES_MADE.load();
  t.bytes_made_at_start = TEXTURE_BYTES_MADE.load();
  t.enabled = profile_enabled();
  return t;
}

void DevelopTimes::mark(Batch& batch, GpuContext& context, std::string_view label) {
  if (!enabled) return;
  batch.submit();
  context.wait_idle();
  note(label);
}

void DevelopTimes::note(std::string_view label) {
  if (!enabled) return;
  const auto now = std::chrono::steady_clock::now();
  steps.emplace_back(label, millis(last, now));
  last = now;
}

void profile_report(const DevelopTimes& times, std::uint64_t width, std::uint64_t height) {
  if (!times.enabled) return;
  std::string steps;
  for (const auto& [label, ms] : times.steps) {
    if (!steps.empty()) steps += ", ";
    steps += fmt::format("{} {:.1f}", label, ms);
  }
  const std::uint64_t made = TEXTURES_MADE.load() - times.textures_made_at_start;
  const std::uint64_t bytes = TEXTURE_BYTES_MADE.load() - times.bytes_made_at_start;
  const std::string memory = fmt::format("{} textures made ({} MB)", made, bytes >> 20);
  const double total = millis(times.start, std::chrono::steady_clock::now());
  hooks::log(fmt::format("develop {}\u00d7{}: {:.1f} ms \u2014 {} \u2014 {}", width, height, total,
                         steps, memory));
}

// [SECTION] the pre-finish cache and the chain key

std::mutex& pre_finish_mutex() {
  static std::mutex m;
  return m;
}

std::optional<PreFinish>& pre_finish() {
  static std::optional<PreFinish> entry;
  return entry;
}

std::uint64_t chain_key(std::uint64_t source_key, const ::develop::Develop& develop,
                        const Shot& shot, float scale, const RawAnalysis& analysis,
                        const FrameMap& map) {
  ::develop::Develop copy = develop;
  copy.whites = 0.0f;
  copy.blacks = 0.0f;
  copy.vibrance = 0.0f;
  copy.saturation = 0.0f;
  copy.hsl = {};
  copy.masks = masks_for_controls(develop.masks.list(), CHAIN_KEY_CONTROLS);
  hash::SipHasher13 h(0, 0);
  h.write_u64(source_key);
  h.write(develop_key_text(copy));
  h.write_u8(0xFF);
  h.write(raw::shot_text(shot));
  h.write_u8(0xFF);
  h.write_f32(scale);
  std::string analysis_text =
      fmt::format("{} {} {}", analysis.white[0], analysis.white[1], analysis.white[2]);
  if (analysis.blur)
    analysis_text += fmt::format(" blur {} {} {} {}", analysis.blur->center, analysis.blur->edge,
                                 analysis.blur->noise, analysis.blur->measured);
  if (analysis.noise)
    analysis_text += fmt::format(" noise {} {} {}", analysis.noise->gray, analysis.noise->floor,
                                 fmt::join(analysis.noise->coarse, " "));
  h.write(analysis_text);
  h.write_u8(0xFF);
  h.write_u64(map.tone ? 1 : 0);
  if (map.tone) h.write_u64(reinterpret_cast<std::uintptr_t>(map.tone.get()));
  return h.finish();
}

// [SECTION] the chain

namespace {

constexpr std::uint64_t KEEP_LIMIT = 134'217'728;         // bytes, without a target view
constexpr std::uint64_t KEEP_LIMIT_TARGET = 419'430'400;  // bytes, with one
constexpr std::uint8_t EARLY_NOISE_PROCESS = 4;

void give_back(BatchTextures& t, std::optional<Texture>& p) {
  if (p) t.give_back(std::move(*p));
  p.reset();
}

// The current image becomes the step's result when the step made one.
void advance(BatchTextures& t, StageImage& current, StageImage next) {
  if (image_of(next) == nullptr) return;
  hand_back(t, current);
  current = std::move(next);
}

// An owned input is read by no step once the current image is another texture.
void drop_spent_input(BatchTextures& t, const ChainInputs& in, const StageImage& current) {
  if (!in.spent_input || !in.spent_input->handle() || image_of(current) == nullptr) return;
  t.give_back(std::move(*in.spent_input));
}

const Texture& image_or(const StageImage& s, const Texture& input) {
  const Texture* p = image_of(s);
  return p ? *p : input;
}

// Records the pending copy of the input's pixels out of the source view, once.
void fill_input(Batch& batch, const ChainInputs& in) {
  if (!in.source || in.source->copied || !in.source->light) return;
  batch.encoder.copy_texture_region(in.source->light->handle(), in.source->dx, in.source->dy,
                                    in.input.handle(), 0, 0, in.input.width, in.input.height);
  in.source->copied = true;
}

// Keeps the image before the last step for the next develop with the same key and returns the
// share the cache holds; the entry it replaces is recycled into this run when nobody else
// holds it.
std::shared_ptr<Texture> keep_pre_finish(BatchTextures& textures, std::uint64_t key,
                                         StageImage& pre) {
  std::shared_ptr<Texture> share;
  if (auto* o = std::get_if<Own>(&pre))
    share = std::make_shared<Texture>(std::move(o->texture));
  else if (auto* k = std::get_if<Kept>(&pre))
    share = std::move(k->texture);
  pre = Unchanged{};
  if (!share) return share;
  std::optional<PreFinish> old;
  {
    const std::lock_guard lk(pre_finish_mutex());
    old = std::exchange(pre_finish(), PreFinish{key, textures.context, share});
  }
  if (old && old->context == textures.context && old->texture && old->texture.use_count() == 1)
    textures.give_back(std::move(*old->texture));
  return share;
}

// The content keys of the steps before the light, known before any of them runs; none
// without reuse. They are the keys the steps themselves keep their results under.
struct EarlyKeys {
  std::optional<std::uint64_t> sharp;  // after lens and capture sharpening
  std::optional<std::uint64_t> noise;  // after the early noise step
  bool sharpened = false;
};

EarlyKeys early_keys(const ChainInputs& in, const BatchTextures& textures,
                     const std::optional<capture::Params>& sharpening, bool early_noise,
                     const denoise::Noise& noise) {
  EarlyKeys out;
  if (!in.reuse) return out;
  const std::uint64_t lensed = lens_key(in.source_key, in.shot, in.develop, in.analysis,
                                        textures.whole_width, textures.whole_height);
  out.sharp = sharpening ? capture_key(lensed, *sharpening) : lensed;
  out.sharpened = sharpening.has_value();
  if (early_noise) out.noise = noise_early_key(*out.sharp, in.develop, in.scale, noise);
  return out;
}

struct EarlyHit {
  enum class Step : std::uint8_t { None, Sharpened, Noise };
  Step step = Step::None;
  std::shared_ptr<Texture> texture;
};

// The latest of the early steps whose result the context keeps. The lens step keeps none of
// its own, so without capture sharpening only the noise step's result counts.
EarlyHit find_early(GpuContext& ctx, const EarlyKeys& keys) {
  const auto kept = [&](std::optional<std::uint64_t> key) -> std::shared_ptr<Texture> {
    if (!key) return nullptr;
    const std::lock_guard lk(ctx.kept_mutex);
    for (const KeptEntry& e : ctx.kept)
      if (e.content_key == *key && e.texture) return e.texture;
    return nullptr;
  };
  if (auto t = kept(keys.noise)) return {EarlyHit::Step::Noise, std::move(t)};
  if (keys.sharpened)
    if (auto t = kept(keys.sharp)) return {EarlyHit::Step::Sharpened, std::move(t)};
  return {};
}

}  // namespace

StageImage stages(Batch& batch, BatchTextures& textures, const ChainInputs& in) {
  GpuContext& ctx = *textures.context;
  const auto& d = in.develop;
  DevelopTimes& times = in.times;

  Chain chain{.batch = batch,
              .textures = textures,
              .develop = d,
              .shot = in.shot,
              .analysis = in.analysis,
              .frame_map = &in.map,
              .times = &times,
              .scale = in.scale,
              .space = in.space,
              .reuse = in.reuse,
              .source_key = in.source_key,
              .mono = false,
              .p1 = {},
              .p2 = {},
              .p3 = {},
              .p4 = {},
              .detail_masks = false,
              .tone_table = {},
              .target = in.target};

  const std::optional<std::uint64_t> input_key =
      in.reuse ? std::optional<std::uint64_t>(in.source_key) : std::nullopt;

  // A film scan runs only the lens stage, and keeps its result for the next develop.
  if (d.scan) {
    fill_input(batch, in);
    KeyedImage lens =
        lens_stage(batch, textures, in.input, input_key, nullptr, in.shot, d, in.analysis, true);
    times.mark(batch, ctx, "lens");
    return std::move(lens.image);
  }

  // What the last steps need to know before any GPU work.
  chain.mono = d.look == ::develop::Look::Monochrome || d.bw.has_value();

  // The image before the last step, kept by an earlier develop with the same settings.
  std::optional<std::uint64_t> key;
  StageImage pre = Unchanged{};
  bool hit = false;
  if (in.reuse) {
    key = chain_key(in.source_key, d, in.shot, in.scale, in.analysis, in.map);
    const std::lock_guard lk(pre_finish_mutex());
    const auto& entry = pre_finish();
    if (entry && entry->key == *key && entry->context == textures.context && entry->texture) {
      pre = Kept{entry->texture};
      hit = true;
    }
  }

  // Early noise on linear light, for the newest process in colour.
  const bool early_noise = d.process >= EARLY_NOISE_PROCESS && !chain.mono &&
                           (d.noise_luma > 0.0f || d.noise_color > 0.0f);
  const denoise::Noise noise = in.analysis.noise.value_or(DEFAULT_NOISE);
  const auto camera = (early_noise || d.noise_luma > 0.0f || d.noise_color > 0.0f)
                          ? shot_transform(in.analysis)
                          : std::nullopt;

  // Lens, capture sharpening and the early noise: the lens-corrected light that the masks'
  // auto strokes compare with, and the image the light step reads.
  const auto early_steps = [&](StageImage& current) {
    fill_input(batch, in);
    const auto sigmas = capture_sigmas(d, in.analysis.blur, in.scale);
    std::optional<capture::Params> sharpening;
    if (sigmas) sharpening = capture_params(textures, d, *in.analysis.blur, in.scale, *sigmas);

    // A step of a slider that acts after these steps (light, colour, tone) finds their result
    // kept by the develop before it: the latest kept one stands in for all the steps up to it,
    // which then record no work at all.
    const EarlyKeys keys = early_keys(in, textures, sharpening, early_noise, noise);
    EarlyHit found = find_early(ctx, keys);

    // Lens, then capture sharpening.
    std::optional<std::uint64_t> sharp_key = keys.sharp;
    if (found.step == EarlyHit::Step::None) {
      KeyedImage lensed =
          lens_stage(batch, textures, in.input, input_key, nullptr, in.shot, d, in.analysis, false);
      const std::optional<std::uint64_t> lens_key = lensed.key;
      advance(textures, current, std::move(lensed.image));
      drop_spent_input(textures, in, current);
      sharp_key = lens_key;
      if (sharpening) {
        KeyedImage sharp =
            capture_stage(batch, textures, image_or(current, in.input), lens_key, *sharpening);
        sharp_key = sharp.key;
        advance(textures, current, std::move(sharp.image));
      }
    } else {
      advance(textures, current, Kept{std::move(found.texture)});
    }
    times.mark(batch, ctx, "lens, capture sharpening");
    drop_spent_input(textures, in, current);
    // The records of other sizes are now mostly capture sharpening's packed ones, which nothing
    // after it takes up. A lean band lets them go before the noise step makes its own
    // records, instead of holding both sets at once.
    if (textures.lean) textures.others.clear();

    if (early_noise && found.step != EarlyHit::Step::Noise) {
      const bool keep = in.reuse && sharp_key.has_value();
      advance(textures, current,
              noise_early(in.scale, batch, textures, keep, sharp_key.value_or(in.source_key),
                          image_or(current, in.input), d, camera, noise));
      times.mark(batch, ctx, "noise");
      drop_spent_input(textures, in, current);
    }
  };

  if (!hit) {
    StageImage current = Unchanged{};
    early_steps(current);

    // The luminance as decoded, for the later noise step's deviation map: the light stage
    // writes it from the texels it reads anyway. After the early step only the sharpening
    // threshold, raised with the luminance noise setting, reads it.
    std::optional<Texture> shot_plane;
    const bool need_shot =
        early_noise ? d.noise_luma > 0.0f && d.sharpen > 0.0f : reads_deviation(d);
    const std::optional<NrShotPrm> shot_prm =
        need_shot ? std::optional(shot_params(camera)) : std::nullopt;

    // The masks' planes, drawn over the lens-corrected light that auto strokes compare with.
    {
      static constexpr ControlGroup GROUPS[] = {{EXPOSURE, TEMPERATURE, TINT, CONTRAST},
                                                {WHITES, BLACKS, SATURATION, NO_CONTROL},
                                                {HIGHLIGHTS, SHADOWS, TEXTURE, CLARITY},
                                                {DEHAZE, NO_CONTROL, NO_CONTROL, NO_CONTROL}};
      std::span<const BrushRef> refs;
      if (in.map.brush_refs) refs = *in.map.brush_refs;
      auto planes = local_planes(batch, textures, d.masks.list(), GROUPS,
                                 {&image_or(current, in.input), refs});
      chain.p1 = std::move(planes[0]);
      chain.p2 = std::move(planes[1]);
      chain.p3 = std::move(planes[2]);
      chain.p4 = std::move(planes[3]);
    }

    // Light, with the masks' planes. Where the highlights and shadows step will be its
    // near-white fade alone and nothing comes between, the native engine fades each row of the
    // light as it is written.
    const bool defringing =
        d.defringe.purple.amount > 0.0f || d.defringe.green.amount > 0.0f || d.defringe.view;
    const float headroom = headroom_scale(in.analysis);
    const ToneMap* tone = usable_tone_map(batch, in.map.tone.get());
    std::optional<LocalApplyPrm> fade;
    if (!tone && !defringing && !in.map.haze && !in.map.bw)
      fade = local_apply_params(nullptr, headroom, static_cast<float>(textures.left),
                                static_cast<float>(textures.top),
                                static_cast<float>(textures.whole_width),
                                static_cast<float>(textures.whole_height), false, false);
    bool faded = false;
    {
      LightOutput lit = light(batch, textures, false, in.source_key, image_or(current, in.input),
                              in.shot, d, in.analysis, false, chain.p1 ? &*chain.p1 : nullptr,
                              chain.p3 ? &*chain.p3 : nullptr, shot_prm ? &*shot_prm : nullptr,
                              fade ? &*fade : nullptr);
      faded = lit.faded;
      advance(textures, current, Own{std::move(lit.image)});
      if (lit.stops) textures.give_back(std::move(*lit.stops));
      shot_plane = std::move(lit.shot);
    }
    drop_spent_input(textures, in, current);
    times.mark(batch, ctx, "light");

    // Colour fringes.
    if (defringing) {
      advance(textures, current,
              Own{defringe(in.scale, batch, textures, image_or(current, in.input), d.defringe)});
      times.mark(batch, ctx, "fringes");
    }

    // Dehaze, only with the frame's haze model; P4 is done with either way.
    if (in.map.haze) {
      advance(textures, current, dehaze_step(chain, image_or(current, in.input), *in.map.haze));
      times.mark(batch, ctx, "dehaze");
    }
    give_back(textures, chain.p4);

    // Black and white, only with the frame's model.
    if (in.map.bw) {
      advance(textures, current, bw_step(chain, image_or(current, in.input), *in.map.bw));
      times.mark(batch, ctx, "black and white");
    }

    // Highlights and shadows through the frame's tone map; the step always runs for its
    // near-white fade. The masks' highlights and shadows reach it only through the map's grids.
    if (!faded)
      advance(textures, current,
              Own{local_apply(batch, textures, image_or(current, in.input), tone, headroom,
                              chain.p1 ? &*chain.p1 : nullptr, chain.p3 ? &*chain.p3 : nullptr)});
    times.mark(batch, ctx, "highlights/shadows");
    batch.submit();

    // Noise reduction and sharpening; after the early step only sharpening and nothing of the
    // colour is left to do.
    {
      ::develop::Develop later = d;
      if (early_noise) later.noise_color = 0.0f;
      std::optional<Texture> out =
          noise_sharpen(in.scale, batch, textures, image_or(current, in.input), later,
                        shot_plane ? &*shot_plane : nullptr, noise, !early_noise, false);
      if (out) advance(textures, current, Own{std::move(*out)});
      give_back(textures, shot_plane);
    }
    batch.submit();
    times.mark(batch, ctx, "noise/sharpen");

    // Texture and clarity.
    static constexpr std::uint8_t DETAIL[] = {TEXTURE, CLARITY};
    const auto masks = d.masks.list();
    chain.detail_masks = chain.p3.has_value() && masks_use(masks, DETAIL);
    advance(textures, current, texture_clarity(chain, image_or(current, in.input)));
    times.mark(batch, ctx, "texture/clarity");

    // The tone curve.
    advance(textures, current,
            tone_curve_finish(chain, image_or(current, in.input), ToneStep::Curve));
    give_back(textures, chain.p1);
    give_back(textures, chain.p3);
    batch.submit();
    times.mark(batch, ctx, "tone curve");
    pre = std::move(current);
  }

  // A kept image still needs the masks' whites, blacks and saturation for the last step. An
  // auto stroke among them follows the light's edges, so the early steps run again for it
  // (their kept results normally make that cheap); a plain stroke needs no light.
  if (hit) {
    static constexpr ControlGroup LAST[] = {{WHITES, BLACKS, SATURATION, NO_CONTROL}};
    static constexpr std::uint8_t LAST_CONTROLS[] = {WHITES, BLACKS, SATURATION};
    std::span<const BrushRef> refs;
    if (in.map.brush_refs) refs = *in.map.brush_refs;
    const auto active = active_masks(d.masks.list());
    const bool guided = std::any_of(active.begin(), active.end(), [](const rawmask::Mask* m) {
      return auto_points(*m) > 0 && masks_use(std::span(m, 1), LAST_CONTROLS);
    });
    StageImage light = Unchanged{};
    if (guided) early_steps(light);
    auto planes = local_planes(batch, textures, d.masks.list(), LAST,
                               {guided ? &image_or(light, in.input) : nullptr, refs});
    hand_back(textures, light);
    chain.p2 = std::move(planes[0]);
  }

  // Whites, blacks and colour into the output space.
  StageImage result = tone_curve_finish(chain, image_or(pre, in.input), ToneStep::Finish);
  give_back(textures, chain.p2);
  times.mark(batch, ctx, "whites/blacks/color");

  if (std::holds_alternative<GpuError>(result)) {
    hand_back(textures, pre);
    return result;
  }
  // Keep the image before the last step. A last step that changed nothing hands that image
  // on as the result (shared with the cache when it is kept).
  const std::uint64_t bytes = textures.frame_width * textures.frame_height * 16;
  const std::uint64_t limit = in.target ? KEEP_LIMIT_TARGET : KEEP_LIMIT;
  const bool keep = in.reuse && !hit && key && !job::cancelled() && bytes <= limit;
  if (image_of(result) == nullptr) {
    if (!keep) return pre;
    auto share = keep_pre_finish(textures, *key, pre);
    return share ? StageImage{Kept{std::move(share)}} : StageImage{Unchanged{}};
  }
  if (keep)
    keep_pre_finish(textures, *key, pre);
  else
    hand_back(textures, pre);

  // The last step's image is the result.
  return result;
}

}  // namespace gpu::develop
