/*
 * Builds the red mask overlay in two stages. Planes::request hashes what a coverage plane depends
 * on, answers from the shared state when the key matches, and otherwise starts a worker that
 * stores its plane under the lock and then calls notify. The caller has to ask again to pick that
 * plane up. OverlayCache::update then combines the mask, the geometry and the plane into RGBA
 * pixels, and skips the work while its own key is unchanged.
 */
#include "panels/maskui/plane.hpp"

#include <fmt/format.h>

#include <chrono>
#include <variant>

#include "app/mod.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/reduced_light.hpp"
#include "hash.hpp"
#include "job.hpp"
#include "raw/decoded.hpp"
#include "raw/geometry.hpp"
#include "shell/logfile.hpp"
#include "shell/shell.hpp"

namespace maskui {

bool has_brush(const Mask& m) {
  for (const auto& p : m.parts)
    if (std::holds_alternative<rawmask::Brush>(p.shape)) return true;
  return false;
}

Planes::Planes(DecodedFor decoded_for, Compute compute, Spawn spawn, std::function<void()> notify)
    : decoded_for_(std::move(decoded_for)),
      compute_(std::move(compute)),
      spawn_(std::move(spawn)),
      notify_(std::move(notify)) {}

Planes Planes::program(DecodedFor decoded_for) {
  return Planes(
      std::move(decoded_for),
      [](const Call& c) -> std::optional<PlaneRef> {
        const raw::Decoded& d = *c.decoded;
        const auto start = std::chrono::steady_clock::now();
        auto plane = gpu::develop::mask_plane(d.view(), gpu::develop::RawAnalysis::from_decoded(d),
                                              gpu::develop::shot_from(d.shot), c.develop, c.mask);
        // The overlay of a brush mask waits for this line's plane; its time is the wait.
        if (!plane) {
          logfile::log(fmt::format("mask plane: not made ({})", gpu::error_name(plane.error())));
          return std::nullopt;
        }
        const std::chrono::duration<double, std::milli> ms =
            std::chrono::steady_clock::now() - start;
        logfile::log(fmt::format("mask plane: {}\u00d7{} in {:.0f} ms", (*plane)->width,
                                 (*plane)->height, ms.count()));
        return *plane;
      },
      [](std::string name, std::function<void()> body) {
        return app::spawn_named(std::move(name), std::move(body));
      },
      [] { shell::request_repaint(); });
}

std::optional<PlaneRef> Planes::request(const document::RawSource& source, std::size_t mask) {
  const auto list = source.develop.masks.list();
  if (mask >= list.size()) return std::nullopt;
  auto decoded = decoded_for_ ? decoded_for_(source) : nullptr;
  if (!decoded) return std::nullopt;
  // The plane depends on the decoded image, its light as the lens step leaves it, and the mask's
  // parts; not on the corrections, so moving a slider keeps the plane.
  const raw::Decoded& d = *decoded;
  hash::SipHasher13 h(0, 0);
  h.write_u64(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(decoded.get())));
  h.write_u64(gpu::develop::light_key(d.view(), gpu::develop::shot_from(d.shot), source.develop,
                                      gpu::develop::RawAnalysis::from_decoded(d)));
  // Empty geometry, zero sizes and plane id 0 are fixed here, so within this part of the key only
  // the mask varies.
  h.write_u64(overlay_key(list[mask], {}, 0, 0, 0, 0, 0));
  const std::uint64_t key = h.finish();
  std::optional<PlaneRef> previous;
  {
    std::lock_guard lk(shared_->lock);
    // After a failed compute this is an optional that holds a null pointer, not nullopt, so
    // callers must check both.
    if (shared_->done_key == key) return shared_->done;
    // An expired image locks to null, which cannot equal the non-null decoded.
    if (shared_->last && shared_->last_decoded.lock() == decoded && shared_->last_mask == mask)
      previous = shared_->last;
    // Requests made meanwhile are not queued. If strokes B and C arrive while A is computed, the
    // next request after A finishes starts C, and B gets no plane.
    if (shared_->running) return previous;
    shared_->running = true;
  }
  // The call holds the decoded image and the mask's stroke lists, so the addresses in the key
  // stay theirs until the answer is in.
  Call call{std::move(decoded), source.develop, mask};
  ++started_;
  // Spawned with the lock released, since the body takes it too. The body captures copies and the
  // shared state but not this, so it does not depend on the Planes object staying alive.
  const bool ok = spawn_("mask", [call = std::move(call), key, shared = shared_, compute = compute_,
                                  notify = notify_] {
    std::optional<PlaneRef> made = compute(call);
    {
      std::lock_guard lk(shared->lock);
      shared->running = false;
      shared->done_key = key;
      // A failed plane shows no overlay rather than asking again every frame.
      shared->done = made ? *made : nullptr;
      if (shared->done) {
        shared->last = shared->done;
        shared->last_decoded = call.decoded;
        shared->last_mask = call.mask;
      }
    }
    // Called outside the lock, so that a callback may call request directly.
    if (notify) notify();
  });
  // done_key is left as it was, so the next request tries again.
  if (!ok) {
    std::lock_guard lk(shared_->lock);
    shared_->running = false;
  }
  return previous;
}

bool OverlayCache::update(const OverlayInput& in) {
  // Id 0 stands for no plane, so a plane that arrives later changes the key and forces a rebuild.
  const std::uint64_t plane_id =
      in.plane ? static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(in.plane.get())) : 0;
  const std::uint64_t k = overlay_key(*in.mask, in.geometry, in.source_width, in.source_height,
                                      in.doc_width, in.doc_height, plane_id);
  // The key alone is not enough: clear sets it to 0, which a real hash could also be.
  if (built && k == key) return false;
  const OverlaySize os = overlay_size(in.doc_width, in.doc_height);
  const auto sizes = raw::geometry_sizes(in.geometry, in.source_width, in.source_height);
  const auto to_source = [&](float x, float y) -> std::optional<std::array<float, 2>> {
    const auto p = raw::point_to_source_in(in.geometry, sizes, {double(x), double(y)});
    if (!p) return std::nullopt;
    return std::array<float, 2>{static_cast<float>((*p)[0]), static_cast<float>((*p)[1])};
  };
  CoveragePlane view;
  if (in.plane) view = {in.plane->width, in.plane->height, in.plane->values};
  const CoveragePlane* sampled = in.plane ? &view : nullptr;
  rgba.assign(std::size_t{os.width} * os.height * 4, 0);
  // Each n writes its own four bytes, for example n = 205 writes 820 to 823, so the parallel calls
  // need no lock.
  job::parallel_for(std::size_t{os.width} * os.height, [&](std::size_t n) {
    const auto c = overlay_pixel(n, os.width, os.scale, to_source, in.source_width,
                                 in.source_height, *in.mask, sampled);
    rgba[4 * n] = 235;
    rgba[4 * n + 1] = 45;
    rgba[4 * n + 2] = 45;
    rgba[4 * n + 3] = c[3];
  });
  size = os;
  key = k;
  built = true;
  ++builds;
  // The old plane and stroke lists are released only now, after the key comparison. Released
  // earlier, their addresses could be reused by new objects and match the old key.
  plane = in.plane;
  pinned.clear();
  for (const auto& p : in.mask->parts)
    if (const auto* b = std::get_if<rawmask::Brush>(&p.shape)) pinned.push_back(b->shared_list());
  return true;
}

void OverlayCache::clear() {
  built = false;
  key = 0;
  rgba.clear();
  pinned.clear();
  plane.reset();
}

}  // namespace maskui
