/*
 * Develops just the piece of a scaled photo that a view shows, into a texture of the view's size,
 * instead of the whole image. The geometry step grows the visible rectangle by the reach of the
 * develop steps; the renderer then sends up the scaled source, runs the stage chain over that part
 * and leaves the visible cut in a texture from a small ring. A PartCache passed in by the caller
 * carries the uploaded light and the rings from one call to the next, so a small pan can skip the
 * upload. The context's pool keeps the working textures of the last part until a part of another
 * size is rendered. Smaller entry points warp a finished view, make a blank one or wrap one for
 * display.
 */
#include "gpu/develop/part.hpp"

#include "gpu/develop/framemap.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "gpu/develop/chain.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/warp_params.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/transfer.hpp"
#include "hash.hpp"
#include "job.hpp"

namespace gpu::develop {

namespace {

// A side of 6000 at 0.25 gives 1500. Zero and NaN both fail the `> 0` test and give 1, so a scaled
// side is never empty.
std::uint64_t scaled(std::uint64_t side, float s) {
  const float v = std::round(static_cast<float>(side) * s);
  if (!(v > 0.0f)) return 1;
  // As a float this literal is 2^64, one past the largest integer, and converting such a value
  // would be undefined; hence the cap comes before the cast.
  if (v >= 18446744073709551615.0f) return std::numeric_limits<std::uint64_t>::max();
  return std::max<std::uint64_t>(static_cast<std::uint64_t>(v), 1);
}

// Adds without wrapping: a huge reach saturates and is then cut to the frame, where a wrapped sum
// would give a part that is too small.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

Batch part_batch(const ContextRef& ctx) {
  Batch b(ctx);
  b.sliced = ctx->shared ? 1 : 0;
  b.budget = BATCH_BUDGET;
  return b;
}

// The identity of the scaled source: the raw image's content and the scale.
std::uint64_t part_key(const raw::RawImage& raw, float s) {
  hash::SipHasher13 h(0, 0);
  h.write_u64(raw.content_key());
  h.write_f32(s);
  return h.finish();
}

}  // namespace

// Rounds up to a multiple of PART_STEP. Zero stays zero, and a value too near the top of the range
// saturates instead of wrapping.
std::uint64_t ceil64(std::uint64_t v) {
  const std::uint64_t r = v % PART_STEP;
  return r == 0 ? v : sat_add(v, PART_STEP - r);
}

// Lays out the view, the part to develop and the region to upload, all in pixels of the scaled
// image. If PART_STEP were 64, a 3000 wide frame seen from 1000 to 1800 with reach 100 would need
// 1000 pixels, rounded to 1024; the 224 spare are halved, so the part spans 888 to 1912 and the
// upload 788 to 2012.
PartGeometry part_geometry(std::uint64_t w, std::uint64_t h, float zoom,
                           const raster::Rect& visible, std::uint64_t reach) {
  PartGeometry g;
  // NaN is replaced first because clamp would pass it through. The upper bound of 1 means the
  // source is never enlarged here.
  g.s = std::clamp(std::isnan(zoom) ? 1.0f : zoom, 0.01f, 1.0f);
  g.W = scaled(w, g.s);
  g.H = scaled(h, g.s);
  g.visible = {std::min(visible.x0, g.W), std::min(visible.y0, g.H), std::min(visible.x1, g.W),
               std::min(visible.y1, g.H)};
  // The sides are unsigned, so an empty or reversed rectangle must give 0 here and not a wrapped
  // difference.
  g.vw = g.visible.x1 > g.visible.x0 ? g.visible.x1 - g.visible.x0 : 0;
  g.vh = g.visible.y1 > g.visible.y0 ? g.visible.y1 - g.visible.y0 : 0;
  // The rounding lets views of slightly different sizes share one part size, which is what keeps
  // the reserved textures usable. The frame still limits it, so a part may end off the step.
  const std::uint64_t pw = std::min(g.W, ceil64(sat_add(g.vw, sat_add(reach, reach))));
  const std::uint64_t ph = std::min(g.H, ceil64(sat_add(g.vh, sat_add(reach, reach))));
  // Centred on the visible rectangle where the frame allows, computed signed so that a part
  // wider than the space left of the view starts at 0.
  const auto origin = [](std::uint64_t v0, std::uint64_t side, std::uint64_t part,
                         std::uint64_t frame) {
    const std::int64_t want =
        static_cast<std::int64_t>(v0) - static_cast<std::int64_t>((part - side) / 2);
    // Near the far edge the part slides back inside the frame: a view from 2200 to 3000 with a
    // 1024 part wants 2088 but starts at 1976. `frame - part` cannot wrap, as the part was already
    // cut to the frame.
    return std::min(frame - part, static_cast<std::uint64_t>(std::max<std::int64_t>(want, 0)));
  };
  const std::uint64_t px0 = origin(g.visible.x0, g.vw, pw, g.W);
  const std::uint64_t py0 = origin(g.visible.y0, g.vh, ph, g.H);
  g.part = {px0, py0, px0 + pw, py0 + ph};
  // An extra eighth of the view on each side is uploaded but not developed, so that the part can
  // move that far before new pixels are needed.
  const std::uint64_t mx = g.vw / 8, my = g.vh / 8;
  g.upload = {px0 > mx ? px0 - mx : 0, py0 > my ? py0 - my : 0,
              std::min(sat_add(g.part.x1, mx), g.W), std::min(sat_add(g.part.y1, my), g.H)};
  return g;
}

// Hands out a texture of the asked size that nobody else holds, making one if needed. Textures of
// other sizes leave the ring but live on while a caller still has them.
std::shared_ptr<Texture> view_texture(hal::Device& device,
                                      std::vector<std::shared_ptr<Texture>>& ring, std::uint64_t w,
                                      std::uint64_t h) {
  std::erase_if(ring, [&](const std::shared_ptr<Texture>& t) {
    return !t || t->width != w || t->height != h;
  });
  // A count of one means only the ring owns it. A view that is still held elsewhere is passed
  // over, so rendering does not overwrite it.
  for (const auto& t : ring)
    if (t.use_count() == 1) return t;
  auto made = std::make_shared<Texture>(new_texture(device, w, h, Format::Rgba32Float));
  // Keeps the ring at three entries at most; one pushed out here is still owned by whoever uses
  // it.
  if (ring.size() > 2) ring.resize(2);
  ring.push_back(made);
  return made;
}

// Releases the textures kept for the previous part once the part size changes. With an unchanged
// size it returns early, leaving both the reservation and the raised pool budget in place.
void check_part_reservation(GpuContext& c, std::uint64_t pw, std::uint64_t ph) {
  std::vector<ReservedTexture> old;
  {
    std::lock_guard lk(c.part_reservation_mutex);
    if (c.part_reservation.empty()) return;
    // The entry with the largest area stands for the part size the reservation was made at.
    const ReservedTexture* largest = &c.part_reservation.front();
    for (const auto& e : c.part_reservation)
      if (e.width * e.height >= largest->width * largest->height) largest = &e;
    if (largest->width == pw && largest->height == ph) return;
    old = std::move(c.part_reservation);
    c.part_reservation.clear();
  }
  // The reservation's lock is let go first: the pool's lock is never taken inside it.
  c.pool_budget = POOL_BUDGET;
  std::vector<Texture> dropped;  // destroyed after the pool's lock is released
  {
    std::lock_guard lk(c.pool_mutex);
    std::vector<Texture> kept;
    for (auto& t : c.pool) {
      // Matching is by size and format, not by identity, so every pooled texture that looks like a
      // reserved one is dropped.
      const bool reserved = std::any_of(old.begin(), old.end(), [&](const ReservedTexture& e) {
        return e.width == t.width && e.height == t.height && e.format == t.format;
      });
      (reserved ? dropped : kept).push_back(std::move(t));
    }
    c.pool = std::move(kept);
  }
}

// Puts the run's working textures into the pool and records their sizes, so that the next part of
// this size can take them again.
void reserve_part_textures(GpuContext& c, BatchTextures& textures) {
  std::vector<Texture> all;
  for (auto* list : {&textures.planes, &textures.pairs, &textures.images, &textures.others})
    for (auto& t : *list) all.push_back(std::move(t));
  textures.drop_lists();
  std::uint64_t bytes = 0;
  std::vector<ReservedTexture> sizes;
  sizes.reserve(all.size());
  for (const auto& t : all) {
    bytes += t.bytes();
    sizes.push_back({t.width, t.height, t.format});
  }
  // Counted from the fixed base each time, not added to the current budget, so repeated renders do
  // not raise it without end. It is set before the textures go back, so the pool has room for
  // them.
  c.pool_budget = POOL_BUDGET + bytes;
  {
    std::lock_guard lk(c.part_reservation_mutex);
    c.part_reservation = std::move(sizes);
  }
  c.return_textures(std::move(all));
}

// Fails for a view outside the frame and for scan develops. The order matters: scale, then reach,
// then final geometry, then the keys that depend on it, and only then the GPU work.
std::expected<std::shared_ptr<Texture>, GpuError> render_part(
    const raw::RawImage& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& develop, std::uint8_t space, float zoom, const raster::Rect& visible,
    std::optional<PartCache>& cache) {
  // The one-pass stages' tasks hand their scratch on from step to step.
  const native::ScratchScope scratch;
  // The develop as it runs, and where the part lies in the scaled image.
  const Prepared prepared(develop);
  const ::develop::Develop& d = prepared.get();
  // A first pass with no reach, needed only for the scale, the frame size and the clipped view:
  // the reach itself is computed from these.
  PartGeometry g = part_geometry(raw.width, raw.height, zoom, visible, 0);
  if (visible.x0 >= g.visible.x1 || visible.y0 >= g.visible.y1 || d.scan)
    return std::unexpected(GpuError::Failed);
  // The reach: every step's neighbourhood, with the capture margin and, when the lens stage
  // moves pixels, how far it fetches them from: the part's input must hold them, or the
  // view's edges show the part's clamped border where the whole develop shows the photo.
  auto times = DevelopTimes::make();
  std::uint64_t base = capture_margin(analysis, d, g.s);
  if (lens_needed(shot, d, analysis, g.W, g.H)) {
    const auto lens = lens_margin(shot, d, analysis, g.W, g.H);
    if (!lens) return std::unexpected(lens.error());
    base += *lens;
  }
  const std::uint64_t reach = band_overlap(d, g.W, g.H, base, g.s);
  times.note("reach");
  g = part_geometry(raw.width, raw.height, zoom, visible, reach);
  const std::uint64_t pw = g.part.x1 - g.part.x0, ph = g.part.y1 - g.part.y0;
  const std::uint64_t key = part_key(raw, g.s);
  hash::SipHasher13 rk(0, 0);
  // This key covers the part's rectangle as well, so it differs when the part moves. The run key
  // below leaves the rectangle out and stays the same while panning at one scale.
  for (const std::uint64_t v : {key, g.part.x0, g.part.y0, g.part.x1, g.part.y1}) rk.write_u64(v);
  const std::uint64_t region_key = rk.finish();
  hash::SipHasher13 sk(0, 0);
  sk.write("part on screen");
  sk.write_u8(0xFF);
  sk.write_u64(key);
  const std::uint64_t run_key = sk.finish();
  auto made = frame_map(raw, analysis, shot, d);
  if (!made) return std::unexpected(made.error());
  const FrameMap map = std::move(*made);
  times.note("highlights/shadows map");
  if (job::cancelled()) return std::unexpected(GpuError::Cancelled);

  // The part through the chain and the view warp, into its own texture.
  return guarded<std::shared_ptr<Texture>>(
      [&](ContextRef ctx) -> std::expected<std::shared_ptr<Texture>, GpuError> {
        GpuContext& c = *ctx;
        if (c.max_texture_side < std::max(pw, ph)) return std::unexpected(GpuError::TooLarge);
        const void* device = c.device.get();
        // The uploaded light serves again only for the same image and scale on the same device,
        // and only if it holds the whole part. With an upload of 788 to 2012, a part at 888 to
        // 1912 may shift by up to 100 either way.
        const bool reuse = cache && cache->key == key && cache->device == device && cache->light &&
                           cache->uploaded.x0 <= g.part.x0 && cache->uploaded.y0 <= g.part.y0 &&
                           g.part.x1 <= cache->uploaded.x1 && g.part.y1 <= cache->uploaded.y1;
        if (!reuse) {
          const raster::Rect& u = g.upload;
          const std::uint64_t uw = u.x1 - u.x0, uh = u.y1 - u.y0;
          if (u.empty() || c.max_texture_side < std::max(uw, uh))
            return std::unexpected(GpuError::TooLarge);
          const auto pixels = raw.scaled_region(g.W, g.H, raw::Rect{u.x0, u.y0, u.x1, u.y1});
          auto light =
              std::make_shared<Texture>(new_texture(*c.device, uw, uh, Format::Rgba32Float));
          transfer::upload_rgba(c, *light, pixels);
          // The cache changes only after the upload has gone through, so a failure before this
          // point leaves the old light with its matching key and rectangle.
          if (!cache) cache.emplace();
          cache->light = std::move(light);
          cache->key = key;
          cache->uploaded = u;
          cache->device = device;
          times.note("light sent up");
        }
        std::shared_ptr<Texture> view = view_texture(*c.device, cache->view_ring, g.vw, g.vh);
        // Runs before this render takes its first working texture, so that leftovers of another
        // part size are gone by then.
        check_part_reservation(c, pw, ph);

        BatchTextures textures;
        textures.context = ctx;
        textures.source_key = run_key;
        textures.frame_width = pw;
        textures.frame_height = ph;
        // The whole size and the part's offset travel along, so that steps which depend on
        // position can work in whole-image coordinates.
        textures.whole_width = g.W;
        textures.whole_height = g.H;
        textures.top = g.part.y0;
        textures.left = g.part.x0;
        Batch batch = part_batch(ctx);
        Texture input = textures.frame_texture(Format::Rgba32Float);
        // The offsets place the part within the upload, not within the image: a part at 888 in an
        // upload from 788 starts at 100.
        SourceView source{cache->light, g.part.x0 - cache->uploaded.x0,
                          g.part.y0 - cache->uploaded.y0, false};
        const ChainInputs in{
            .input = input,
            .spent_input = nullptr,
            .source = &source,
            .reuse = true,
            .scale = g.s,
            .source_key = region_key,
            .shot = shot,
            .develop = d,
            .analysis = analysis,
            .space = space,
            .map = map,
            .times = times,
            .target = TargetView{view, g.visible.x0 - g.part.x0, g.visible.y0 - g.part.y0}};
        StageImage out = stages(batch, textures, in);
        if (const auto* e = std::get_if<GpuError>(&out)) {
          textures.drop_lists();
          return std::unexpected(*e);
        }
        const Texture* result = image_of(out);
        // When the chain has already written into the target view, nothing is left to copy.
        if (!result || result->handle() != view->handle()) {
          // No result means the chain changed nothing, and the input may still be unfilled; the
          // part is then fetched from the uploaded light first.
          if (!result && !source.copied) {
            batch.encoder.copy_texture_region(cache->light->handle(), source.dx, source.dy,
                                              input.handle(), 0, 0, pw, ph);
            source.copied = true;
          }
          const Texture& from = result ? *result : input;
          batch.encoder.copy_texture_region(from.handle(), g.visible.x0 - g.part.x0,
                                            g.visible.y0 - g.part.y0, view->handle(), 0, 0, g.vw,
                                            g.vh);
        }
        // Both textures are returned before the reservation is made, so that it counts them too,
        // and after the copies that read them have been recorded.
        if (auto* own = std::get_if<Own>(&out)) textures.give_back(std::move(own->texture));
        out = Unchanged{};
        textures.give_back(std::move(input));
        // Submitted before the working textures reach the pool, where other work could pick them
        // up.
        batch.submit();
        reserve_part_textures(c, textures);
        times.note("developed");
        profile_report(times, g.vw, g.vh);
        return view;
      });
}

// Draws a developed view through a 3 x 3 matrix into a new view, without running the develop
// again.
std::expected<std::shared_ptr<Texture>, GpuError> warp_view(const Texture& developed,
                                                            std::uint64_t vw, std::uint64_t vh,
                                                            const std::array<double, 9>& h,
                                                            std::optional<PartCache>& cache) {
  ViewWarpPrm prm;
  for (std::size_t i = 0; i < 9; ++i) prm.h[i] = static_cast<float>(h[i]);
  return guarded<std::shared_ptr<Texture>>(
      [&](ContextRef ctx) -> std::expected<std::shared_ptr<Texture>, GpuError> {
        GpuContext& c = *ctx;
        std::shared_ptr<Texture> out;
        // The ring is used only if the cache belongs to this device; otherwise the result is a
        // texture of its own.
        if (cache && cache->device == c.device.get())
          out = view_texture(*c.device, cache->warp_ring, vw, vh);
        else
          out = std::make_shared<Texture>(new_texture(*c.device, vw, vh, Format::Rgba32Float));
        Batch batch = part_batch(ctx);
        const Binding bindings[] = {read(developed), write(*out), buffer(params_buffer(c, prm))};
        // Group counts round up so that the last partial group is covered: a width of 1000 takes
        // 63 groups of 16, reaching 1008.
        run(batch, "view_warp", bindings, static_cast<std::uint32_t>((vw + 15) / 16),
            static_cast<std::uint32_t>((vh + 15) / 16));
        batch.submit();
        return out;
      });
}

std::expected<std::shared_ptr<Texture>, GpuError> empty_view(std::uint64_t vw, std::uint64_t vh) {
  return guarded<std::shared_ptr<Texture>>(
      [&](ContextRef ctx) -> std::expected<std::shared_ptr<Texture>, GpuError> {
        auto t = std::make_shared<Texture>(new_texture(*ctx->device, vw, vh, Format::Rgba32Float));
        // Cleared here rather than trusting every driver to hand out zeroed memory: the part is
        // shown over the layers below, and stale texels would show through.
        const std::vector<std::array<float, 4>> zeros(vw * vh, std::array<float, 4>{});
        // A row is 16 bytes per pixel, four 32-bit floats.
        ctx->device->write_texture(t->handle(), 0, 0, vw, vh, std::as_bytes(std::span(zeros)),
                                   vw * 16);
        return t;
      });
}

// Wraps a finished view over its full extent. A null texture is refused before its size is read.
std::expected<KeptTexture, GpuError> view_image(std::shared_ptr<Texture> texture) {
  if (!texture) return std::unexpected(GpuError::Failed);
  return guarded<KeptTexture>([&](ContextRef ctx) -> std::expected<KeptTexture, GpuError> {
    return KeptTexture{texture, texture, 0, ctx, 0, 0, texture->width, texture->height};
  });
}

}  // namespace gpu::develop
