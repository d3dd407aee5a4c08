/*
 * Prepares adjustments through the document module and records the GPU passes that apply one
 * adjustment layer to a backdrop. The functions that run before a composite work from their
 * arguments alone, while adjust_layer takes its ready form from the run. It packs that form's
 * settings into a parameter block, dispatches the kernel into a new frame texture and, for a film,
 * hands that texture on to film_pass. The old backdrop's texture returns to the run only after the
 * passes that read it are recorded.
 */
#include "gpu/composite_adjust.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

#include <fmt/format.h>

#include "document/cpu.hpp"
#include "gpu/composite_film.hpp"

namespace gpu::composite {

namespace {

color::WorkingSpace space_of(std::uint8_t s) {
  return color::space_or_srgb(s);
}
color::ColorMode mode_of(std::uint8_t m) {
  return color::mode_or_rgb(m);
}

}  // namespace

bool has_scan(const document::DocumentContent& doc) {
  return document::has_scan(doc);
}

adjust::Adjustments adapted(const document::DocumentContent& source,
                            const adjust::Adjustments& settings) {
  return document::adapted_adjustments(source, settings);
}

adjust::Prepared film_block(const document::DocumentContent& source,
                            const adjust::Adjustments& settings, std::uint64_t width,
                            std::uint64_t height) {
  return document::prepared_adjustment(source, settings, width, height);
}

std::string adjust_key(const adjust::Adjustments& a, std::uint8_t mode, std::uint8_t space,
                       std::uint64_t width, std::uint64_t height, bool shows_selection,
                       bool any_scan) {
  // The two uint8_t values print as numbers, so mode 1, space 0 and 800 x 600 end the key with
  // "|1|0|(800, 600)|false|true" when only any_scan is set.
  return fmt::format("{}|{}|{}|({}, {})|{}|{}", adjust::key_text(a), mode, space, width, height,
                     shows_selection, any_scan);
}

std::vector<adjust::FilmSpatial> film_items(const document::DocumentContent& doc, std::size_t first,
                                            std::size_t end) {
  std::vector<adjust::FilmSpatial> out;
  // An end beyond the layer list is cut to its size: with 5 layers, [3, 9) visits layers 3 and 4.
  for (std::size_t i = first; i < std::min(end, doc.layers.size()); ++i) {
    const auto& l = doc.layers[i];
    const auto* a = std::get_if<adjust::Adjustments>(&l.content);
    if (!l.visible || !a) continue;
    // The film is looked for in the prepared result rather than in the settings, because adapting
    // to the document can remove it.
    const auto p = film_block(doc, *a, doc.width, doc.height);
    if (p.film) out.push_back(p.film->gpu().spatial);
  }
  return out;
}

SpacesPrm space_params(std::uint8_t space, std::uint8_t mode) {
  // The flag tests the decoded space, not the raw byte, so it agrees with the space the next block
  // is built from.
  return {space_of(space) == color::WorkingSpace::Srgb ? 1u : 0u,
          block_from<SpacePrm>(mode::gpu_block(mode_of(mode), space_of(space))),
          block_from<SpacePrm>(mode::gpu_block(color::ColorMode::Rgb, color::WorkingSpace::Srgb))};
}

Backdrop adjust_layer(CompositeRun& run, Backdrop backdrop, std::size_t index,
                      const ClipBase& clip) {
  // The prepared list is indexed like the snapshot's layers but may be absent or shorter, so both
  // bounds are checked before either is read.
  if (!run.prepared || index >= run.snapshot->layers.size() ||
      index >= run.prepared->adjusts.size())
    return backdrop;
  const adjust::GpuAdjust* form = run.prepared->adjusts[index].get();
  // An adjustment keeps every transparent pixel as it is: over nothing it draws nothing.
  if (!form || backdrop.kind == Backdrop::Kind::Transparent) return backdrop;
  const auto& l = run.snapshot->layers[index];
  auto& c = *run.batch->context;
  const auto& ph = c.placeholders();
  const Texture* mask = mask_of(run, l);
  std::uint32_t flags = 0;
  if (mask) flags |= COVER_OWN_MASK;
  // A set bit also guarantees that the matching clip pointer is not null; the bindings below
  // dereference it on the strength of the bit alone.
  if (clip.clipped && clip.base_image) flags |= COVER_BASE_ALPHA;
  if (clip.clipped && clip.base_mask) flags |= COVER_BASE_MASK;
  if (run.k_lane) flags |= ADJUST_K_PLANE;
  // A film starts from the toned backdrop ("cmp_adjust" in its film start), then runs its own
  // pass; CMYK documents never carry a film.
  const bool film = form->film_buffer && form->film_table && !run.k_lane;
  // The film start bit goes into this block only; flags itself stays without it for film_pass.
  const AdjustPrm prm{std::uint8_t(l.blend),
                      l.opacity,
                      film ? flags | ADJUST_FILM_START : flags,
                      form->on,
                      form->contrast,
                      form->highlights,
                      form->shadows,
                      form->whites,
                      form->blacks,
                      form->vibrance,
                      form->saturation,
                      std::int32_t(form->grade_size),
                      form->grade_mix,
                      std::int32_t(adjust::TONE_LEN - 1),
                      std::int32_t(adjust::CURVE_LEN - 1),
                      space_params(run.snapshot->space, run.snapshot->mode)};
  // The qualifier follows the block in the same buffer only when the matte view is on.
  std::array<std::byte, sizeof(AdjustPrm) + sizeof(MattePrm)> bytes{};
  std::memcpy(bytes.data(), &prm, sizeof prm);
  // Counts the bytes really filled, and only these are uploaded: without a qualifier the buffer
  // ends right after AdjustPrm.
  std::size_t size = sizeof prm;
  if (form->qualifier) {
    const auto matte = block_from<MattePrm>(*form->qualifier);
    std::memcpy(bytes.data() + size, &matte, sizeof matte);
    size += sizeof matte;
  }
  static constexpr float NONE[] = {0.0f};
  // A one-float buffer keeps the grade and scan slots bound when the form has neither.
  const auto none = params_buffer(c, NONE);
  const auto [dst, win] = backdrop_binding(run, backdrop);
  Texture out = run.textures->frame_texture(Format::Rgba32Float);
  const std::vector<Binding> bindings = {
      read(*dst),
      read(mask ? *mask : ph.second),
      read(flags & COVER_BASE_ALPHA ? *clip.base_image : ph.first),
      read(flags & COVER_BASE_MASK ? *clip.base_mask : ph.second),
      write(out),
      buffer(params_buffer_bytes(c, std::span(bytes).first(size))),
      buffer(form->table_buffer),
      buffer(form->grade ? form->grade : none),
      buffer(form->scan ? form->scan : none),
      buffer(win)};
  dispatch(run, "cmp_adjust", bindings);
  // Absent covers go to film_pass as null pointers, not as the placeholders bound above.
  if (film)
    out = film_pass(run, *form, std::move(out),
                    {dst, win, mask, flags & COVER_BASE_ALPHA ? clip.base_image : nullptr,
                     flags & COVER_BASE_MASK ? clip.base_mask : nullptr, flags,
                     std::uint8_t(l.blend), l.opacity});
  // Giving the texture back any earlier could let it be handed out again as an output while these
  // passes still read it.
  if (backdrop.owned) run.textures->give_back(std::move(*backdrop.owned));
  return Backdrop::of(std::move(out));
}

}  // namespace gpu::composite
