/*
 * Measures a raw image at a small size in three steps that feed one another: the reduced RGB, the
 * lens-corrected light made from it on the GPU, and the values sampled on that light at the points
 * of auto strokes. sample_brush_refs calls reduced_light, which calls reduced_rgb, and each looks
 * in its own cache first. The keys nest too, the brush key being built on the light key. Two
 * threads that miss on the same key at once both compute it, since no lock is held meanwhile. A
 * hit never reorders a cache, so entries leave by age, not by last use.
 */
#include "gpu/develop/reduced_light.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <mutex>
#include <optional>
#include <utility>

#include "gpu/develop/framemap.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/transfer.hpp"
#include "hash.hpp"
#include "job.hpp"

namespace gpu::develop {

namespace {

struct RgbEntry {
  std::uint64_t key = 0;
  ReducedRgb rgb;
};
struct LightEntry {
  std::uint64_t key = 0;
  // Compared along with the key: a texture belongs to the device that made it, so an entry from
  // another context counts as a miss.
  ContextRef context;
  std::shared_ptr<const Texture> light;
};
struct RefsEntry {
  std::uint64_t key = 0;
  std::shared_ptr<const BrushRefs> refs;
};

// No two of these are ever held together. light_mutex is also taken inside guarded(), so guarded()
// must not be entered while holding it.
std::mutex rgb_mutex, light_mutex, refs_mutex;
std::vector<RgbEntry> rgb_cache;  // newest first, at most 2
std::optional<LightEntry> light_cache;
std::vector<RefsEntry> refs_cache;  // newest first, at most 2

// Keeps the newest entry only, then puts the new one in front: two at most. The dropped ones
// are handed back to be released outside the lock.
template <class E>
std::vector<E> push_front_two(std::vector<E>& cache, E entry) {
  // With [B, A] cached and C coming in, A moves to the returned vector and the cache becomes [C,
  // B]. An empty cache stays empty through the resize, as min(0, 1) is 0, and then gets its first
  // entry.
  std::vector<E> cut;
  if (cache.size() > 1)
    cut.assign(std::make_move_iterator(cache.begin() + 1), std::make_move_iterator(cache.end()));
  cache.resize(std::min<std::size_t>(cache.size(), 1));
  cache.insert(cache.begin(), std::move(entry));
  return cut;
}

}  // namespace

ReducedRgb reduced_rgb(const raw::RawImage& raw, std::uint64_t width, std::uint64_t height) {
  hash::SipHasher13 h(0, 0);
  h.write_u64(raw.content_key());
  h.write_u64(width);
  h.write_u64(height);
  const std::uint64_t key = h.finish();
  {
    const std::lock_guard lk(rgb_mutex);
    for (const auto& e : rgb_cache)
      if (e.key == key) return e.rgb;
  }
  auto rgb = std::make_shared<const std::vector<raw::Rgb>>(raw.rgb_pixels(width, height));
  // Declared outside the locked block so that the evicted pixels, whose last share may be here,
  // are freed after the mutex is released.
  std::vector<RgbEntry> cut;
  {
    const std::lock_guard lk(rgb_mutex);
    cut = push_front_two(rgb_cache, RgbEntry{key, rgb});
  }
  return rgb;
}

// Both the raw size and the reduced size go in, because different raw sizes can round to the same
// reduced one. The hash then seeds lens_key, which adds the shot, the settings and the analysis.
// sample_brush_refs builds on this key, so whatever changes the light also renews the brush
// references.
std::uint64_t light_key(const raw::RawImage& raw, const Shot& shot, const ::develop::Develop& d,
                        const RawAnalysis& analysis) {
  const ReducedSize r = reduced_size(raw.width, raw.height);
  hash::SipHasher13 h(0, 0);
  h.write_u64(raw.content_key());
  h.write_u64(raw.width);
  h.write_u64(raw.height);
  h.write_u64(r.width);
  h.write_u64(r.height);
  return lens_key(h.finish(), shot, d, analysis, r.width, r.height);
}

std::expected<std::shared_ptr<const Texture>, GpuError> reduced_light(const raw::RawImage& raw,
                                                                      const RawAnalysis& analysis,
                                                                      const Shot& shot,
                                                                      const ::develop::Develop& d) {
  const ReducedSize r = reduced_size(raw.width, raw.height);
  const std::uint64_t key = light_key(raw, shot, d, analysis);
  // The context is needed before the look-up, so without one the call fails even when a light is
  // cached.
  auto ctx = gpu::context();
  if (!ctx) return std::unexpected(ctx.error());
  {
    const std::lock_guard lk(light_mutex);
    if (light_cache && light_cache->key == key && light_cache->context == *ctx)
      return light_cache->light;
  }
  // Reduced on the CPU before entering guarded(), so that this work does not take place inside it.
  const ReducedRgb rgb = reduced_rgb(raw, r.width, r.height);
  return guarded<std::shared_ptr<const Texture>>(
      [&](ContextRef c) -> std::expected<std::shared_ptr<const Texture>, GpuError> {
        BatchTextures textures;
        textures.context = c;
        // Frame and whole are the same size here: the reduced image is developed in one piece, not
        // as a band or part of something larger.
        textures.frame_width = textures.whole_width = r.width;
        textures.frame_height = textures.whole_height = r.height;
        Batch batch(c);
        batch.sliced = c->shared ? 1 : 0;
        Texture source = textures.frame_texture(Format::Rgba32Float);
        upload_rgba(*c, source, *rgb);
        KeyedImage lens =
            lens_stage(batch, textures, source, std::nullopt, nullptr, shot, d, analysis, false);
        std::shared_ptr<const Texture> light;
        // When the lens stage made a new texture, that becomes the light and the upload goes back
        // to the free lists. Otherwise the upload itself is the light and must not be given back,
        // since the cache and the caller go on using it.
        if (auto* own = std::get_if<Own>(&lens.image)) {
          light = std::make_shared<const Texture>(std::move(own->texture));
          textures.give_back(std::move(source));
        } else {
          light = std::make_shared<const Texture>(std::move(source));
        }
        batch.submit();
        textures.finish();
        {
          const std::lock_guard lk(light_mutex);
          // Replaces whatever was kept, so switching back and forth between two images computes
          // the light again each time.
          light_cache = LightEntry{key, c, light};
        }
        return light;
      });
}

// Walks masks, parts and strokes in their stored order and takes only brush strokes marked auto.
// The order matters: sample_brush_refs hashes the points in sequence, so reordering strokes gives
// a new key.
std::vector<rawmask::Point> painted_points(std::span<const rawmask::Mask> masks) {
  std::vector<rawmask::Point> out;
  for (const rawmask::Mask* m : active_masks(masks))
    for (const auto& p : m->parts)
      if (const auto* b = std::get_if<rawmask::Brush>(&p.shape))
        for (const auto& s : b->strokes())
          if (s.auto_) out.insert(out.end(), s.points.begin(), s.points.end());
  return out;
}

// A null result without an error means there is nothing to sample: the image is a scan, or no
// active mask has an auto stroke with points.
RefsResult sample_brush_refs(const raw::RawImage& raw, const RawAnalysis& analysis,
                             const Shot& shot, const ::develop::Develop& d) {
  if (d.scan) return nullptr;
  const auto points = painted_points(d.masks.list());
  if (points.empty()) return nullptr;
  hash::SipHasher13 h(0, 0);
  h.write_u64(light_key(raw, shot, d, analysis));
  h.write_u64(points.size());
  for (const auto& p : points) {
    // The exact bits are hashed, so the smallest move of a point misses the cache, and 0.0 and
    // -0.0 count as different.
    h.write_u32(std::bit_cast<std::uint32_t>(p[0]));
    h.write_u32(std::bit_cast<std::uint32_t>(p[1]));
  }
  const std::uint64_t key = h.finish();
  {
    const std::lock_guard lk(refs_mutex);
    for (const auto& e : refs_cache)
      if (e.key == key) return e.refs;
  }
  auto light = reduced_light(raw, analysis, shot, d);
  if (!light) return std::unexpected(light.error());
  const ReducedSize r = reduced_size(raw.width, raw.height);
  const std::size_t n = points.size();
  // The points are laid out in rows of at most 1024 texels. With 2500 points that is 1024 columns
  // and (2500 + 1023) / 1024 = 3 rows, dispatched as 64 x 1 workgroups. n is at least 1 here, so
  // columns is never zero in the division.
  const std::size_t columns = std::min<std::size_t>(n, 1024);
  const std::size_t rows = (n + columns - 1) / columns;
  auto refs = guarded<std::shared_ptr<const BrushRefs>>(
      [&](ContextRef c) -> std::expected<std::shared_ptr<const BrushRefs>, GpuError> {
        Batch batch(c);
        const BrushRefsPrm prm{
            static_cast<float>(n), static_cast<float>(columns),
            static_cast<float>(std::max<std::uint64_t>(std::max(r.width, r.height), 1))};
        std::vector<float> flat;
        flat.reserve(2 * n);
        for (const auto& p : points) flat.insert(flat.end(), {p[0], p[1]});
        auto out = c->take_texture(columns, rows, Format::Rgba32Float);
        Texture dst =
            out ? std::move(*out) : new_texture(*c->device, columns, rows, Format::Rgba32Float);
        const Binding b[] = {read(**light), write(dst), buffer(params_buffer(*c, prm)),
                             buffer(params_buffer(*c, flat))};
        run(batch, "brush_refs", b, static_cast<std::uint32_t>((columns + 15) / 16),
            static_cast<std::uint32_t>((rows + 15) / 16));
        // The pass must be submitted before the texture it writes is read back.
        batch.submit();
        auto values = read_back(*c, dst, 0, rows, 0, columns);
        // The texture returns to the context before the read-back is checked, so a failed read
        // does not lose it.
        std::vector<Texture> back;
        back.push_back(std::move(dst));
        c->return_textures(std::move(back));
        if (!values) return std::unexpected(values.error());
        auto list = std::make_shared<BrushRefs>();
        // The last row is usually partly unused: 3 rows of 1024 hold 3072 texels for 2500 points,
        // and the 572 beyond the points are cut off here.
        const std::size_t keep = std::min(n, values->size());
        list->assign(values->begin(), values->begin() + static_cast<std::ptrdiff_t>(keep));
        return list;
      });
  if (!refs) return std::unexpected(refs.error());
  std::vector<RefsEntry> cut;
  {
    const std::lock_guard lk(refs_mutex);
    cut = push_front_two(refs_cache, RefsEntry{key, *refs});
  }
  return *refs;
}

void clear_reduced_light() {
  // Each cache's contents are released after its mutex is let go.
  std::vector<RgbEntry> rgb;
  {
    const std::lock_guard lk(rgb_mutex);
    rgb.swap(rgb_cache);
  }
  rgb.clear();
  std::optional<LightEntry> light;
  {
    const std::lock_guard lk(light_mutex);
    light.swap(light_cache);
  }
  light.reset();
  // Needs no explicit clear: it is destroyed on return, after the block below has let go of the
  // mutex.
  std::vector<RefsEntry> refs;
  {
    const std::lock_guard lk(refs_mutex);
    refs.swap(refs_cache);
  }
}

}  // namespace gpu::develop
