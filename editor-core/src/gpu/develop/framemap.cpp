/*
 * Builds what a raw develop needs to know about its whole frame before the stages run. frame_map
 * drives the work: brush references feed the haze model, both feed the black-and-white model, and
 * all three feed make_tone_map, which runs a small copy of the photo through the early stages and
 * measures it. Finished tone maps are shared through a short process-wide list, guarded by one
 * mutex and matched by map_key and GPU context. map_develop decides which settings enter that key,
 * so it has to agree with what make_tone_map reads.
 */
#include "gpu/develop/framemap.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "develop/coverage.hpp"
#include "develop/text.hpp"
#include "gpu/develop/bw_model.hpp"
#include "gpu/develop/bwkey.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/hazeframe.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/light.hpp"
#include "gpu/develop/reduced_light.hpp"
#include "gpu/develop/reducedbw.hpp"
#include "gpu/develop/tone.hpp"
#include "gpu/transfer.hpp"
#include "hash.hpp"

namespace gpu::develop {

// The factor doubles until the long side, divided and rounded up, fits MAP_SIDE. 6000 x 4000 tries
// 3000, then 1500, and gives 1500 x 1000 with factor 4; a side of 4097 needs factor 4 too, because
// half of it rounds up to 2049. The max with 1 keeps a side of zero from giving an empty image.
ReducedSize reduced_size(std::uint64_t width, std::uint64_t height) {
  const std::uint64_t side = std::max(width, height);
  std::uint64_t f = 1;
  while ((side + f - 1) / f > MAP_SIDE) f *= 2;
  return {std::max<std::uint64_t>((width + f - 1) / f, 1),
          std::max<std::uint64_t>((height + f - 1) / f, 1), f};
}

::develop::Develop map_develop(const ::develop::Develop& d) {
  ::develop::Develop m = d;
  // Fringes, detail, colour and the last tone steps come after the tone map reads the image.
  m.defringe = ::develop::Defringe{};
  // A mask control that make_tone_map comes to depend on must be listed here, or edits to it would
  // leave the key unchanged and find an outdated map.
  static constexpr std::uint8_t KEEP[] = {EXPOSURE,   TEMPERATURE, TINT,   CONTRAST,
                                          HIGHLIGHTS, SHADOWS,     DEHAZE, FILTER};
  m.masks = masks_for_controls(d.masks.list(), KEEP);
  m.hsl = {};
  // Fixed values give records that differ just in these settings the same key, so changing one of
  // them still finds the cached map.
  m.whites = m.blacks = m.texture = m.clarity = 0.0f;
  m.noise_luma = m.noise_color = m.sharpen = 0.0f;
  m.sharpen_radius = 1.0f;
  m.capture = m.capture_radius = 0.0f;
  m.vibrance = m.saturation = 0.0f;
  return m;
}

float headroom_scale(const RawAnalysis& analysis) {
  return analysis.camera ? smallest_white(analysis.white) : 1.0f;
}

bool is_hdr(const RawAnalysis& analysis) {
  return analysis.camera && headroom_scale(analysis) > 1.001f;
}

float clip_level(const RawAnalysis& analysis, const Shot& shot, const ::develop::Develop& d) {
  return headroom_scale(analysis) * exposure_gain(shot, d, analysis);
}

bool tone_needed(const ::develop::Develop& d) {
  static constexpr std::uint8_t TONE[] = {HIGHLIGHTS, SHADOWS};
  return !d.scan && (d.highlights > 0.0f || d.shadows > 0.0f || masks_use(d.masks.list(), TONE));
}

std::uint64_t map_key(const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
                      const ::develop::Develop& d) {
  return frame_key(raw, analysis, shot, map_develop(d));
}

std::uint64_t frame_key(const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
                        const ::develop::Develop& record) {
  // The 0xFF after each text marks its end. Valid UTF-8 never contains that byte, so characters
  // cannot shift from one text to the next and yield the same stream.
  hash::SipHasher13 h(0, 0);
  h.write_u64(raw.content_key());
  h.write_u64(raw.width);
  h.write_u64(raw.height);
  h.write(develop_text::write(record));
  h.write_u8(0xFF);
  h.write(raw::shot_text(shot));
  h.write_u8(0xFF);
  h.write_u32(std::bit_cast<std::uint32_t>(headroom_scale(analysis)));
  // The headroom depends on just the smallest white level, so the three levels are written too, to
  // tell apart analyses that share it.
  h.write(fmt::format("{} {} {}", analysis.white[0], analysis.white[1], analysis.white[2]));
  h.write_u8(0xFF);
  return h.finish();
}

// Negative and positive mask values are summed apart, which bounds the total wherever masks
// overlap or not: highlights of 0.5 and -0.3 at full amount give the sums 0.5 and -0.3, not 0.2.
// The sums start at 0, so a span takes in the value outside the masks, and without active masks it
// is (0, 0).
MaskSpans mask_spans(std::span<const rawmask::Mask> masks) {
  float nh = 0.0f, ph = 0.0f, ns = 0.0f, ps = 0.0f;
  for (const rawmask::Mask* m : active_masks(masks)) {
    const float a = std::min(m->amount, 1.0f);
    const float h = a * m->local[HIGHLIGHTS], s = a * m->local[SHADOWS];
    (h < 0.0f ? nh : ph) += h;
    (s < 0.0f ? ns : ps) += s;
  }
  // Where a comparison meets a NaN the first value wins.
  const auto span = [](float x, float y) {
    // The ends are put in order after scaling, since a negative plane scale would swap them.
    return std::array<float, 2>{y < x ? y : x, y > x ? y : x};
  };
  MaskSpans out;
  out.highlights =
      span(rawmask::plane_scale(HIGHLIGHTS) * ph, rawmask::plane_scale(HIGHLIGHTS) * nh);
  out.shadows = span(rawmask::plane_scale(SHADOWS) * ns, rawmask::plane_scale(SHADOWS) * ps);
  return out;
}

namespace {

struct ToneEntry {
  std::uint64_t key = 0;
  // A map is reused only on the context it was made on, so a hit needs this to match as well as
  // the key.
  ContextRef context;
  std::shared_ptr<const ToneMap> tone;
};

std::mutex& tone_mutex() {
  static std::mutex m;
  return m;
}
std::vector<ToneEntry>& tone_cache() {  // under tone_mutex(), newest first, at most 3
  static std::vector<ToneEntry> c;
  return c;
}

}  // namespace

std::size_t tone_cache_size() {
  const std::lock_guard lk(tone_mutex());
  return tone_cache().size();
}

void clear_tone_cache() {
  // Declared before the lock and so destroyed after it is released: the maps are freed without
  // holding up other threads.
  std::vector<ToneEntry> old;
  const std::lock_guard lk(tone_mutex());
  old.swap(tone_cache());
}

std::expected<std::shared_ptr<const bw::BwModel>, GpuError> bw_frame_model(
    const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& d, const BrushRefs* refs, const HazeFrame* haze) {
  // A null pointer here is a success that means no model is needed; the error side is kept for
  // failures.
  if (!d.bw || d.scan) return nullptr;
  BwModelKey key;
  key.content = raw.content_key();
  key.width = raw.width;
  key.height = raw.height;
  key.develop_text = develop_text::write(bw_model_settings(d));
  key.shot_text = raw::shot_text(shot);
  key.headroom = headroom_of(analysis);
  key.white_levels = white_levels_text(analysis);
  // Only the presence of a haze model enters the key, so the caller must pass the one made from
  // these same inputs, as frame_map does.
  key.haze = haze != nullptr;
  std::span<const BrushRef> samples;
  if (refs) samples = *refs;
  // Captures this call's arguments and locals by reference, so it is valid only until
  // bw_frame_model returns.
  const bw::ReduceFrame reduce = [&]() -> std::expected<bw::ReducedFrame, GpuError> {
    auto r = reduced_to_bw(raw, analysis, shot, d, samples, haze ? &haze->model : nullptr);
    if (!r) return std::unexpected(r.error());
    return bw::ReducedFrame{r->width, r->height, r->pixels, r->filter};
  };
  return bw::frame_model(d, BwModelKey::hash(key), reduce);
}

std::expected<std::shared_ptr<const ToneMap>, GpuError> make_tone_map(const raw::RawImage& raw,
                                                                      const RawAnalysis& analysis,
                                                                      const Shot& shot,
                                                                      const ::develop::Develop& d,
                                                                      const FrameMap& before) {
  const ReducedSize size = reduced_size(raw.width, raw.height);
  const ReducedRgb rgb = reduced_rgb(raw, size.width, size.height);
  const float clipping = clip_level(analysis, shot, d);
  const bool hdr = is_hdr(analysis);
  const MaskSpans spans = mask_spans(d.masks.list());
  const std::vector<float> table = tone_table(d);
  static constexpr std::uint8_t LIFT[] = {HIGHLIGHTS};
  // Only highlights, global or from a mask, ask for the stops plane; with shadows alone tone_map
  // gets none.
  const bool stops_wanted = d.highlights > 0.0f || masks_use(d.masks.list(), LIFT);
  std::span<const BrushRef> refs;
  if (before.brush_refs) refs = *before.brush_refs;
  using Made = std::shared_ptr<const ToneMap>;
  return guarded<Made>([&](const ContextRef& ctx) -> std::expected<Made, GpuError> {
    Batch batch(ctx);
    batch.sliced = ctx->shared ? 1 : 0;
    BatchTextures lists;
    lists.context = ctx;
    // Frame and whole are the same size because the reduced photo is developed in one piece, not
    // in bands.
    lists.frame_width = lists.whole_width = size.width;
    lists.frame_height = lists.whole_height = size.height;
    Texture source = lists.frame_texture(Format::Rgba32Float);
    upload_rgba(*ctx, source, *rgb);
    // The planes come back by index: 0 is the masks' exposure, 1 their amounts, 2 the one dehaze
    // takes. Each is given back only after the last step that reads it.
    ReducedLit lit =
        reduced_lit(batch, lists, source, shot, d, analysis, refs, DEHAZE, stops_wanted);
    auto& planes = lit.planes;
    const auto plane = [&](std::size_t i) { return lit.plane(i); };
    lists.give_back(std::move(source));
    Texture image = std::move(lit.image);
    std::optional<Texture> stops = std::move(lit.stops);
    // The stops plane measures the lit image; a step that changes the image after the light
    // leaves the tone map to measure the final image itself.
    const auto drop_stops = [&] {
      if (stops) lists.give_back(std::move(*stops));
      // The reset is needed as well: a moved-from texture left in the optional would still count
      // as present when tone_map gets it.
      stops.reset();
    };
    if (before.haze) {
      drop_stops();
      image = dehaze(d.dehaze, batch, lists, std::move(image), *before.haze, plane(2));
    }
    if (planes[2]) lists.give_back(std::move(*planes[2]));
    // Black and white follows dehaze because its model was fitted on a frame treated in that
    // order.
    if (before.bw) {
      drop_stops();
      image = bw(batch, lists, std::move(image), *before.bw);
    }
    const ToneMapMasks masks{.exposure = plane(0),
                             .amounts = plane(1),
                             .highlights_low = spans.highlights[0],
                             .highlights_high = spans.highlights[1],
                             .shadows_low = spans.shadows[0],
                             .shadows_high = spans.shadows[1]};
    auto made = tone_map(batch, lists, image, std::move(stops), table, d.highlights, d.shadows,
                         clipping, hdr, masks);
    for (std::size_t i = 0; i < 2; ++i)
      if (planes[i]) lists.give_back(std::move(*planes[i]));
    // Submitting and finishing come before the check of `made`, so a failed tone_map also returns
    // its textures.
    batch.submit();
    lists.give_back(std::move(image));
    lists.finish();
    if (!made) return std::unexpected(made.error());
    return std::make_shared<const ToneMap>(std::move(*made));
  });
}

std::expected<FrameMap, GpuError> frame_map(const raw::RawImage& raw, const RawAnalysis& analysis,
                                            const Shot& shot, const ::develop::Develop& d) {
  // Each step's error returns at once; the parts made before it go with `map`.
  FrameMap map;
  auto refs = sample_brush_refs(raw, analysis, shot, d);
  if (!refs) return std::unexpected(refs.error());
  map.brush_refs = std::move(*refs);
  auto haze = haze_frame(raw, analysis, shot, d, map.brush_refs.get());
  if (!haze) return std::unexpected(haze.error());
  map.haze = std::move(*haze);
  auto bw = bw_frame_model(raw, analysis, shot, d, map.brush_refs.get(), map.haze.get());
  if (!bw) return std::unexpected(bw.error());
  map.bw = std::move(*bw);
  if (!tone_needed(d)) return map;

  const std::uint64_t key = map_key(raw, analysis, shot, d);
  auto ctx = gpu::context();
  if (!ctx) return std::unexpected(ctx.error());
  {
    // The lock ends before the map is built, so a slow build does not block other threads; two
    // threads that miss the same key may each build and insert one. A hit does not move its entry,
    // so places go by time of insertion, not of last use.
    const std::lock_guard lk(tone_mutex());
    for (const auto& e : tone_cache())
      if (e.key == key && e.context == *ctx) {
        map.tone = e.tone;
        return map;
      }
  }
  auto tone = make_tone_map(raw, analysis, shot, d, map);
  if (!tone) return std::unexpected(tone.error());
  map.tone = std::move(*tone);
  if (map.tone) {
    std::vector<ToneEntry> cut;  // released outside the lock
    const std::lock_guard lk(tone_mutex());
    auto& cache = tone_cache();
    // Makes room for one more: with A, B, C held, C moves to `cut`, the resize drops its emptied
    // place, and the new entry N leaves N, A, B.
    if (cache.size() > 2)
      cut.assign(std::make_move_iterator(cache.begin() + 2), std::make_move_iterator(cache.end()));
    cache.resize(std::min<std::size_t>(cache.size(), 2));
    // Filed under the context the map itself carries, not the one fetched for the lookup.
    cache.insert(cache.begin(), ToneEntry{key, map.tone->context, map.tone});
  }
  return map;
}

}  // namespace gpu::develop
