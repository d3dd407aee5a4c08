/*
 * Keeps the textures and tables of a document's layers current on the GPU and records the passes
 * that blend them into one frame. plan stamps what it uses with a generation and drops the rest;
 * composite_runs then walks a run list from the bottom up, holding single layers in a pending list
 * that it flushes before any group or clipping group. The backdrop travels by value: over and
 * layers_over take it, write a new frame texture and give an owned one back, so callers go on with
 * the returned backdrop alone. Groups recurse through composite_runs and rejoin the backdrop in
 * over. Passes find textures by layer id in the plan, so plan or its equivalent has to run first.
 */
#include "gpu/composite_passes.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <utility>

#include "gpu/composite_adjust.hpp"
#include "gpu/composite_develop.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/params_composite.hpp"
#include "scan/mod.hpp"

namespace gpu::composite {

namespace {

using document::Layer;

// Null means either no entry or an entry without a texture, and callers treat both alike. The
// pointer is borrowed from the plan's entry and must not be used after that entry is erased.
const Texture* find(const std::vector<LayerTexture>& list, std::uint64_t id) {
  for (const auto& e : list)
    if (e.key == id && e.texture) return e.texture.get();
  return nullptr;
}

const Layer& layer_at(const CompositeRun& run, std::size_t i) {
  return run.snapshot->layers[i];
}
const Texture* pixels_of(const CompositeRun& run, const Layer& l) {
  return find(run.plan->pixels, l.id);
}
// Visible at opacity 0 counts as not drawing, so such a layer costs no pass.
bool draws(const Layer& l) {
  return l.visible && l.opacity > 0.0f;
}
bool passes_through(const Layer& l) {
  const auto* g = std::get_if<document::Group>(&l.content);
  return g && g->pass_through;
}

// The scan table of a scan setting as a storage buffer, with its length in floats.
std::pair<std::shared_ptr<hal::Buffer>, std::size_t> scan_buffer(GpuContext& c,
                                                                 const scan::Scan& setting) {
  const auto table = scan::PreparedScan::make(setting).gpu();
  return {adjust::floats_buffer(c, table), table.size()};
}

// The positive of a scanned layer in the colour lane of a document that is not CMYK; none
// otherwise, and the layer composites from its stored pixels.
std::optional<Texture> scan_positive(CompositeRun& run, std::size_t index, const Texture& px) {
  const Layer& l = layer_at(run, index);
  if (!l.is_pixels() || !l.scan || !l.scan_shown || run.snapshot->mode == document::MODE_CMYK ||
      run.k_lane)
    return std::nullopt;
  std::shared_ptr<hal::Buffer> scn;
  // The prepared list is indexed by layer, not by run. A null or missing slot falls back to a
  // table built here for this one pass, which is not entered in the plan.
  if (run.prepared && index < run.prepared->scans.size()) scn = run.prepared->scans[index];
  if (!scn) scn = scan_buffer(*run.batch->context, *l.scan).first;
  // Made once and kept in the run, so later scanned layers of the same run bind the same block.
  if (!run.space)
    run.space =
        params_buffer(*run.batch->context, space_params(run.snapshot->space, run.snapshot->mode));
  Texture out = run.textures->frame_texture(Format::Rgba32Float);
  dispatch(run, "cmp_scan",
           {read(px), write(out), buffer(run.space), buffer(scn), buffer(run.win)});
  return out;
}

// Builds the picture of a layer for the K lane from its pixels and its K plane. A layer without a
// K plane still runs the pass: the parameter is 0 instead of 1, and a placeholder fills the
// binding, which needs some texture. The result belongs to the caller, who gives it back.
Texture k_lane_view(CompositeRun& run, const Layer& l, const Texture& px) {
  auto& c = *run.batch->context;
  const Texture* kp = find(run.plan->k_planes, l.id);
  Texture out = run.textures->frame_texture(Format::Rgba32Float);
  const KlanePrm prm{kp ? 1u : 0u};
  dispatch(run, "cmp_klane",
           {read(px), read(kp ? *kp : c.placeholders().first), write(out),
            buffer(params_buffer(c, prm)), buffer(run.win)});
  return out;
}

// Puts one layer over the backdrop, within the given clip. An adjustment layer has no pixels of
// its own and goes to adjust_layer; a pixel layer without a texture in the plan returns the
// backdrop untouched.
Backdrop layer_over(CompositeRun& run, Backdrop backdrop, std::size_t index, const ClipBase& clip) {
  const Layer& l = layer_at(run, index);
  if (l.is_adjustment()) return adjust_layer(run, std::move(backdrop), index, clip);
  const Texture* px = pixels_of(run, l);
  if (!px) return backdrop;
  std::optional<Texture> made;
  if (run.k_lane)
    made = k_lane_view(run, l, *px);
  else
    made = scan_positive(run, index, *px);
  // A K lane view or scanned positive takes the place of the stored pixels. It is only borrowed
  // here, so it goes back to the pool after over has recorded its pass.
  OverParams p{clip,  made ? &*made : px,   nullptr, mask_of(run, l), l.opacity,
               false, std::uint8_t(l.blend)};
  Texture out = over(run, std::move(backdrop), p);
  if (made) run.textures->give_back(std::move(*made));
  return Backdrop::of(std::move(out));
}

// The runs clipped onto run i: the clipped layers and groups right above it.
std::vector<const Run*> clipped_above(const CompositeRun& run, const std::vector<Run>& runs,
                                      std::size_t i) {
  // The walk stops at the first unclipped run. For runs A, b, c, D with b and c clipped, i = 0
  // gives b and c, and the caller skips 1 + 2 entries to reach D. The pointers reach into runs,
  // which must outlive them.
  std::vector<const Run*> out;
  for (std::size_t j = i + 1; j < runs.size() && layer_at(run, runs[j].index).clipped; ++j)
    out.push_back(&runs[j]);
  return out;
}

// A layer "cmp_layers" can take: its pixels go over the backdrop as they are, with no clip
// base, mask, K lane view or scanned positive in between.
bool plain_layer(const CompositeRun& run, std::size_t index,
                 const std::optional<std::size_t>& base) {
  const Layer& l = layer_at(run, index);
  if (base || run.k_lane || !l.is_pixels() || !pixels_of(run, l) || mask_of(run, l)) return false;
  return !(l.scan && l.scan_shown && run.snapshot->mode != document::MODE_CMYK);
}

// Several plain layers over the backdrop in one "cmp_layers" pass, bottom first.
Backdrop layers_over(CompositeRun& run, Backdrop backdrop, std::span<const std::size_t> layers) {
  auto& c = *run.batch->context;
  // For an owned backdrop dst points into the backdrop itself, so the backdrop may be given back
  // only after the pass is recorded.
  const auto [dst, win] = backdrop_binding(run, backdrop);
  const std::int32_t kind = backdrop.kind == Backdrop::Kind::Owned         ? BACKDROP_OWN
                            : backdrop.kind == Backdrop::Kind::Transparent ? BACKDROP_TRANSPARENT
                                                                           : BACKDROP_KEPT;
  // The pipeline constants are the layer count, the backdrop kind and then one blend mode per
  // layer: three layers on an owned backdrop give {3, BACKDROP_OWN, b0, b1, b2}. Opacities go in a
  // buffer instead, so changing one does not change these constants.
  std::vector<std::int32_t> fixed = {std::int32_t(layers.size()), kind};
  std::array<float, STACKED_LAYERS> opacity{};
  std::vector<Binding> bindings = {read(*dst)};
  // All STACKED_LAYERS slots are bound whatever the count, to keep the binding positions after
  // them fixed. Unused slots get a placeholder, and their opacity stays 0.
  for (std::size_t k = 0; k < STACKED_LAYERS; ++k) {
    if (k < layers.size()) {
      const Layer& l = layer_at(run, layers[k]);
      bindings.push_back(read(*pixels_of(run, l)));
      opacity[k] = l.opacity;
      fixed.push_back(std::int32_t(l.blend));
    } else {
      bindings.push_back(read(c.placeholders().first));
    }
  }
  Texture out = run.textures->frame_texture(Format::Rgba32Float);
  bindings.push_back(write(out));
  bindings.push_back(buffer(params_buffer(c, std::span<const float>(opacity))));
  bindings.push_back(buffer(win));
  const auto w = run.textures->frame_width, h = run.textures->frame_height;
  // Group counts round up so that the last columns and rows are covered: a width of 100 gives 115
  // / 16 = 7 groups, which span 112 texels.
  gpu::run(*run.batch, "cmp_layers", bindings, std::uint32_t((w + 15) / 16),
           std::uint32_t((h + 15) / 16), fixed);
  if (backdrop.owned) run.textures->give_back(std::move(*backdrop.owned));
  return Backdrop::of(std::move(out));
}

// Composites the held layers in order and empties the list. Each entry is a layer index with the
// index of its clip base, if it has one. Neighbouring plain layers are stacked into shared passes;
// the others take a pass each.
Backdrop composite_pending(
    CompositeRun& run, Backdrop backdrop,
    std::vector<std::pair<std::size_t, std::optional<std::size_t>>>& pending) {
  // Without fixed pipelines the limit is 0 and nothing is stacked. The min keeps a raised setting
  // within the arrays and bindings of layers_over.
  const std::size_t most =
      fixed_pass(run) ? std::min(detail::stacked_layers.load(), STACKED_LAYERS) : 0;
  for (std::size_t i = 0; i < pending.size();) {
    std::vector<std::size_t> plain;
    while (i + plain.size() < pending.size() && plain.size() < most &&
           plain_layer(run, pending[i + plain.size()].first, pending[i + plain.size()].second))
      plain.push_back(pending[i + plain.size()].first);
    // A single plain layer gains nothing from stacking and goes the ordinary way below. With a
    // limit of 8, ten plain layers make a pass of 8 and one of 2, while nine make a pass of 8 and
    // one single layer.
    if (plain.size() >= 2) {
      backdrop = layers_over(run, std::move(backdrop), plain);
      i += plain.size();
      continue;
    }
    const auto [k, base] = pending[i++];
    ClipBase clip;
    // The clip reads the base's stored pixels and mask from the plan. If the base has no pixel
    // texture, over leaves COVER_BASE_ALPHA unset and only the base's mask, if any, limits the
    // layer.
    if (base)
      clip = {true, pixels_of(run, layer_at(run, *base)), mask_of(run, layer_at(run, *base))};
    backdrop = layer_over(run, std::move(backdrop), k, clip);
  }
  pending.clear();
  return backdrop;
}

// Declared ahead because clipped_over calls it, while group itself reaches clipped_over again
// through composite_runs.
Backdrop group(CompositeRun& run, Backdrop backdrop, std::size_t g,
               const std::vector<Run>& children);

// A clipped run over the backdrop: a layer with the clip it is given; a group composed on its
// own first, then put over by its opacity, mode and mask within the same clip.
Backdrop clipped_over(CompositeRun& run, Backdrop backdrop, const Run& r, const ClipBase& clip) {
  const Layer& l = layer_at(run, r.index);
  if (!draws(l)) return backdrop;
  if (!r.group) return layer_over(run, std::move(backdrop), r.index, clip);
  if (!clip.clipped) return group(run, std::move(backdrop), r.index, r.children);
  Texture own = materialize(run, composite_runs(run, Backdrop::transparent(), r.children));
  Texture out =
      over(run, std::move(backdrop),
           {clip, &own, nullptr, mask_of(run, l), l.opacity, false, std::uint8_t(l.blend)});
  run.textures->give_back(std::move(own));
  return Backdrop::of(std::move(out));
}

// Composites a base together with the runs clipped to it as one unit. The base is split into a
// colour texture and an alpha plane, the clipped runs blend onto the colours, and the result goes
// over the backdrop with the base's alpha, opacity and blend mode. children is set for a group
// base and null for a pixel layer. A base that does not draw takes its clipped runs with it.
Backdrop clipping_group(CompositeRun& run, Backdrop backdrop, std::size_t base_index,
                        const std::vector<Run>* children, const std::vector<const Run*>& clipped) {
  const Layer& base = layer_at(run, base_index);
  if (!draws(base)) return backdrop;
  std::optional<Texture> made;
  const Texture* image = nullptr;
  if (children) {
    made = materialize(run, composite_runs(run, Backdrop::transparent(), *children));
  } else if (const Texture* px = pixels_of(run, base)) {
    if (run.k_lane)
      made = k_lane_view(run, base, *px);
    else
      made = scan_positive(run, base_index, *px);
    image = px;
  }
  // A composed group, K lane view or scanned positive wins over the stored pixels. With neither,
  // there is nothing to clip to, and the backdrop comes back without the clipped runs.
  if (made) image = &*made;
  if (!image) return backdrop;
  auto& c = *run.batch->context;
  const Texture* mask = mask_of(run, base);
  Texture buf = run.textures->frame_texture(Format::Rgba32Float);
  Texture alpha = run.textures->frame_texture(Format::R32Float);
  // The base's mask is applied in this pass, which is why the final over gets a null mask: passing
  // it there as well would apply it twice.
  const ClipPrm prm{mask ? CLIP_BASE_MASK : 0u};
  dispatch(run, "cmp_clip",
           {read(*image), read(mask ? *mask : c.placeholders().second), write(buf), write(alpha),
            buffer(params_buffer(c, prm)), buffer(run.win)});
  if (made) run.textures->give_back(std::move(*made));
  // The clipped layers mix with the base's colours only; the base's alpha comes back at the end.
  Backdrop inner = Backdrop::of(std::move(buf));
  // The empty clip is deliberate: the limit to the base's shape comes from the alpha plane in the
  // final over, so the runs are drawn here as if unclipped.
  for (const Run* k : clipped) inner = clipped_over(run, std::move(inner), *k, {});
  Texture mixed = materialize(run, std::move(inner));
  Texture out = over(run, std::move(backdrop),
                     {{}, &mixed, &alpha, nullptr, base.opacity, false, std::uint8_t(base.blend)});
  run.textures->give_back(std::move(mixed));
  run.textures->give_back(std::move(alpha));
  return Backdrop::of(std::move(out));
}

// A frame texture holding the backdrop, which stays as it was.
Texture copy_of(CompositeRun& run, const Backdrop& b) {
  // An owned texture has a single owner and has to be copied on the GPU. The other kinds can be
  // described a second time and materialized from that view, since a kept texture is shared by
  // pointer.
  if (b.kind == Backdrop::Kind::Owned) {
    Texture t = run.textures->frame_texture(Format::Rgba32Float);
    run.batch->encoder.copy_texture_to_texture(b.owned->handle(), t.handle(), t.width, t.height);
    return t;
  }
  Backdrop view;
  view.kind = b.kind;
  view.kept = b.kept;
  view.offset_x = b.offset_x;
  view.offset_y = b.offset_y;
  return materialize(run, std::move(view));
}

// Composites a group in one of three ways. An isolated group is composed on transparent and then
// put over the backdrop. A pass-through group at full opacity without a mask runs its children
// straight onto the backdrop. Any other pass-through group runs them on a copy, so that over can
// weigh the result against the untouched backdrop by opacity and mask.
Backdrop group(CompositeRun& run, Backdrop backdrop, std::size_t g,
               const std::vector<Run>& children) {
  const Layer& l = layer_at(run, g);
  if (!draws(l)) return backdrop;
  const Texture* mask = mask_of(run, l);
  const bool pt = passes_through(l);
  Backdrop result;
  if (!pt) {
    result = composite_runs(run, Backdrop::transparent(), children);
  } else if (l.opacity >= 1.0f && !mask) {
    return composite_runs(run, std::move(backdrop), children);
  } else {
    result = composite_runs(run, Backdrop::of(copy_of(run, backdrop)), children);
  }
  Texture r = materialize(run, std::move(result));
  Texture out =
      over(run, std::move(backdrop), {{}, &r, nullptr, mask, l.opacity, pt, std::uint8_t(l.blend)});
  run.textures->give_back(std::move(r));
  return Backdrop::of(std::move(out));
}

}  // namespace

const Texture* mask_of(const CompositeRun& run, const Layer& l) {
  return l.mask_enabled && l.mask ? find(run.plan->masks, l.id) : nullptr;
}

// The comparison is inclusive: with the default threshold a 2048 x 2048 part, exactly 4,194,304
// texels, already counts as large.
bool fixed_pass(std::uint64_t texels) {
  return texels >= detail::fixed_pass_from.load();
}

bool fixed_pass(const CompositeRun& run) {
  // The engine's twins compile nothing: a window of the view composited natively stacks its
  // plain layers in one pass whatever its size, rather than writing and reading it per layer.
  if (run.batch && native::twins_run(*run.batch)) return true;
  // The larger figure decides, so a 300 x 300 edge part of a 10,000,000 texel composite follows
  // the pipelines of the big parts.
  return fixed_pass(
      std::max(run.textures->frame_width * run.textures->frame_height, run.composite_texels));
}

void dispatch(CompositeRun& run, std::string_view kernel, const std::vector<Binding>& bindings) {
  const auto w = run.textures->frame_width, h = run.textures->frame_height;
  gpu::run(*run.batch, kernel, bindings, std::uint32_t((w + 15) / 16),
           std::uint32_t((h + 15) / 16));
}

std::shared_ptr<hal::Buffer> win_buffer(GpuContext& c, std::int32_t x, std::int32_t y,
                                        std::uint64_t w, std::uint64_t h, std::int32_t kind,
                                        std::int32_t ox, std::int32_t oy) {
  return params_buffer(c, WinPrm{x, y, std::int32_t(w), std::int32_t(h), kind, ox, oy});
}

std::uint64_t plan_bytes(const CompositePlan& p) {
  std::uint64_t n = 0;
  std::vector<const Texture*> counted;
  for (const auto* list : {&p.pixels, &p.masks, &p.k_planes})
    for (const LayerTexture& e : *list) {
      if (!e.texture) continue;
      // Only blank entries are checked against the textures already counted; every other entry
      // adds its bytes. Three blank layers sharing one texture add its size once.
      if (e.blank) {
        if (std::ranges::find(counted, e.texture.get()) != counted.end()) continue;
        counted.push_back(e.texture.get());
      }
      n += e.texture->bytes();
    }
  return n;
}

std::expected<std::uint64_t, GpuError> part_size(std::uint64_t max_side, std::uint64_t align,
                                                 std::uint64_t margin, std::uint64_t planes) {
  // With max_side 16384, align 64 and margin 100, used is 264 and 16120 rounds down to 15872,
  // which is then capped to 2048. For 64 planes that would take 2 GiB, so the side shrinks to
  // 1280. The comparison before the subtraction keeps the unsigned value from wrapping, and 256 is
  // kept even when it exceeds the budget.
  const std::uint64_t used = align + 2 * margin;
  std::uint64_t s = max_side > used ? (max_side - used) / 256 * 256 : 0;
  if (s == 0) return std::unexpected(GpuError::TooLarge);
  s = std::min<std::uint64_t>(s, 2048);
  while (s > 256 && planes * s * s * PART_TEXEL_BYTES > PART_PLANES_BYTES) s -= 256;
  return s;
}

void prepare_forms(CompositePlan& p, const ContextRef& c, const document::DocumentContent& source,
                   std::uint64_t width, std::uint64_t height, PlanLists& out) {
  // The generation is read here, not advanced. Entries stamped earlier in the same generation
  // therefore survive the clean-up at the end.
  const std::uint64_t gen = p.generation;
  const std::size_t n = source.layers.size();
  out.adjusts.assign(n, nullptr);
  out.scans.assign(n, nullptr);
  const bool any_scan = composite::has_scan(source);
  const auto space = color::space_or_srgb(source.space);
  const auto mode = color::mode_or_rgb(source.mode);
  for (std::size_t i = 0; i < n; ++i) {
    const Layer& l = source.layers[i];
    if (!l.visible) continue;
    if (l.is_pixels() && l.scan && l.scan_shown && source.mode != document::MODE_CMYK) {
      std::string key = adjust::key_text(*l.scan);
      // Lookup goes by the setting's text, not by layer, so two layers with equal scan settings
      // share one table.
      auto it = std::ranges::find(p.scans, key, &ScanEntry::key);
      if (it == p.scans.end()) {
        auto [table, size] = scan_buffer(*c, *l.scan);
        // Inserting may move the entries, so the iterator is taken anew from insert before the
        // entry is stamped.
        it = p.scans.insert(p.scans.end(), {std::move(key), std::move(table), size, gen});
      }
      it->generation = gen;
      out.scans[i] = it->table;
    }
    if (const auto* a = std::get_if<adjust::Adjustments>(&l.content)) {
      const bool shows = source.grade_selection_layer == l.id;
      // The form depends on more than the layer's own settings, so the key also takes in the
      // document's mode, space and size, whether the grade selection shows on this layer, and
      // whether the document has a scan.
      std::string key = adjust_key(*a, source.mode, source.space, width, height, shows, any_scan);
      auto it = std::ranges::find(p.adjusts, key, &AdjustEntry::key);
      if (it == p.adjusts.end()) {
        auto form = adjust::make_gpu(*c, film_block(source, *a, width, height), shows, space, mode);
        // A null form is stored too, so an adjustment that renders nothing is not prepared again
        // while its key stays in use.
        it = p.adjusts.insert(p.adjusts.end(), {std::move(key), std::move(form), gen});
      }
      it->generation = gen;
      out.adjusts[i] = it->form;
    }
  }
  std::erase_if(p.scans, [&](const ScanEntry& e) { return e.generation != gen; });
  std::erase_if(p.adjusts, [&](const AdjustEntry& e) { return e.generation != gen; });
}

PlanLists plan(CompositePlan& p, const ContextRef& c, const document::DocumentContent& source,
               std::uint64_t width, std::uint64_t height, bool developed) {
  // Textures and buffers belong to the context that made them, so a new context empties the whole
  // plan. The generation carries over and keeps rising instead of starting again.
  if (p.context != c) {
    const std::uint64_t generation = p.generation;
    p = CompositePlan{};
    p.context = c;
    p.generation = generation;
  }
  const std::uint64_t gen = ++p.generation;
  PlanLists out;
  out.changes.resize(source.layers.size());
  for (std::size_t i = 0; i < source.layers.size(); ++i) {
    const Layer& l = source.layers[i];
    // A hidden layer is not stamped, so its textures are released below and are prepared again
    // once it shows. Its slot in changes keeps the default value.
    if (!l.visible) continue;
    if (const auto* px = l.pixels()) {
      const bool adopted = developed && adopt_developed(c, p.pixels, l.id, *px, gen);
      out.changes[i] = layer_texture(*c, p.pixels, l.id, *px, gen).second;
      // The texture now comes from the develop, so all of it is reported as changed, whatever the
      // tile comparison in layer_texture found.
      if (adopted) out.changes[i] = TileChange::all();
    }
    if (l.mask_enabled && l.mask) plane_texture(*c, p.masks, l.id, *l.mask, gen);
    if (l.k_plane) layer_texture(*c, p.k_planes, l.id, *l.k_plane, gen);
  }
  // Runs after all layers are stamped; erasing sooner would drop textures of layers not yet
  // reached.
  for (auto* list : {&p.pixels, &p.masks, &p.k_planes})
    std::erase_if(*list, [&](const LayerTexture& e) { return e.last_used != gen; });
  prepare_forms(p, c, source, width, height, out);
  return out;
}

Texture cleared_frame(CompositeRun& run) {
  Texture t = run.textures->frame_texture(Format::Rgba32Float);
  dispatch(run, "cmp_clear", {write(t)});
  return t;
}

// Turns any backdrop into a frame texture that the caller owns and later gives back or wraps in a
// Backdrop. An owned one is moved out without a pass, a transparent one costs a clear, and a kept
// one is read through over, which leaves the shared texture unchanged.
Texture materialize(CompositeRun& run, Backdrop b) {
  switch (b.kind) {
    case Backdrop::Kind::Owned:
      return std::move(*b.owned);
    case Backdrop::Kind::Transparent:
      return cleared_frame(run);
    case Backdrop::Kind::Kept:
      break;
  }
  // A kept base: an "over" of nothing at amount 0 reads the base at its offset.
  const auto& ph = run.batch->context->placeholders();
  return over(run, std::move(b), {{}, &ph.first, nullptr, nullptr, 0.0f, false, 0});
}

// The returned dst is a borrowed pointer, so b has to stay alive until the pass is recorded. The
// buffers made here carry the document's size, not the part's.
BackdropBinding backdrop_binding(CompositeRun& run, const Backdrop& b) {
  auto& c = *run.batch->context;
  switch (b.kind) {
    case Backdrop::Kind::Owned:
      return {&*b.owned, run.win};
    case Backdrop::Kind::Transparent:
      return {&c.placeholders().first,
              win_buffer(c, run.origin_x, run.origin_y, run.document_width(), run.document_height(),
                         BACKDROP_TRANSPARENT, 0, 0)};
    case Backdrop::Kind::Kept:
      break;
  }
  return {b.kept.get(), win_buffer(c, run.origin_x, run.origin_y, run.document_width(),
                                   run.document_height(), BACKDROP_KEPT, b.offset_x, b.offset_y)};
}

// Records one "cmp_over" pass of p.source onto the backdrop and returns the new frame. The
// textures in p stay the caller's; only an owned backdrop is given back.
Texture over(CompositeRun& run, Backdrop backdrop, const OverParams& p) {
  auto& c = *run.batch->context;
  const auto& ph = c.placeholders();
  const auto [dst, win] = backdrop_binding(run, backdrop);
  std::uint32_t flags = 0;
  // Each flag tells the kernel that a real texture is bound in that slot. The binding list has a
  // fixed length, so slots without a flag hold a placeholder that must not count as content.
  if (p.mask) flags |= COVER_OWN_MASK;
  if (p.clip.clipped && p.clip.base_image) flags |= COVER_BASE_ALPHA;
  if (p.clip.clipped && p.clip.base_mask) flags |= COVER_BASE_MASK;
  if (p.alpha_plane) flags |= OVER_ALPHA_PLANE;
  if (p.pass_through) flags |= OVER_PASS_THROUGH;
  Texture out = run.textures->frame_texture(Format::Rgba32Float);
  const OverPrm prm{p.blend, p.opacity, flags};
  const std::vector<Binding> bindings = {
      read(*dst),
      read(*p.source),
      read(p.mask ? *p.mask : ph.second),
      read(flags & COVER_BASE_ALPHA ? *p.clip.base_image : ph.first),
      read(flags & COVER_BASE_MASK ? *p.clip.base_mask : ph.second),
      read(p.alpha_plane ? *p.alpha_plane : ph.second),
      write(out),
      buffer(params_buffer(c, prm)),
      buffer(win)};
  const auto w = run.textures->frame_width, h = run.textures->frame_height;
  if (fixed_pass(run)) {
    const std::int32_t kind = backdrop.kind == Backdrop::Kind::Owned         ? BACKDROP_OWN
                              : backdrop.kind == Backdrop::Kind::Transparent ? BACKDROP_TRANSPARENT
                                                                             : BACKDROP_KEPT;
    // Blend mode, flags and backdrop kind become pipeline constants, while the opacity is still
    // read from the parameter buffer, so layers differing only in opacity share a pipeline.
    const std::array<std::int32_t, 3> fixed = {p.blend, std::int32_t(flags), kind};
    gpu::run(*run.batch, "cmp_over", bindings, std::uint32_t((w + 15) / 16),
             std::uint32_t((h + 15) / 16), fixed);
  } else {
    dispatch(run, "cmp_over", bindings);
  }
  // A kept backdrop is someone else's and is left alone. The owned one goes back only now, because
  // the bindings above point at it.
  if (backdrop.owned) run.textures->give_back(std::move(*backdrop.owned));
  return out;
}

// Single layers are gathered in pending so that neighbours can share a pass. Groups and clipping
// groups write to the backdrop directly, so pending is flushed before them to keep the layer
// order.
Backdrop composite_runs(CompositeRun& run, Backdrop backdrop, const std::vector<Run>& runs) {
  std::vector<std::pair<std::size_t, std::optional<std::size_t>>> pending;
  std::optional<std::size_t> base;  // the last unclipped single layer
  std::size_t i = 0;
  while (i < runs.size()) {
    const Run& r = runs[i];
    const Layer& l = layer_at(run, r.index);
    if (r.group) {
      const auto clipped = clipped_above(run, runs, i);
      backdrop = composite_pending(run, std::move(backdrop), pending);
      if (passes_through(l) && !clipped.empty()) {
        backdrop = group(run, std::move(backdrop), r.index, r.children);
        if (draws(l)) {
          // The group is already in the backdrop, mixed with what lies below, so its children are
          // composed again on transparent to get the group's own alpha as a clip base. A group
          // that does not draw skips its clipped runs too.
          Texture own = materialize(run, composite_runs(run, Backdrop::transparent(), r.children));
          const ClipBase clip{true, &own, mask_of(run, l)};
          for (const Run* k : clipped) backdrop = clipped_over(run, std::move(backdrop), *k, clip);
          run.textures->give_back(std::move(own));
        }
      } else if (clipped.empty()) {
        backdrop = group(run, std::move(backdrop), r.index, r.children);
      } else {
        backdrop = clipping_group(run, std::move(backdrop), r.index, &r.children, clipped);
      }
      // The clipped runs were handled with their base and are stepped over; visiting them again
      // would draw them twice.
      i += 1 + clipped.size();
      base.reset();
    } else if (!l.clipped) {
      const auto clipped = clipped_above(run, runs, i);
      if (l.is_pixels() && !clipped.empty()) {
        backdrop = composite_pending(run, std::move(backdrop), pending);
        backdrop = clipping_group(run, std::move(backdrop), r.index, nullptr, clipped);
        i += 1 + clipped.size();
        base.reset();
      } else {
        if (draws(l)) pending.emplace_back(r.index, std::nullopt);
        // Reached by a layer with nothing clipped above it or by one without pixels, such as an
        // adjustment. It becomes the base even when it does not draw, so that layers clipped to a
        // hidden base stay hidden.
        base = r.index;
        ++i;
      }
    } else {
      if (!base) {
        // Nothing below to clip to: the layer goes in as an ordinary layer and becomes a base.
        base = r.index;
        // For example, a list starting with clipped layers C and D takes C as an ordinary layer,
        // then D clipped to C.
        if (draws(l)) pending.emplace_back(r.index, std::nullopt);
      } else if (draws(l) && layer_at(run, *base).visible) {
        pending.emplace_back(r.index, base);
      }
      ++i;
    }
  }
  // Layers after the last group are still waiting here and would be missing without this flush.
  return composite_pending(run, std::move(backdrop), pending);
}

}  // namespace gpu::composite
