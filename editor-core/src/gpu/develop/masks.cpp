/*
 * Turns the parts of local masks into coverage textures and sums the masks' slider values,
 * weighted by coverage, into four-channel planes. `local_planes` picks the masks that matter and
 * calls `mask_coverage` for each. That walks the parts in order, sending runs of gradients through
 * one pass and each brush through `pack_brush`, a paint pass and, where needed, refinement and a
 * combine pass. References for auto strokes lie in one flat list, read by a cursor, so masks,
 * parts, strokes and points must be visited in the order they were sampled. Textures are given
 * back to `BatchTextures` as soon as the pass that reads them is recorded.
 */
#include "gpu/develop/masks.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "develop/coverage.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/develop/stage.hpp"
#include "hooks.hpp"

namespace gpu::develop {

namespace {

// `MaskFrame` takes left before top, the reverse of `FrameGeometry`.
MaskFrame frame_of(const BatchTextures& t) {
  return {t.frame_width, t.frame_height, t.whole_width, t.whole_height, t.left, t.top};
}

// The block of mask_alpha with its parts after it, in one buffer.
std::shared_ptr<hal::Buffer> alpha_buffer(GpuContext& c, const AlphaParams& a) {
  std::vector<std::byte> bytes(sizeof(MaskAlphaPrm) + a.parts.size() * sizeof(MaskPartPrm));
  std::memcpy(bytes.data(), &a.prm, sizeof(MaskAlphaPrm));
  if (!a.parts.empty())
    std::memcpy(bytes.data() + sizeof(MaskAlphaPrm), a.parts.data(),
                a.parts.size() * sizeof(MaskPartPrm));
  return params_buffer_bytes(c, bytes);
}

// An empty list goes to the GPU as one 0, since a buffer cannot be empty.
std::shared_ptr<hal::Buffer> floats(GpuContext& c, const std::vector<float>& v) {
  static const float zero = 0.0f;
  return params_buffer(c, v.empty() ? std::span<const float>(&zero, 1) : std::span<const float>(v));
}

bool is_brush(const rawmask::Part& p) {
  return std::holds_alternative<rawmask::Brush>(p.shape);
}

// The tolerances of the auto mask: 0.4 stops of light and 0.03 of colour share, colour counting
// from −10 stops and fully from −6 (noise makes the colour of deep shadows meaningless).
constexpr float AUTO_STOPS = 0.4f, AUTO_COLOR = 0.03f, COLOR_FROM = -10.0f, COLOR_FULL = -6.0f;

}  // namespace

// Mask coordinates are fractions of the whole image's longer side on both axes, so this is one
// pixel in mask units: 1/6000 for 6000 x 4000. The 1 in the list keeps an empty image from
// dividing by zero.
float MaskFrame::pixel() const {
  return 1.0f / static_cast<float>(std::max<std::uint64_t>({whole_width, whole_height, 1}));
}

// Describes one run of non-brush parts. The amount goes in only with the mask's last run, because
// applying it earlier would scale coverage that later parts still join to. `before` tells the
// kernel whether the bound coverage is real or a placeholder. An empty run is allowed and gives a
// block with zero parts.
AlphaParams alpha_params(const MaskFrame& f, std::span<const rawmask::Part> run, bool first_of_mask,
                         bool last_of_mask, float amount, bool before) {
  AlphaParams out;
  out.prm = {static_cast<float>(f.width),
             static_cast<float>(f.height),
             static_cast<float>(f.left),
             static_cast<float>(f.top),
             f.pixel(),
             last_of_mask ? amount : 1.0f,
             static_cast<float>(run.size()),
             before ? 1.0f : 0.0f};
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto& part = run[i];
    // The mask's first part has nothing to join to, so its stored mode is ignored and 0 is sent.
    const bool first = first_of_mask && i == 0;
    MaskPartPrm q;
    q.mode = first ? 0.0f : static_cast<float>(part.mode);
    q.invert = part.invert ? 1.0f : 0.0f;
    if (const auto* l = std::get_if<rawmask::Linear>(&part.shape)) {
      q.kind = 0.0f;
      q.shape = {l->a[0], l->a[1], l->b[0], l->b[1], 0.0f, 0.0f};
    } else if (const auto* r = std::get_if<rawmask::Radial>(&part.shape)) {
      q.kind = 1.0f;
      q.shape = {r->center[0], r->center[1], r->radii[0], r->radii[1], r->angle, r->feather};
    }
    out.parts.push_back(q);
  }
  return out;
}

