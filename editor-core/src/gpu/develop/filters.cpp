/*
 * Records the GPU passes for box means, Gaussian blurs and guided filters, and the texture and
 * clarity step that combines them. texture_clarity takes the current image through
 * texture_clarity_step, which makes a plane of stops, blurs it for texture, fits a guided model
 * for clarity and merges them in one last pass. The radius decides the kernels: the guided means
 * use short direct sums up to 8, running sums from 9 to 384 and the four-channel path above that.
 * Scratch textures come from the shared BatchTextures and go back after the last pass that uses
 * them is recorded. A Texture passed by value is consumed and may be overwritten and returned as
 * the result, while one passed by reference stays the caller's.
 */
#include "gpu/develop/filters.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

// The plane filters' header; a bare "filters.hpp" would find this directory's own.
#include "filters/mod.hpp"
#include "gpu/develop/light_params.hpp"

namespace gpu {

namespace {

// Rounds up, so a partly filled last group is still dispatched: 257 pixels at 256 per group give 2
// groups, 256 give 1, and 0 gives 0.
std::uint32_t groups(std::uint64_t n, std::uint64_t per) {
  return static_cast<std::uint32_t>((n + per - 1) / per);
}

template <params::Block T>
Binding prm(Batch& batch, const T& block) {
  return buffer(params_buffer(*batch.context, block));
}

float f(std::uint64_t v) {
  return static_cast<float>(v);
}

// A 16 x 16 kernel over the texture's size.
void run_tiles(Batch& batch, std::string_view kernel, std::span<const Binding> bindings,
               const Texture& over) {
  run(batch, kernel, bindings, groups(over.width, 16), groups(over.height, 16));
}

}  // namespace

// A running-sum kernel ("lib_scan4") of radius r along rows or columns. A CPU device runs each
// subgroup as one vector of consecutive invocations, so its workgroups are whole subgroups:
// fixing that compiles out the test of it and the doubling scan behind it, and fixing the run
// length the radius needs drops the loads of longer runs; such a device would run both masked
// for every line. `guide` is gs_scan_h's (0: the source's first channel).
void run_scan(Batch& batch, std::string_view kernel, std::span<const Binding> bindings,
              const Texture& src, bool rows, std::uint32_t r, std::int32_t guide) {
  const bool whole = batch.context->device->info().device_type == hal::DeviceType::Cpu;
  // The number of 256-pixel blocks a window can touch, from 1 to 4: radius 128 gives 512 / 256 =
  // 2, radius 129 gives 514 and so 3, and radius 384 reaches the cap of 1024, which is 4. Larger
  // radii would stay at 4, so callers must send them to another path.
  const auto run_length = static_cast<std::int32_t>((std::min(256u + 2u * r, 1024u) + 255u) / 256u);
  const std::array<std::int32_t, 3> fixed = {whole ? 1 : 0, guide, run_length};
  // The constants are passed as a prefix of the array, so their order matters. A non-zero guide
  // needs two values, the first being the 0 for "not whole subgroups"; the run length goes along
  // on a CPU device alone.
  const std::size_t n = whole ? 3 : guide != 0 ? 2 : 0;
  const auto [along, lines] =
      rows ? std::pair{src.width, src.height} : std::pair{src.height, src.width};
  // One workgroup covers 256 pixels of a single line, so the second count is the number of lines,
  // not a number of groups of them. For columns the two sizes are swapped above. Nothing but the
  // size of src is read in this function; the textures used are those in the bindings.
  run(batch, kernel, bindings, groups(along, 256), static_cast<std::uint32_t>(lines),
      std::span<const std::int32_t>(fixed.data(), n));
}

// The number of neighbouring outputs one invocation of a segmented box pass produces. It grows
// with the radius, since neighbouring windows then share more of their samples.
std::uint32_t segment_of(std::uint32_t r) {
  if (r < 7) return 1;
  if (r < 25) return 4;
  if (r < 65) return 8;
  return 16;
}

bool uses_scan(std::string_view kernel, std::uint32_t r, bool cumulative) {
  // The shrinking one-channel means have no cumulative twin, whatever the flag says.
  const bool has_twin =
      kernel == "box_ext_h" || kernel == "box_ext_v" || kernel == "box4_h" || kernel == "box4_v";
  // The limit of 384 matches the cap in run_scan, where 256 + 2 * 384 is exactly 1024.
  return has_twin && cumulative && r < 385;
}

// The kernel name also sets the direction: a name ending in "_h" runs along rows, any other along
// columns. Source and destination are bound together in one pass, so they must be different
// textures.
void box_pass(Batch& batch, BatchTextures& lists, std::string_view kernel, const Texture& src,
              const Texture& dst, std::uint32_t r, bool cumulative) {
  (void)lists;
  const std::uint64_t w = src.width, h = src.height;
  const bool rows = kernel.ends_with("_h");
  if (uses_scan(kernel, r, cumulative)) {
    // The last branch stands for box4_v without testing it, which holds because uses_scan accepts
    // just these four names. A name added there needs its own branch here too.
    std::string_view scan = kernel == "box_ext_h"   ? "scan_ext_h"
                            : kernel == "box_ext_v" ? "scan_ext_v"
                            : kernel == "box4_h"    ? "scan4_h"
                                                    : "scan4_v";
    const Binding b[] = {read(src), write(dst), prm(batch, ScanPrm{f(w), f(h), f(r)})};
    run_scan(batch, scan, b, src, rows, r);
    return;
  }
  const std::uint32_t seg = segment_of(r);
  const Binding b[] = {read(src), write(dst), prm(batch, BoxPrm{f(w), f(h), f(r), f(seg)})};
  // The segment length shortens the dispatch along the blur direction. With a width of 4000 and
  // radius 30 the segment is 8, so 500 invocations per row fit into 8 groups of 64.
  if (rows)
    run(batch, kernel, b, groups(groups(w, seg), 64), static_cast<std::uint32_t>(h));
  else
    run(batch, kernel, b, groups(w, 64), groups(h, seg));
}

// Outputs per invocation of the square means' passes (lib_box2d's B2_RUN).
constexpr std::uint64_t BOX_RUN = 8;

// The first half of a square mean. Its workgroup covers 128 pixels along the row and 16 rows: a
// width of 4000 makes 500 runs of 8, hence 32 groups.
void box_rows(Batch& batch, std::string_view kernel, const Texture& src, const Texture& dst,
              std::uint32_t r, bool of_guide, bool fixed_radius) {
  const std::uint64_t w = src.width, h = src.height;
  const Binding b[] = {read(src), write(dst), prm(batch, ScanPrm{f(w), f(h), f(r)})};
  auto fixed = box_radius_fixed(r);
  // The 1 marks the row pass; box_radius_fixed leaves 0 there, so its result can go unchanged to
  // the column pass of the same kernel.
  fixed[0] = 1;
  fixed[1] = of_guide ? 1 : 0;
  // Passes as many constants as the case needs. Fixing the radius takes all three, box2_2d also
  // needs the guide flag, and other kernels get the row flag alone.
  const std::size_t n = fixed_radius ? fixed.size() : kernel == "box2_2d" ? 2 : 1;
  run(batch, kernel, b, groups(groups(w, BOX_RUN), 16), groups(h, 16),
      std::span<const std::int32_t>(fixed.data(), n));
}

std::array<std::int32_t, 3> box_radius_fixed(std::uint32_t r) {
  // The clamp at 8 is the largest radius for which the means here choose the square kernels.
  return {0, 0, static_cast<std::int32_t>(std::min<std::uint32_t>(r, 8))};
}

// The second half of a square mean, with the group shape of box_rows turned round: 16 columns by
// 128 rows. Callers bind the row sums as the source.
void box_columns(Batch& batch, std::string_view kernel, std::span<const Binding> bindings,
                 std::uint64_t w, std::uint64_t h, std::span<const std::int32_t> fixed) {
  run(batch, kernel, bindings, groups(w, 16), groups(groups(h, BOX_RUN), 16), fixed);
}

// Returns the same texture it was given, now holding the means, so src must be writable as
// Rgba32Float. It takes any radius: up to 8 by square passes, to 384 by running sums, and beyond
// that by segmented sums.
Texture box_mean4(Batch& batch, BatchTextures& lists, Texture src, std::uint32_t r) {
  if (r <= 8) {
    // The row sums, then the column pass writes the means over the consumed source.
    Texture rows = lists.frame_texture(Format::Rgba32Float);
    box_rows(batch, "box4_2d", src, rows, r);
    const Binding b[] = {read(rows), write(src),
                         prm(batch, ScanPrm{f(src.width), f(src.height), f(r)})};
    box_columns(batch, "box4_2d", b, src.width, src.height);
    lists.give_back(std::move(rows));
    return src;
  }
  Texture tmp = lists.frame_texture(Format::Rgba32Float);
  box_pass(batch, lists, "box4_h", src, tmp, r, r < 385);
  box_pass(batch, lists, "box4_v", tmp, src, r, r < 385);
  lists.give_back(std::move(tmp));
  return src;
}

// Averages a pair of values per pixel. The radius must not exceed 384, because the scan path has
// no fallback; guided_self sends larger ones to guided_wide before they get here.
Texture box_mean2(Batch& batch, BatchTextures& lists, Texture src, std::uint32_t r) {
  // The size and the parameters are taken before src can be moved from, as the column pass below
  // still needs them.
  const std::uint64_t w = src.width, h = src.height;
  const Binding p = prm(batch, ScanPrm{f(w), f(h), f(r)});
  Texture tmp = lists.frame_texture(Format::Rg32Float);
  if (r >= 9) {
    const Binding rows[] = {read(src), write(tmp), p};
    run_scan(batch, "scan2_h", rows, src, true, r);
    // The second scan writes back into src, so on this path src must already have the pair format,
    // as it does for the callers here.
    const Binding cols[] = {read(tmp), write(src), p};
    run_scan(batch, "scan2_v", cols, src, false, r);
    lists.give_back(std::move(tmp));
    return src;
  }
  box_rows(batch, "box2_2d", src, tmp, r);
  // The means go over the consumed source when it has the pair format.
  Texture dst;
  if (src.format == Format::Rg32Float) {
    dst = std::move(src);
  } else {
    dst = lists.frame_texture(Format::Rg32Float);
    lists.give_back(std::move(src));
  }
  const Binding b[] = {read(tmp), write(dst), p};
  box_columns(batch, "box2_2d", b, w, h);
  lists.give_back(std::move(tmp));
  return dst;
}

namespace {

// (a, b, 0, 0) of the guide (and input) means, averaged once more: the large-radius path.
Texture guided_wide(Batch& batch, BatchTextures& lists, const Texture& guide, const Texture& input,
                    std::uint32_t r, float eps) {
  // Guide and input may be the same texture, which is how guided_self uses this path. The passes
  // run in a fixed order: products, their means, the coefficients from those means, then the means
  // of the coefficients.
  Texture p = lists.frame_texture(Format::Rgba32Float);
  const Binding prep[] = {read(guide), read(input), write(p)};
  run_tiles(batch, "guided_prep", prep, p);
  Texture m = box_mean4(batch, lists, std::move(p), r);
  Texture q = lists.frame_texture(Format::Rgba32Float);
  const Binding ab[] = {read(m), write(q), prm(batch, EpsPrm{eps})};
  run_tiles(batch, "guided_ab", ab, q);
  lists.give_back(std::move(m));
  return box_mean4(batch, lists, std::move(q), r);
}

}  // namespace

// Returns the averaged coefficients, not a filtered image; guided or the presence pass applies
// them to the guide. The texture is Rg32Float up to radius 384 and Rgba32Float above, so readers
// should rely on the first two channels alone. The caller owns it and gives it back.
Texture guided_self(Batch& batch, BatchTextures& lists, const Texture& guide, std::uint32_t r,
                    float eps) {
  const std::uint64_t w = guide.width, h = guide.height;
  if (r > 384) return guided_wide(batch, lists, guide, guide, r, eps);
  const Binding p = prm(batch, GuidedSelfPrm{f(w), f(h), f(r), eps});
  if (r <= 8) {
    Texture rows = lists.frame_texture(Format::Rg32Float);
    box_rows(batch, "box2_2d", guide, rows, r, true);
    Texture t = lists.frame_texture(Format::Rg32Float);
    const Binding b[] = {read(rows), write(t), p};
    box_columns(batch, "gs_box2d", b, w, h);
    lists.give_back(std::move(rows));
    return box_mean2(batch, lists, std::move(t), r);
  }
  Texture first = lists.frame_texture(Format::Rg32Float);
  Texture second = lists.frame_texture(Format::Rg32Float);
  const Binding rows[] = {read(guide), write(first), p};
  run_scan(batch, "gs_scan_h", rows, guide, true, r);
  const Binding cols[] = {read(first), write(second), p};
  // The guide is passed here for its size alone; the pass itself reads the row result in first.
  run_scan(batch, "gs_scan_v", cols, guide, false, r);
  lists.give_back(std::move(first));
  return box_mean2(batch, lists, std::move(second), r);
}

// Callers ask this before guided_self_level, which always takes the scan path and has no version
// for smaller or larger radii. The bounds are those of the middle path in guided_self.
bool guided_self_level_takes(std::uint32_t r) {
  return r >= 9 && r <= 384;
}

Texture guided_self_level(Batch& batch, BatchTextures& lists, const Texture& image,
                          std::int32_t level, std::uint32_t r, float eps) {
  const std::uint64_t w = image.width, h = image.height;
  const Binding p = prm(batch, GuidedSelfPrm{f(w), f(h), f(r), eps});
  Texture first = lists.frame_texture(Format::Rg32Float);
  Texture second = lists.frame_texture(Format::Rg32Float);
  const Binding rows[] = {read(image), write(first), p};
  // The level goes in as the scan's guide constant, which selects what the row pass reads from
  // image. The column pass works on the row result and needs no level.
  run_scan(batch, "gs_scan_h", rows, image, true, r, level);
  const Binding cols[] = {read(first), write(second), p};
  run_scan(batch, "gs_scan_v", cols, image, false, r);
  lists.give_back(std::move(first));
  return box_mean2(batch, lists, std::move(second), r);
}

// A null input means the guide is filtered by itself, which needs two channels instead of four up
// to radius 384. The result is a new plane of the guide's size that the caller owns.
Texture guided(Batch& batch, BatchTextures& lists, const Texture& guide, const Texture* input,
               std::uint32_t r, float eps) {
  Texture model = input ? guided_wide(batch, lists, guide, *input, r, eps)
                        : guided_self(batch, lists, guide, r, eps);
  Texture out = lists.plane(guide.width, guide.height);
  const Binding b[] = {read(model), read(guide), write(out)};
  run_tiles(batch, "guided_out", b, out);
  lists.give_back(std::move(model));
  return out;
}

namespace develop {

std::array<std::uint32_t, 3> box_radii(float sigma) {
  // The GPU passes take any radius up to what a 32-bit size holds.
  const auto r = ::filters::box_radii(sigma, std::numeric_limits<std::uint32_t>::max());
  return {static_cast<std::uint32_t>(r[0]), static_cast<std::uint32_t>(r[1]),
          static_cast<std::uint32_t>(r[2])};
}

// The weights are divided by their sum so that they add up to one and a flat area keeps its
// brightness.
std::vector<float> gaussian_weights(float sigma) {
  std::vector<float> k = ::filters::gaussian_kernel(sigma);
  float sum = 0.0f;
  for (float v : k) sum += v;
  for (float& v : k) v /= sum;
  return k;
}

Texture gaussian(float sigma, Batch& batch, BatchTextures& lists, const Texture& src) {
  const std::uint64_t w = src.width, h = src.height;
  // Written as a negation so that a NaN sigma also ends up here. The image is copied rather than
  // returned, so the caller always gets a texture of its own to give back.
  if (!(sigma >= 0.2f)) {
    Texture dst = lists.plane(w, h);
    batch.encoder.copy_texture_to_texture(src.handle(), dst.handle(), w, h);
    return dst;
  }
  if (sigma <= 3.0f) {
    const auto k = gaussian_weights(sigma);
    // The kernel has an odd length with its centre in the middle, so integer division gives the
    // reach: 11 weights reach 5 pixels to each side.
    const auto radius = static_cast<std::uint32_t>(k.size() / 2);
    // Two plain passes: on a CPU device they cost half of a one-pass form with its barrier.
    Texture rows = lists.plane(w, h);
    Texture dst = lists.plane(w, h);
    const Binding p = prm(batch, ScanPrm{f(w), f(h), f(radius)});
    const Binding weights = buffer(params_buffer(*batch.context, std::span<const float>(k)));
    const Binding hb[] = {read(src), write(rows), p, weights};
    run(batch, "conv_h", hb, groups(groups(w, 4), 16), groups(h, 16));
    const Binding vb[] = {read(rows), write(dst), p, weights};
    run(batch, "conv_v", vb, groups(w, 16), groups(groups(h, 4), 16));
    lists.give_back(std::move(rows));
    return dst;
  }
  const auto radii = box_radii(sigma);
  // Three row passes and then three column passes, each reading the result before it. cur starts
  // at the caller's image and afterwards points to last, which outlives the loops.
  const Texture* cur = &src;
  Texture last;
  for (const std::string_view kernel : {"box_ext_h", "box_ext_v"}) {
    for (const std::uint32_t r : radii) {
      Texture out = lists.plane(w, h);
      // Radii below 7 use the plain pass with one output per invocation, and those above 384 the
      // segmented pass.
      box_pass(batch, lists, kernel, *cur, out, r, r >= 7 && r <= 384);
      // The previous result goes back only after the pass reading it is recorded; sooner, the pool
      // could hand it out again as that pass's output. The caller's src is never given back.
      if (cur != &src) lists.give_back(std::move(last));
      last = std::move(out);
      cur = &last;
    }
  }
  return last;
}

PresencePrm presence_params(float texture, float clarity, bool masks, bool texture_on,
                            bool clarity_on) {
  PresencePrm p;
  // Positive and negative settings have different strengths: texture 50 gives 0.5 * 1.2 = 0.6,
  // while -50 gives -0.45. For clarity the same settings give 0.4 and -0.35.
  p.kt = texture == 0.0f ? 0.0f : texture / 100.0f * (texture > 0.0f ? 1.2f : 0.9f);
  p.finest = texture < 0.0f ? 1.0f : 0.0f;
  p.kc = clarity == 0.0f ? 0.0f : clarity / 100.0f * (clarity > 0.0f ? 0.8f : 0.7f);
  p.masks = masks ? 1.0f : 0.0f;
  p.texture_amount = texture;
  p.clarity_amount = clarity;
  p.texture_on = texture_on ? 1.0f : 0.0f;
  p.clarity_on = clarity_on ? 1.0f : 0.0f;
  return p;
}

std::optional<Texture> texture_clarity_step(Batch& batch, BatchTextures& lists, float scale,
                                            const Texture& light, float texture, float clarity,
                                            const Texture* masks) {
  // Masks tell only that some mask uses texture or clarity; a mask control that is 0 leaves the
  // photo's own factor, so turning both on for masks changes no pixel.
  const bool texture_on = texture != 0.0f || masks;
  const bool clarity_on = clarity != 0.0f || masks;
  // With no setting and no mask in use, nothing is allocated or recorded, and the empty result
  // tells the caller to keep its image.
  if (!texture_on && !clarity_on) return std::nullopt;
  const std::uint64_t w = light.width, h = light.height;

  Texture stops = lists.plane(w, h);
  {
    const Binding b[] = {read(light), write(stops),
                         prm(batch, StopsPrm{std::exp2(-16.0f), STOPS_ORIGIN})};
    run_tiles(batch, "max_stops", b, stops);
  }
  std::optional<Texture> fine, coarse, model;
  if (texture_on) {
    // The floors matter for small previews. At scale 1 the deviations are 0.8 and 5, but at 0.1
    // they would be 0.08 and 0.5 and become 0.3 and 0.6. This keeps the fine blur above the 0.2
    // below which gaussian merely copies, and the two blurs apart.
    fine = gaussian(std::max(0.8f * scale, 0.3f), batch, lists, stops);
    coarse = gaussian(std::max(5.0f * scale, 0.6f), batch, lists, stops);
  }
  if (clarity_on) {
    // The radius follows the whole image, so a band or a reduced frame sees the same base.
    const auto whole = static_cast<float>(std::max(lists.whole_width, lists.whole_height));
    // A photo 6000 pixels on its long side gets radius 72, also when one band of it is developed.
    // The lower bound of 1 keeps tiny images from a radius of 0.
    const auto r = static_cast<std::uint32_t>(std::max(1.0f, std::round(0.012f * whole)));
    model = guided_self(batch, lists, stops, r, 0.2f);
  }
  const PresencePrm p = presence_params(texture, clarity, masks != nullptr, texture_on, clarity_on);
  Texture dst = lists.frame_texture(Format::Rgba32Float);
  const Texture& area = masks ? *masks : batch.context->placeholders().first;
  // All slots of the kernel have to be bound, so stops stands in for a blur or model that was not
  // made, and a placeholder for absent masks. The on and masks flags in the parameters tell the
  // kernel which inputs are real.
  const Binding b[] = {read(light),
                       read(stops),
                       read(fine ? *fine : stops),
                       read(coarse ? *coarse : stops),
                       read(model ? *model : stops),
                       write(dst),
                       prm(batch, p),
                       read(area)};
  run_tiles(batch, "presence", b, dst);
  lists.give_back(std::move(stops));
  for (auto* t : {&fine, &coarse, &model})
    if (*t) lists.give_back(std::move(**t));
  return dst;
}

StageImage texture_clarity(Chain& chain, const Texture& current) {
  // Masks count only when the chain says they use these controls and the mask texture exists;
  // otherwise the photo's own settings decide alone.
  const Texture* masks = chain.detail_masks && chain.p3 ? &*chain.p3 : nullptr;
  auto out = texture_clarity_step(chain.batch, chain.textures, chain.scale, current,
                                  chain.develop.texture, chain.develop.clarity, masks);
  if (!out) return Unchanged{};
  // Ownership of the new texture moves to the chain, while current is only read and stays where it
  // was.
  return Own{std::move(*out)};
}

}  // namespace develop

}  // namespace gpu
