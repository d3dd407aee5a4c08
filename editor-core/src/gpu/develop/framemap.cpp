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
#include "gpu/develop/light.hpp"
#include "hash.hpp"

namespace gpu::develop {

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
  static constexpr std::uint8_t KEEP[] = {EXPOSURE,   TEMPERATURE, TINT,   CONTRAST,
                                          HIGHLIGHTS, SHADOWS,     DEHAZE, FILTER};
  m.masks = masks_for_controls(d.masks.list(), KEEP);
  m.hsl = {};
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
  hash::SipHasher13 h(0, 0);
  h.write_u64(raw.content_key());
  h.write_u64(raw.width);
  h.write_u64(raw.height);
  h.write(develop_text::write(map_develop(d)));
  h.write_u8(0xFF);
  h.write(raw::shot_text(shot));
  h.write_u8(0xFF);
  h.write_u32(std::bit_cast<std::uint32_t>(headroom_scale(analysis)));
  h.write(fmt::format("{} {} {}", analysis.white[0], analysis.white[1], analysis.white[2]));
  h.write_u8(0xFF);
  return h.finish();
}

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
    return std::array<float, 2>{y < x ? y : x, y > x ? y : x};
  };
  MaskSpans out;
  out.highlights =
      span(rawmask::plane_scale(HIGHLIGHTS) * ph, rawmask::plane_scale(HIGHLIGHTS) * nh);
  out.shadows = span(rawmask::plane_scale(SHADOWS) * ns, rawmask::plane_scale(SHADOWS) * ps);
  return out;
}

FrameMapSlots& frame_map_slots() {
  static FrameMapSlots slots;
  return slots;
}

namespace {

struct ToneEntry {
  std::uint64_t key = 0;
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
  std::vector<ToneEntry> old;
  const std::lock_guard lk(tone_mutex());
  old.swap(tone_cache());
}

std::expected<FrameMap, GpuError> frame_map(const raw::RawImage& raw, const RawAnalysis& analysis,
                                            const Shot& shot, const ::develop::Develop& d) {
  // Each step's error returns at once; the parts made before it go with `map`.
  FrameMap map;
  auto refs = sample_brush_refs(raw, analysis, shot, d);
  if (!refs) return std::unexpected(refs.error());
  map.brush_refs = std::move(*refs);
  const FrameMapSlots& slots = frame_map_slots();
  if (slots.haze) {
    auto haze = slots.haze(raw, analysis, shot, d, map.brush_refs.get());
    if (!haze) return std::unexpected(haze.error());
    map.haze = std::move(*haze);
  }
  if (slots.bw) {
    auto bw = slots.bw(raw, analysis, shot, d, map.brush_refs.get(), map.haze.get());
    if (!bw) return std::unexpected(bw.error());
    map.bw = std::move(*bw);
  }
  if (!tone_needed(d) || !slots.tone) return map;

  const std::uint64_t key = map_key(raw, analysis, shot, d);
  auto ctx = gpu::context();
  if (!ctx) return std::unexpected(ctx.error());
  {
    const std::lock_guard lk(tone_mutex());
    for (const auto& e : tone_cache())
      if (e.key == key && e.context == *ctx) {
        map.tone = e.tone;
        return map;
      }
  }
  const ToneRequest request{.raw = raw,
                            .analysis = analysis,
                            .shot = shot,
                            .develop = d,
                            .before = map,
                            .key = key,
                            .clipping = clip_level(analysis, shot, d),
                            .hdr = is_hdr(analysis),
                            .spans = mask_spans(d.masks.list())};
  auto tone = slots.tone(request);
  if (!tone) return std::unexpected(tone.error());
  map.tone = std::move(*tone);
  if (map.tone) {
    std::vector<ToneEntry> cut;  // released outside the lock
    const std::lock_guard lk(tone_mutex());
    auto& cache = tone_cache();
    if (cache.size() > 2)
      cut.assign(std::make_move_iterator(cache.begin() + 2), std::make_move_iterator(cache.end()));
    cache.resize(std::min<std::size_t>(cache.size(), 2));
    cache.insert(cache.begin(), ToneEntry{key, *ctx, map.tone});
  }
  return map;
}

}  // namespace gpu::develop