// Flattens a brush part into 8 floats per stroke, 12 per segment, and a list of segments per tile,
// so that a tile looks only at segments that can touch it. `cursor` is the part's first entry in
// `refs`; the caller advances by `refs_used` afterwards.
BrushPack pack_brush(std::span<const rawmask::Stroke> strokes, const MaskFrame& f,
                     std::span<const BrushRef> refs, std::size_t cursor,
                     std::uint64_t max_entries) {
  BrushPack out;
  const float u = f.pixel();
  // Rounded up, so a partly filled tile at the right or bottom edge still gets a list.
  out.tiles_across = static_cast<std::uint32_t>((f.width + MASK_TILE - 1) / MASK_TILE);
  out.tiles_down = static_cast<std::uint32_t>((f.height + MASK_TILE - 1) / MASK_TILE);
  const std::size_t tile_count = std::size_t{out.tiles_across} * out.tiles_down;
  // Counted first, then filled: each tile's list in segment order, and the lists no larger than
  // their entries. A segment of a wide brush reaches every tile, so a few thousand of them from
  // a sidecar made tens of gigabytes of lists; past `max_entries` the remaining segments are
  // left out of the part, with a log line.
  struct Reach {
    std::uint64_t tx0, ty0, tx1, ty1;
  };
  // One entry per row of `segs`, empty when the segment misses the frame. Keeping both in step
  // lets an index here serve as the segment number in the tile lists.
  std::vector<std::optional<Reach>> reaches;
  std::vector<std::uint32_t> counts(tile_count, 0);
  std::uint64_t entries = 0;
  bool cut = false;
  // Points past the end of the references read as zeros, which also covers an empty list.
  const auto ref_at = [&](std::size_t i) {
    return i < refs.size() ? refs[i] : BrushRef{0.0f, 0.0f, 0.0f};
  };
  const std::size_t start = cursor;
  for (std::size_t k = 0; k < strokes.size(); ++k) {
    const auto& s = strokes[k];
    out.strokes.insert(out.strokes.end(),
                       {s.r, std::clamp(s.feather, 0.0f, 1.0f), std::clamp(s.flow, 0.0f, 1.0f),
                        std::clamp(s.density, 0.0f, 1.0f), s.erase ? 1.0f : 0.0f,
                        s.auto_ ? 1.0f : 0.0f, 0.0f, 0.0f});
    out.any_auto = out.any_auto || s.auto_;
    const std::size_t n = s.points.size();
    // The brush is at least a pixel in radius and its soft edge at least a pixel wide; widening
    // the edge pushes it outward by half the increase. With u = 0.001, r = 0.05 and feather 0,
    // `band` is 0.02 and `reach` is 0.05 * 1.01 + 0.001 = 0.0515.
    const float rr = std::max(s.r, u);
    const float band = std::min(std::max(s.feather, u / rr), 1.0f);
    const float reach = rr * (1.0f + (band - s.feather) * 0.5f) + u;
    // Once cut, a stroke still moves the reference cursor past its points: the next brush part
    // reads its own references from there.
    const std::size_t segments = cut ? 0 : n == 0 ? 0 : n == 1 ? 1 : n - 1;
    // A stroke of one point becomes a segment from that point to itself, so a single dab still
    // paints; four points make three segments.
    for (std::size_t j = 0; j < segments; ++j) {
      const rawmask::Point a = s.points[j], b = s.points[n == 1 ? 0 : j + 1];
      // Converts mask units to frame pixel indices, where pixel i has its centre at i + 0.5. With
      // u = 0.001, left = 200, both ends at x = 0.5 and reach 0.0515, the box spans about 248 to
      // 351.
      const double x0 = std::floor((std::min(a[0], b[0]) - reach) / u - double(f.left) - 0.5);
      const double x1 = std::ceil((std::max(a[0], b[0]) + reach) / u - double(f.left) - 0.5);
      const double y0 = std::floor((std::min(a[1], b[1]) - reach) / u - double(f.top) - 0.5);
      const double y1 = std::ceil((std::max(a[1], b[1]) + reach) / u - double(f.top) - 0.5);
      std::optional<Reach> r;
      if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1) &&
          !(x1 < 0 || y1 < 0 || x0 >= double(f.width) || y0 >= double(f.height))) {
        // The casts rely on the test above: converting a NaN, an infinity or a negative value to
        // an unsigned integer is undefined.
        const auto cx0 = static_cast<std::uint64_t>(std::max(x0, 0.0));
        const auto cy0 = static_cast<std::uint64_t>(std::max(y0, 0.0));
        const auto cx1 = static_cast<std::uint64_t>(std::min(x1, double(f.width - 1)));
        const auto cy1 = static_cast<std::uint64_t>(std::min(y1, double(f.height - 1)));
        r = Reach{cx0 / MASK_TILE, cy0 / MASK_TILE, cx1 / MASK_TILE, cy1 / MASK_TILE};
        const std::uint64_t area = (r->tx1 - r->tx0 + 1) * (r->ty1 - r->ty0 + 1);
        // Leaves before the segment is added to `segs` or `reaches`, so both hold the same
        // segments and `entries` stays within the limit.
        if (entries + area > max_entries) {
          cut = true;
          break;
        }
        entries += area;
        for (std::uint64_t ty = r->ty0; ty <= r->ty1; ++ty)
          for (std::uint64_t tx = r->tx0; tx <= r->tx1; ++tx) ++counts[ty * out.tiles_across + tx];
      }
      // References belong to points, not segments, so neighbouring segments share the one at their
      // common point.
      const BrushRef ra = s.auto_ ? ref_at(cursor + j) : BrushRef{};
      const BrushRef rb = s.auto_ ? ref_at(cursor + (n == 1 ? 0 : j + 1)) : BrushRef{};
      out.segs.insert(out.segs.end(), {a[0], a[1], b[0], b[1], static_cast<float>(k), ra[0], ra[1],
                                       ra[2], rb[0], rb[1], rb[2], 0.0f});
      reaches.push_back(r);
    }
    // Moves by points, and only for auto strokes, exactly as `auto_points` counts them; any
    // difference would shift the references of every later stroke.
    if (s.auto_) cursor += n;
  }
  if (cut)
    hooks::log(
        fmt::format("RAW mask: a brush part reaches past {} tile entries; its later "
                    "segments are left out",
                    max_entries));
  out.refs_used = cursor - start;
  // Layout: one start offset per tile, a closing offset, then the segment numbers. Two tiles with
  // 2 and 1 segments give offsets 3, 5, 6 and entries in slots 3 to 5.
  out.tiles.resize(tile_count + 1 + entries);
  std::vector<std::uint32_t> fill(tile_count);
  auto at = static_cast<std::uint32_t>(tile_count + 1);
  for (std::size_t t = 0; t < tile_count; ++t) {
    out.tiles[t] = at;
    fill[t] = at;
    at += counts[t];
  }
  // The closing offset lets the last tile find its end the way the others do, from the next tile's
  // start.
  out.tiles[tile_count] = at;
  // Visits the same tiles as the counting pass, so each list fills exactly. `fill` advances while
  // the offsets in `tiles` stay put, and segment numbers rise within a tile.
  for (std::size_t i = 0; i < reaches.size(); ++i) {
    if (!reaches[i]) continue;
    const Reach& r = *reaches[i];
    for (std::uint64_t ty = r.ty0; ty <= r.ty1; ++ty)
      for (std::uint64_t tx = r.tx0; tx <= r.tx1; ++tx)
        out.tiles[fill[ty * out.tiles_across + tx]++] = static_cast<std::uint32_t>(i);
  }
  return out;
}

