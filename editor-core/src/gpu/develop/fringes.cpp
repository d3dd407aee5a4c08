/*
 * Removes colour fringes with a chain of GPU passes recorded into the caller's batch. defringe
 * converts the light to Oklab, measures the lightness contrast within reach, marks the fringe
 * pixels, averages the colour of the others and blends it in. box_mean and max_filter are its
 * building blocks, each a row pass followed by a column pass through a temporary plane. Textures
 * come from the shared lists and go back as soon as their last reader is recorded, so a new pass
 * must be placed before the give_back of what it reads.
 */
#include "gpu/develop/fringes.hpp"

#include <algorithm>
#include <cmath>

#include "color.hpp"
#include "defringe.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/develop/stage.hpp"

namespace gpu::develop {

std::uint32_t fringe_reach(float scale, float reach) {
  return static_cast<std::uint32_t>(defringe::radius(reach, scale));
}

Texture box_mean(Batch& batch, BatchTextures& lists, const Texture& plane, std::uint32_t r) {
  Texture rows = lists.plane(plane.width, plane.height);
  Texture out = lists.plane(plane.width, plane.height);
  // The same choice must go to both passes. Radii from 7 to 384 use the cumulative form; a radius
  // of 6 or 385 does not.
  const bool cumulative = r >= 7 && r <= 384;
  box_pass(batch, lists, "box_mean_h", plane, rows, r, cumulative);
  box_pass(batch, lists, "box_mean_v", rows, out, r, cumulative);
  lists.give_back(std::move(rows));
  return out;
}

// One filter serves both extremes, since the largest of the negated values is the negated
// smallest: 0.2, 0.5 and 0.9 with sign -1 give -0.2.
Texture max_filter(float sign, const Texture& plane, std::uint32_t r, Batch& batch,
                   BatchTextures& lists) {
  auto& ctx = *batch.context;
  const std::uint64_t w = plane.width, h = plane.height;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h), fr = static_cast<float>(r);
  Texture rows = lists.plane(w, h);
  Texture out = lists.plane(w, h);
  {
    const FringeMaxHPrm prm{fw, fh, fr, sign};
    const Binding b[] = {read(plane), write(rows), buffer(params_buffer(ctx, prm))};
    run(batch, "fringe_max_h", b, groups16(w), groups16(h));
  }
  {
    const FringeMaxVPrm prm{fw, fh, fr};
    // Has no sign, because applying it a second time would undo the negation of the row pass.
    const Binding b[] = {read(rows), write(out), buffer(params_buffer(ctx, prm))};
    run(batch, "fringe_max_v", b, groups16(w), groups16(h));
  }
  lists.give_back(std::move(rows));
  return out;
}

const std::array<float, 18>& fringe_matrices() {
  // Filled once, on the first call. Entries 0 to 8 are the forward matrix and 9 to 17 the inverse,
  // the split at which defringe copies them.
  static const std::array<float, 18> m = [] {
    const auto& basis = color::oklab_basis(color::WorkingSpace::ProPhoto);
    std::array<float, 18> out{};
    std::copy(basis.to_lms.m.begin(), basis.to_lms.m.end(), out.begin());
    std::copy(basis.from_lms.m.begin(), basis.from_lms.m.end(), out.begin() + 9);
    return out;
  }();
  return m;
}

Texture defringe(float scale, Batch& batch, BatchTextures& lists, const Texture& src,
                 const ::develop::Defringe& d) {
  auto& ctx = *batch.context;
  const std::uint64_t w = src.width, h = src.height;
  const auto& mats = fringe_matrices();

  // frame_texture takes no size, while the planes follow src, so the lists must be set up for a
  // frame of src's size.
  Texture lab = lists.frame_texture(Format::Rgba32Float);
  Texture lt = lists.plane(w, h);
  {
    FringeLabPrm prm;
    std::copy(mats.begin(), mats.begin() + 9, prm.to_lms.begin());
    const Binding b[] = {read(src), write(lab), write(lt), buffer(params_buffer(ctx, prm))};
    run(batch, "fringe_lab", b, groups16(w), groups16(h));
  }
  const std::uint32_t reach = fringe_reach(scale, d.reach);

  // Where the lightness changes strongly within reach.
  Texture sm = box_mean(batch, lists, lt, 1);
  lists.give_back(std::move(lt));
  Texture hi = max_filter(1.0f, sm, reach, batch, lists);
  // Holds the negated minimum, so hi + lo is the contrast: 0.9 and -0.2 make 0.7.
  Texture lo = max_filter(-1.0f, sm, reach, batch, lists);
  lists.give_back(std::move(sm));
  Texture span = lists.plane(w, h);
  {
    const FringeSpanPrm prm{defringe::SPAN_FROM, defringe::SPAN_TO};
    const Binding b[] = {read(hi), read(lo), write(span), buffer(params_buffer(ctx, prm))};
    run(batch, "fringe_span", b, groups16(w), groups16(h));
  }
  lists.give_back(std::move(hi));
  lists.give_back(std::move(lo));
  // Half the reach, rounded up: 5 gives 3, and 1 gives 1, so the radius does not fall to zero.
  Texture near = box_mean(batch, lists, span, reach - reach / 2);
  lists.give_back(std::move(span));

  Texture srcs = lists.frame_texture(Format::Rgba32Float);
  Texture masks = lists.frame_texture(Format::Rgba32Float);
  {
    const FringeMaskPrm prm{d.purple.amount,       d.purple.hue,       d.purple.range,
                            d.green.amount,        d.green.hue,        d.green.range,
                            defringe::CHROMA_FROM, defringe::CHROMA_TO};
    // The Oklab image is read here and again by the last pass, so it is kept until the end.
    const Binding b[] = {read(lab), read(near), write(srcs), write(masks),
                         buffer(params_buffer(ctx, prm))};
    run(batch, "fringe_mask", b, groups16(w), groups16(h));
  }
  lists.give_back(std::move(near));

  // The colour around, from the pixels that are not fringe, smoothed twice.
  Texture around = box_mean4(batch, lists, std::move(srcs), 2 * reach);
  // box_mean4 takes over the texture it is given, which is why srcs has no give_back here. With a
  // reach of 3 the radius is 6, and the two rounds together draw on colour up to 12 pixels away.
  around = box_mean4(batch, lists, std::move(around), 2 * reach);

  Texture dst = lists.frame_texture(Format::Rgba32Float);
  {
    FringeApplyPrm prm;
    prm.view = d.view ? 1.0f : 0.0f;
    prm.around_from = defringe::AROUND_FROM;
    prm.around_to = defringe::AROUND_TO;
    std::copy(mats.begin() + 9, mats.end(), prm.from_lms.begin());
    // Reads the untouched source beside the results, so src must not be given back or overwritten
    // by the caller before this pass has run.
    const Binding b[] = {read(src),   read(lab),  read(around),
                         read(masks), write(dst), buffer(params_buffer(ctx, prm))};
    run(batch, "fringe_apply", b, groups16(w), groups16(h));
  }
  lists.give_back(std::move(lab));
  lists.give_back(std::move(around));
  lists.give_back(std::move(masks));
  return dst;
}

}  // namespace gpu::develop
