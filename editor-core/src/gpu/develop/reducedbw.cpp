/*
 * Develops the whole frame at the model size up to the point where black-and-white conversion
 * begins, and keeps the results for reuse. Both reduced_to_bw overloads build the same key, look
 * it up with bw_cached and fall through to develop_reduced on a miss, so a result made through one
 * can serve the other. develop_reduced lights the frame on the GPU, dehazes it on the CPU and
 * inserts it in the cache. Entries and results share immutable vectors, so a caller can go on
 * reading one after it has been evicted or the cache cleared.
 */
#include "gpu/develop/reducedbw.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include "develop/text.hpp"
#include "gpu/develop/bwkey.hpp"
#include "gpu/develop/hazeframe.hpp"

namespace gpu::develop {

namespace {

struct BwEntry {
  std::uint64_t key;
  std::shared_ptr<const std::vector<transfer::Rgb>> pixels;
  std::shared_ptr<const std::vector<float>> filter;
};

// A function-local static is built on the first call, and the language makes that safe across
// threads, so neither the mutex nor the list depends on the order in which globals are
// initialised.
std::mutex& bw_cache_mutex() {
  static std::mutex m;
  return m;
}

std::vector<BwEntry>& bw_cache() {
  static std::vector<BwEntry> list;
  return list;
}

}  // namespace

std::uint64_t reduced_bw_key(const ReducedBwSource& source, const Shot& shot,
                             const ::develop::Develop& develop, const RawAnalysis& analysis,
                             bool haze) {
  ::develop::Develop settings = bw_model_settings(develop);
  // The cached pixels come before the conversion, so the black-and-white settings are left out of
  // the text that is hashed.
  settings.bw.reset();
  BwModelKey key;
  key.content = source.content;
  key.width = source.width;
  key.height = source.height;
  key.develop_text = develop_text::write(settings);
  key.shot_text = raw::shot_text(shot);
  key.headroom = headroom_of(analysis);
  key.white_levels = white_levels_text(analysis);
  key.haze = haze;
  return BwModelKey::hash(key);
}

namespace {

// The cached lists of `key`, if any; a hit does not move its entry.
std::optional<BwEntry> bw_cached(std::uint64_t key) {
  // The entry is returned by value: copying its two shared pointers under the lock keeps the
  // vectors alive even if another thread evicts the entry right afterwards.
  const std::lock_guard lk(bw_cache_mutex());
  for (const BwEntry& e : bw_cache())
    if (e.key == key) return e;
  return std::nullopt;
}

std::expected<ReducedBw, GpuError> develop_reduced(std::span<const transfer::Rgb> reduced,
                                                   Size size, std::uint64_t key, const Shot& shot,
                                                   const ::develop::Develop& develop,
                                                   const RawAnalysis& analysis,
                                                   const haze::Model* haze,
                                                   std::span<const BrushRef> refs) {
  auto lit = guarded<LitFrame>([&](const ContextRef& ctx) {
    return lit_frame(ctx, reduced, size, shot, develop, analysis, refs, true);
  });
  // A failure returns before the insertion below, so errors are never cached and the next call
  // tries again.
  if (!lit) return std::unexpected(lit.error());
  // The dehaze step on the CPU with the photo's amount only, to spare a second GPU round trip.
  if (haze && develop.dehaze != 0.0f)
    haze::apply_frame(lit->pixels, size.width, size.height, develop.dehaze, *haze);
  auto pixels = std::make_shared<const std::vector<transfer::Rgb>>(std::move(lit->pixels));
  std::shared_ptr<const std::vector<float>> filter;
  // Stays null when the lit frame has no filter plane; readers of the result must check for that.
  if (lit->filter) filter = std::make_shared<const std::vector<float>>(std::move(*lit->filter));
  std::vector<BwEntry> cut;  // released outside the lock
  {
    const std::lock_guard lk(bw_cache_mutex());
    auto& list = bw_cache();
    // Trims to two before inserting, which gives the limit of three: with [C, B, A] cached and D
    // coming in, A moves to cut and the list becomes [D, C, B].
    if (list.size() > 2) {
      cut.assign(std::make_move_iterator(list.begin() + 2), std::make_move_iterator(list.end()));
      list.resize(2);
    }
    // Takes copies of the two pointers, because the originals are moved into the result
    // afterwards.
    list.insert(list.begin(), BwEntry{key, pixels, filter});
  }
  return ReducedBw{size.width, size.height, std::move(pixels), std::move(filter)};
}

}  // namespace

// The size comes from source, not from the span, so reduced must already hold
// model_size(source.width, source.height) pixels. On a hit it is not read at all.
std::expected<ReducedBw, GpuError> reduced_to_bw(std::span<const transfer::Rgb> reduced,
                                                 const ReducedBwSource& source, const Shot& shot,
                                                 const ::develop::Develop& develop,
                                                 const RawAnalysis& analysis,
                                                 const haze::Model* haze,
                                                 std::span<const BrushRef> refs) {
  const Size size = model_size(source.width, source.height);
  const std::uint64_t key = reduced_bw_key(source, shot, develop, analysis, haze != nullptr);
  if (auto hit = bw_cached(key))
    return ReducedBw{size.width, size.height, hit->pixels, hit->filter};
  return develop_reduced(reduced, size, key, shot, develop, analysis, haze, refs);
}

std::expected<ReducedBw, GpuError> reduced_to_bw(const raw::RawImage& raw,
                                                 const RawAnalysis& analysis, const Shot& shot,
                                                 const ::develop::Develop& develop,
                                                 std::span<const BrushRef> refs,
                                                 const haze::Model* haze) {
  const ReducedBwSource source{raw.content_key(), raw.width, raw.height};
  const Size size = model_size(raw.width, raw.height);
  const std::uint64_t key = reduced_bw_key(source, shot, develop, analysis, haze != nullptr);
  if (auto hit = bw_cached(key))
    return ReducedBw{size.width, size.height, hit->pixels, hit->filter};
  // A temporary returned by model_pixels lives until this full expression ends, so the span over
  // it stays valid throughout the develop.
  return develop_reduced(model_pixels(raw), size, key, shot, develop, analysis, haze, refs);
}

void clear_reduced_bw() {
  std::vector<BwEntry> gone;
  // Taken after gone is declared, so it is released first: locals are destroyed in reverse order,
  // and the old entries are then freed without the lock.
  const std::lock_guard lk(bw_cache_mutex());
  gone.swap(bw_cache());
}

}  // namespace gpu::develop