// Folds the parts, in order, into one coverage plane: `cov` is empty until the first part is done,
// then each pass reads it and writes a new texture. The caller owns the result and gives it back.
// `light.refs` must start at this mask's own first reference.
Texture mask_coverage(Batch& batch, BatchTextures& textures, const rawmask::Mask& mask,
                      const LightContext& light) {
  GpuContext& c = *textures.context;
  const MaskFrame f = frame_of(textures);
  // The argument order matters: a NaN amount fails the comparison in `std::max` and becomes 0.
  const float amount = std::min(1.0f, std::max(0.0f, mask.amount));
  const auto gx = groups16(f.width), gy = groups16(f.height);
  const Texture& none = c.placeholders().first;
  std::optional<Texture> cov;
  const auto parts = std::span<const rawmask::Part>(mask.parts);
  std::size_t cursor = 0;
  std::size_t i = 0;
  while (i < parts.size()) {
    // Neighbouring non-brush parts share one pass. Linear, radial, brush, linear takes an alpha
    // pass with two parts, the brush, then an alpha pass with one.
    if (!is_brush(parts[i])) {
      std::size_t j = i;
      while (j < parts.size() && !is_brush(parts[j])) ++j;
      const auto prm = alpha_params(f, parts.subspan(i, j - i), i == 0, j == parts.size(), amount,
                                    cov.has_value());
      Texture next = textures.plane(f.width, f.height);
      const Binding b[] = {write(next), buffer(alpha_buffer(c, prm)), read(cov ? *cov : none)};
      run(batch, "mask_alpha", b, gx, gy);
      if (cov) textures.give_back(std::move(*cov));
      cov = std::move(next);
      i = j;
      continue;
    }
    const auto& brush = std::get<rawmask::Brush>(parts[i].shape);
    const BrushPack pack = pack_brush(brush.strokes(), f, light.refs, cursor);
    // The next brush part of this mask continues where this one stopped in the references.
    cursor += pack.refs_used;
    const MaskBrushPrm bprm{static_cast<float>(f.width),
                            static_cast<float>(f.height),
                            static_cast<float>(f.left),
                            static_cast<float>(f.top),
                            f.pixel(),
                            static_cast<float>(pack.tiles_across),
                            light.light ? 1.0f : 0.0f,
                            AUTO_STOPS,
                            AUTO_COLOR,
                            COLOR_FROM,
                            COLOR_FULL};
    Texture painted = textures.plane(f.width, f.height);
    {
      const Binding b[] = {write(painted),
                           buffer(params_buffer(c, bprm)),
                           buffer(floats(c, pack.segs)),
                           buffer(floats(c, pack.strokes)),
                           buffer(params_buffer_bytes(c, std::as_bytes(std::span(pack.tiles)))),
                           read(light.light ? *light.light : none)};
      // The auto test fixed in the pipeline: a part without it runs none of its code.
      const std::int32_t auto_test[] = {light.light && pack.any_auto ? 1 : 0};
      // Dispatched by tile counts, unlike the other passes here, which use `groups16` of the frame
      // size.
      run(batch, "mask_brush", b, pack.tiles_across, pack.tiles_down, auto_test);
    }
    Texture part = std::move(painted);
    const bool refine = light.light && pack.any_auto;
    if (refine) {
      // Refined along the light's edges, with a radius that scales with the whole image so that
      // previews and full-size develops agree.
      Texture guide = textures.plane(f.width, f.height);
      const Binding g[] = {read(*light.light), write(guide)};
      run(batch, "brush_guide", g, gx, gy);
      // A longer side of 6000 gives 2.4, rounded to 2; 1000 gives 0.4, which rounds to 0 and is
      // raised to 1.
      const auto r = static_cast<std::uint32_t>(
          std::max(1.0, std::round(0.0004 * double(std::max(f.whole_width, f.whole_height)))));
      Texture refined = guided(batch, textures, guide, &part, r, 0.002f);
      textures.give_back(std::move(guide));
      textures.give_back(std::move(part));
      part = std::move(refined);
    }
    const bool last = i + 1 == parts.size();
    // Inversion and the amount are applied by the combine pass, so an inverted part, or a last
    // part with an amount below 1, cannot skip it.
    if (!cov && !refine && !parts[i].invert && (!last || amount == 1.0f)) {
      // Joining a first, plain brush part to nothing is the identity (the painted coverage
      // stays within 0..1): the painted plane is the coverage, and a frame-size pass is saved.
      cov = std::move(part);
      ++i;
      continue;
    }
    // The first field marks that no coverage exists yet and the placeholder is bound. It is
    // separate from the mode, which is forced to 0 only for part 0.
    const MaskCombinePrm cprm{cov ? 0.0f : 1.0f, i == 0 ? 0.0f : static_cast<float>(parts[i].mode),
                              parts[i].invert ? 1.0f : 0.0f, last ? amount : 1.0f};
    Texture next = textures.plane(f.width, f.height);
    const Binding b[] = {read(cov ? *cov : none), read(part), write(next),
                         buffer(params_buffer(c, cprm))};
    run(batch, "mask_combine", b, gx, gy);
    if (cov) textures.give_back(std::move(*cov));
    textures.give_back(std::move(part));
    cov = std::move(next);
    ++i;
  }
  if (!cov) {
    // A mask without parts covers nothing.
    Texture empty = textures.plane(f.width, f.height);
    const auto prm = alpha_params(f, {}, true, true, 0.0f, false);
    const Binding b[] = {write(empty), buffer(alpha_buffer(c, prm)), read(none)};
    run(batch, "mask_alpha", b, gx, gy);
    cov = std::move(empty);
  }
  return std::move(*cov);
}

