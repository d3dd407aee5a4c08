/*
 * Moves textures out of the context's lists by swapping or rebuilding each list under its own
 * mutex, and lets go of them once that mutex is free. `keep` sorts kept results into those that
 * stay and those set aside, then offers the set-aside ones to the pool. The two release functions
 * build on each other, and both still clear the develop caches when there is no current context.
 */
#include "gpu/release.hpp"

#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "gpu/composite_develop.hpp"
#include "gpu/develop/bw_model.hpp"
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/driver.hpp"
#include "gpu/develop/framemap.hpp"
#include "gpu/develop/reduced_light.hpp"
#include "gpu/develop/reducedbw.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/reserve.hpp"
#include "hooks.hpp"

namespace gpu {

namespace {

constexpr std::uint64_t MIB = 1'048'576;

ContextRef current() {
  return global_slot().peek();
}

}  // namespace

void keep(GpuContext& c, std::uint64_t key, std::uint64_t slot, std::shared_ptr<Texture> texture) {
  if (!texture) return;
  const std::uint64_t size = texture->bytes();
  if (size > KEEP_LARGEST) {
    if (profile_enabled())
      hooks::log(fmt::format("gpu: {}\u00d7{} not kept ({} MB, more than {} MB)", texture->width,
                             texture->height, size / MIB, KEEP_LARGEST / MIB));
    return;  // the caller's share goes with `texture`
  }
  std::vector<KeptEntry> aside;
  {
    const std::lock_guard lk(c.kept_mutex);
    std::vector<KeptEntry> next;
    next.reserve(c.kept.size() + 1);
    next.push_back(KeptEntry{std::move(texture), key, slot});
    // Survivors keep their order, newest first, and at most one entry per key and per slot
    // remains.
    for (auto& e : c.kept)
      (e.content_key == key || e.slot_key == slot ? aside : next).push_back(std::move(e));
    c.kept.clear();
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < next.size(); ++i) {
      const std::uint64_t bytes = next[i].texture ? next[i].texture->bytes() : 0;
      // The newest is always kept; the others while the run stays within both limits.
      const bool fits =
          i == 0 || (i < KEEP_COUNT && total + bytes <= KEEP_TOTAL && c.kept.size() == i);
      if (fits) {
        total += bytes;
        c.kept.push_back(std::move(next[i]));
      } else {
        aside.push_back(std::move(next[i]));
      }
    }
    if (profile_enabled())
      hooks::log(fmt::format("gpu: kept {} images, {} MB", c.kept.size(), total / MIB));
  }
  // After the list's mutex: the pool has its own, and the two are never held together.
  std::vector<Texture> to_pool;
  // Moving the texture out would empty it for other holders, so only a sole reference is pooled.
  // Offering an already kept texture again is covered too: the new front entry still shares it.
  for (auto& e : aside)
    if (e.texture && e.texture.use_count() == 1) to_pool.push_back(std::move(*e.texture));
  aside.clear();
  if (!to_pool.empty()) c.return_textures(std::move(to_pool));
}

void trim_caches() {
  if (const ContextRef c = current()) {
    std::vector<Texture> pooled;  // destroyed after the lock
    {
      const std::lock_guard lk(c->pool_mutex);
      pooled.swap(c->pool);
    }
    pooled.clear();
    // Also zeroes the develop reservation, so `develop_reserve` returns 0 and the pool gets no
    // room above its budget.
    release_pool(*c);
    c->pool_budget = POOL_BUDGET;
    std::vector<ReservedTexture> sizes;
    {
      const std::lock_guard lk(c->part_reservation_mutex);
      sizes.swap(c->part_reservation);
    }
  }
  develop::trim_caches();
  native::release_scratch();
}

void release_caches() {
  trim_caches();
  if (const ContextRef c = current()) {
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Texture>>> uploads;
    {
      const std::lock_guard lk(c->uploads_mutex);
      uploads.swap(c->uploads);
    }
    uploads.clear();
    std::vector<KeptEntry> kept;
    {
      const std::lock_guard lk(c->kept_mutex);
      kept.swap(c->kept);
    }
  }
  develop::clear_tone_cache();
  develop::clear_haze_frames();
  bw::model_cache().clear();
  develop::clear_reduced_bw();
  develop::clear_reduced_light();
  composite::clear_developed();
}

}  // namespace gpu
