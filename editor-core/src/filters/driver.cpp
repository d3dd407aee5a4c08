/*
 * Runs one filter setting on a pixel layer or a mask and limits its effect to the selection and
 * the chosen channels. The result holds the same kind of target as the input, which the merging
 * steps rely on when they fetch the matching input. The order is filter, merge through the
 * selection, restore the unchosen colour channels, then match the black raster to the pixels.
 * Masks take only the first two steps, since channels do not apply to them.
 */
#include "filters/driver.hpp"

#include "blend.hpp"

#include "filters/convert.hpp"
#include "filters/layer.hpp"
#include "num.hpp"
#include "raster/apply_image.hpp"
#include "raster/build.hpp"
#include "raster/filtered.hpp"

namespace filters {

std::uint64_t FilterTarget::width() const {
  if (const auto* p = pixels()) return p->pixels.width();
  return mask()->width();
}

std::uint64_t FilterTarget::height() const {
  if (const auto* p = pixels()) return p->pixels.height();
  return mask()->height();
}

namespace {

bool same_size(const raster::MaskRaster& sel, std::uint64_t w, std::uint64_t h) {
  return sel.width() == w && sel.height() == h;
}

// Mask counterpart of apply_layer: there is a single plane and no alpha, so nothing is
// premultiplied. Noise is computed per pixel straight into tiles, while the remaining kinds go
// through a float plane.
raster::MaskRaster filter_mask(const PlaneFilter& f, const raster::MaskRaster& m,
                               std::array<std::uint64_t, 2> origin) {
  const std::size_t w = m.width(), h = m.height();
  switch (f.kind) {
    case FilterKind::Defringe:
      return m;  // a mask has no colour to fringe
    case FilterKind::Noise: {
      const bool gauss = f.mode != 0;
      // Adding the origin hashes image positions: with a cut-out at (100, 40), its pixel (5, 2)
      // gets the noise of (105, 42).
      return raster::build_tiles<std::uint16_t>(
          w, h, std::uint16_t{0}, [&](std::uint64_t x, std::uint64_t y) {
            return num::quant16(num::widen16(m.get(x, y)) +
                                noise(origin[0] + x, origin[1] + y, SEED_RED, gauss) * f.p1);
          });
    }
    default:
      break;
  }
  std::vector<float> plane = rows_kernel(m);
  const bool combine = f.kind == FilterKind::HighPass || f.kind == FilterKind::Unsharp;
  std::vector<float> orig;
  // Filter::apply overwrites the plane, and these two kinds need the unfiltered values afterwards;
  // the others avoid the second plane.
  if (combine) orig = plane;
  Filter::apply(Filter{f}, plane, w, h);
  if (combine)
    for (std::size_t i = 0; i < plane.size(); ++i)
      plane[i] = f.kind == FilterKind::HighPass ? high_pass(orig[i], plane[i])
                                                : unsharp(orig[i], plane[i], f.p1, f.p3);
  return tile_kernel(plane, w, h);
}

// Source and target are read at the same x and y, so the source must have the target's size. The
// black raster is passed through unchanged.
FilterTarget apply_image(const ApplyImage& a, const FilterTarget& target,
                         const raster::Rgba16Raster& src) {
  const std::uint64_t w = target.width(), h = target.height();
  const raster::ApplyImageParams& p = a.params;
  if (const auto* lp = target.pixels()) {
    const raster::Rgba16Raster& t = lp->pixels;
    LayerPixels out{raster::build_tiles<raster::Rgba16>(w, h, raster::Rgba16{},
                                                        [&](std::uint64_t x, std::uint64_t y) {
                                                          raster::Rgba o{};
                                                          raster::apply_image_pixel(
                                                              o, p, raster::widen(t.get(x, y)),
                                                              raster::widen(src.get(x, y)));
                                                          return raster::quant16(o);
                                                        }),
                    lp->black};
    return FilterTarget{std::move(out)};
  }
  const raster::MaskRaster& m = *target.mask();
  return FilterTarget{raster::build_tiles<std::uint16_t>(
      w, h, std::uint16_t{0}, [&](std::uint64_t x, std::uint64_t y) {
        const float v = num::widen16(m.get(x, y));
        raster::Rgba o{};
        // The mask value enters as an opaque grey, so the same per-pixel routine serves layers and
        // masks.
        raster::apply_image_pixel(o, p, {v, v, v, 1.0f}, raster::widen(src.get(x, y)));
        // A mask stores the result's luminosity.
        return num::quant16(blend::lum({o[0], o[1], o[2]}));
      })};
}

}  // namespace

std::optional<FilterTarget> apply(const Filter& filter, const FilterTarget& target,
                                  const raster::Rgba16Raster* source,
                                  const raster::MaskRaster* selection, const Channels& channels,
                                  float scale, std::array<std::uint64_t, 2> origin) {
  FilterTarget out;
  if (const ApplyImage* a = filter.apply_image()) {
    if (!source) return std::nullopt;
    out = apply_image(*a, target, *source);
  } else {
    // Only plane filters are scaled. `s` has to stay alive as long as `f`, which refers into it.
    const Filter s = scaled(filter, scale);
    const PlaneFilter& f = *s.plane();
    if (const auto* lp = target.pixels()) {
      LayerPixels r{apply_layer(f, lp->pixels, origin), lp->black};
      // With the black channel not chosen, r.black stays the copy of the input made above.
      if (lp->black && channels[3]) r.black = apply_layer(f, *lp->black, origin);
      out = FilterTarget{std::move(r)};
    } else {
      out = FilterTarget{filter_mask(f, *target.mask(), origin)};
    }
  }
  const std::uint64_t w = target.width(), h = target.height();
  const bool select = selection && same_size(*selection, w, h);
  if (auto* lp = std::get_if<LayerPixels>(&out.value)) {
    // Non-null here, because a pixel result only comes from a pixel target.
    const LayerPixels& in = *target.pixels();
    if (select) {
      // The merge needs the untouched input beside the filtered pixels, which is why `target` is
      // never written.
      lp->pixels = raster::merge_filtered(in.pixels, lp->pixels, *selection);
      if (lp->black && in.black)
        lp->black = raster::merge_filtered(*in.black, *lp->black, *selection);
    }
    raster::restore_channels(lp->pixels, in.pixels, {channels[0], channels[1], channels[2]},
                             {0, 0, w, h});
    // Has to follow restore_channels, as it reads the pixels that call leaves. It is skipped when
    // all three colours were chosen, since black and pixels then went through the same steps.
    if (lp->black && !(channels[0] && channels[1] && channels[2]))
      raster::match_alpha(*lp->black, lp->pixels, {0, 0, w, h});
  } else if (select) {
    auto& m = std::get<raster::MaskRaster>(out.value);
    m = raster::merge_filtered(*target.mask(), m, *selection);
  }
  return out;
}

}  // namespace filters