// Number of references the mask takes up in the shared list, one per point of each auto stroke. It
// must agree with how `pack_brush` moves its cursor.
std::size_t auto_points(const rawmask::Mask& m) {
  std::size_t n = 0;
  for (const auto& p : m.parts)
    if (const auto* b = std::get_if<rawmask::Brush>(&p.shape))
      for (const auto& s : b->strokes())
        if (s.auto_) n += s.points.size();
  return n;
}

// Builds one plane per control group, each channel summing a slider over the active masks,
// weighted by coverage. A group that no mask contributes to stays empty, so callers must check
// before binding. The caller owns the planes returned.
std::vector<std::optional<Texture>> local_planes(Batch& batch, BatchTextures& textures,
                                                 std::span<const rawmask::Mask> masks,
                                                 std::span<const ControlGroup> groups,
                                                 const LightContext& light) {
  std::vector<std::optional<Texture>> planes(groups.size());
  std::vector<bool> needed(groups.size());
  bool any = false;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    std::vector<std::uint8_t> used;
    for (auto c : groups[k])
      if (c != NO_CONTROL) used.push_back(c);
    needed[k] = masks_use(masks, used);
    any = any || needed[k];
  }
  if (!any) return planes;
  GpuContext& c = *textures.context;
  const auto gx = groups16(textures.frame_width), gy = groups16(textures.frame_height);
  std::size_t offset = 0;
  for (const rawmask::Mask* m : active_masks(masks)) {
    // The offset moves on for skipped masks too, so the next mask reads its own references.
    const std::size_t from = std::min(offset, light.refs.size());
    // `offset` may run past a short or empty list; `from` is held to its size because `subspan`
    // beyond the end is undefined.
    offset += auto_points(*m);
    std::vector<std::array<float, 4>> values(groups.size());
    std::vector<bool> contributes(groups.size());
    bool some = false;
    for (std::size_t k = 0; k < groups.size(); ++k) {
      for (std::size_t ch = 0; ch < 4; ++ch) {
        const auto ctl = groups[k][ch];
        // The bound check comes before the slider is indexed, so an unassigned channel gets 0 and
        // adds nothing.
        values[k][ch] =
            ctl < rawmask::LOCAL_COUNT ? m->local[ctl] * rawmask::plane_scale(ctl) : 0.0f;
        // NaN counts as a contribution as it does for the activity test.
        contributes[k] = contributes[k] || (needed[k] && values[k][ch] != 0.0f);
      }
      some = some || contributes[k];
    }
    // Painting the coverage is the costly part, so a mask with no value for a needed group is
    // passed over, its references already counted.
    if (!some) continue;
    // Made once per mask and shared by all the groups below, hence given back only after their
    // loop.
    Texture cov = mask_coverage(batch, textures, *m, {light.light, light.refs.subspan(from)});
    for (std::size_t k = 0; k < groups.size(); ++k) {
      if (!contributes[k]) continue;
      // The first mask to reach a group sets the flag to 1, since there is no earlier sum and a
      // placeholder is bound; later masks send 0 and add to the plane so far.
      const MaskAccumPrm prm{planes[k] ? 0.0f : 1.0f, values[k]};
      Texture next = textures.frame_texture(Format::Rgba32Float);
      const Binding b[] = {read(cov), read(planes[k] ? *planes[k] : c.placeholders().first),
                           write(next), buffer(params_buffer(c, prm))};
      run(batch, "mask_accum", b, gx, gy);
      if (planes[k]) textures.give_back(std::move(*planes[k]));
      planes[k] = std::move(next);
    }
    textures.give_back(std::move(cov));
  }
  return planes;
}

}  // namespace gpu::develop
