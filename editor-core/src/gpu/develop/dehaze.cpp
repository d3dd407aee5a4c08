/*
 * Applies a haze model or a black-and-white model to a develop image on the GPU, and keeps recent
 * haze frames for reuse. dehaze_image and bw_image do the work: each checks that the model belongs
 * to the batch's context, takes a destination from the batch's texture lists and runs one kernel.
 * The consuming wrappers and the chain steps differ only in who keeps the source image and how
 * "nothing to do" is reported. The haze cache is one process-wide list, which must be touched only
 * with its mutex held.
 */
#include "gpu/develop/dehaze.hpp"
#include "gpu/develop/bw_model.hpp"
#include "gpu/develop/framemap.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>
#include <utility>

namespace gpu::develop {

namespace {

float f(std::uint64_t v) {
  return static_cast<float>(v);
}

template <params::Block T>
Binding prm(Batch& batch, const T& block) {
  return buffer(params_buffer(*batch.context, block));
}

// Rounded half away from zero, a negative value counting as 0.
std::uint64_t rounded(float v) {
  // The comparison is also false for a NaN, so the cast gets neither that nor a negative value,
  // both undefined for an unsigned target.
  return v > 0.0f ? static_cast<std::uint64_t>(std::round(v)) : 0;
}

struct Entry {
  std::uint64_t key;
  std::shared_ptr<const HazeFrame> frame;
};

std::mutex& cache_mutex() {
  static std::mutex m;
  return m;
}

std::vector<Entry>& cache() {
  static std::vector<Entry> list;
  return list;
}

}  // namespace

// A reduced size of 1536 x 1024 gives k = 0.667 and so 1024 x 683. The floor of 1 keeps a very
// narrow or empty frame from yielding a zero dimension.
Size model_size(std::uint64_t w, std::uint64_t h) {
  const ReducedSize fr = reduced_size(w, h);
  const float k = std::min(1024.0f / f(std::max(fr.width, fr.height)), 1.0f);
  return {std::max<std::uint64_t>(rounded(f(fr.width) * k), 1),
          std::max<std::uint64_t>(rounded(f(fr.height) * k), 1)};
}

std::optional<std::vector<Texture>> upload_haze_planes(GpuContext& context,
                                                       const haze::Model& model) {
  std::vector<Texture> out;
  for (const haze::PlaneView& p : model.planes()) {
    Texture t = new_texture(*context.device, p.width, p.height, Format::Rgba32Float);
    // Returning here also releases the planes already made, so a caller never sees a partial set.
    if (!t.handle()) return std::nullopt;
    // A texel is four 32-bit floats, hence 16 bytes, and the rows are packed without padding. The
    // plane must hold at least width * height texels.
    context.device->write_texture(t.handle(), 0, 0, p.width, p.height,
                                  std::as_bytes(p.texels.first(p.width * p.height)), p.width * 16);
    out.push_back(std::move(t));
  }
  return out;
}

std::shared_ptr<const HazeFrame> cached_haze_frame(std::uint64_t key, const ContextRef& context) {
  const std::lock_guard lk(cache_mutex());
  // The frame is dereferenced here, so a null one must never be cached. The returned pointer is a
  // copy and outlives eviction. A hit does not move the entry forward: the order is that of
  // insertion.
  for (const Entry& e : cache())
    if (e.key == key && e.frame->context == context) return e.frame;
  return nullptr;
}

void cache_haze_frame(std::uint64_t key, std::shared_ptr<const HazeFrame> frame) {
  std::vector<Entry> cut;  // released outside the lock
  {
    const std::lock_guard lk(cache_mutex());
    auto& list = cache();
    // Trimming to two before inserting keeps the limit at three: D added to C, B, A drops A and
    // leaves D, C, B. Equal keys are not merged, but the newest is found first.
    if (list.size() > 2) {
      cut.assign(std::make_move_iterator(list.begin() + 2), std::make_move_iterator(list.end()));
      list.resize(2);
    }
    list.insert(list.begin(), Entry{key, std::move(frame)});
  }
}

void clear_haze_frames() {
  // Declared before the lock, so it is destroyed after the unlock and the frames are released
  // outside the mutex.
  std::vector<Entry> gone;
  const std::lock_guard lk(cache_mutex());
  gone.swap(cache());
}

DehazeForm dehaze_form(float amount, bool masks, Size model, std::uint64_t whole_w,
                       std::uint64_t whole_h) {
  constexpr std::int32_t BLOCK = 4, MOST_SPAN = 4;
  DehazeForm form;
  if (!masks) form.sign = amount > 0.0f ? 1 : amount < 0.0f ? -1 : 0;
  // The sign already holds here; only the division by the whole size is avoided, leaving one pixel
  // per invocation.
  if (whole_w == 0 || whole_h == 0) return form;
  // Along a block the pixels' places in the model move by (BLOCK - 1) r, so the first samples of
  // their pairs lie at most ceil((BLOCK - 1) r) apart, and the block reads one sample beyond the
  // last pair's first. The margin covers the float rounding of the places.
  const double r = static_cast<double>(model.width) / static_cast<double>(whole_w);
  // A 1024-wide model of a 6000-wide image has r = 0.171, so ceil(0.522) + 2 = 3 samples. At r = 1
  // it would be 6, beyond the limit, and both block and rows stay at 1.
  const auto span =
      static_cast<std::int32_t>(std::ceil(static_cast<double>(BLOCK - 1) * r + 0.01)) + 2;
  if (span > MOST_SPAN) return form;
  form.block = BLOCK;
  form.span_x = span;
  // Two rows' pairs start at most one sample apart: three rows of samples.
  const double ry = static_cast<double>(model.height) / static_cast<double>(whole_h);
  if (std::ceil(ry + 0.01) <= 1.0) form.rows = 2;
  return form;
}

std::optional<Texture> dehaze_image(float amount, Batch& batch, BatchTextures& lists,
                                    const Texture& src, const HazeFrame& model,
                                    const Texture* masks, std::optional<DehazeForm> form) {
  // Foreign textures are never bound: a replaced context makes the step a no-op.
  if (model.context != batch.context || model.planes.size() != 5) return std::nullopt;
  if (amount == 0.0f && masks == nullptr) return std::nullopt;
  const DehazePrm p{f(lists.left),         f(lists.top), f(lists.whole_width),
                    f(lists.whole_height), amount,       masks ? 1.0f : 0.0f};
  // The binding needs a texture even without masks; the zero flag in p marks it as unused.
  const Texture& local = masks ? *masks : batch.context->placeholders().first;
  Texture dst = lists.frame_texture(Format::Rgba32Float);
  // The order is the kernel's binding order: the first plane sits at 1, the other four at 5 to 8.
  const Binding b[] = {read(src),
                       read(model.planes[0]),
                       write(dst),
                       prm(batch, p),
                       read(local),
                       read(model.planes[1]),
                       read(model.planes[2]),
                       read(model.planes[3]),
                       read(model.planes[4])};
  // From here on f is the form and hides the conversion helper of that name, so p has to be built
  // above.
  const DehazeForm f = form.value_or(dehaze_form(amount, masks != nullptr,
                                                 {model.planes[0].width, model.planes[0].height},
                                                 lists.whole_width, lists.whole_height));
  const std::array<std::int32_t, 4> fixed = {f.sign, f.block, f.span_x, f.rows};
  const auto block = static_cast<std::uint64_t>(f.block), rows = static_cast<std::uint64_t>(f.rows);
  // Invocations are rounded up so the right and bottom edges are covered: a width of 1001 in
  // blocks of 4 takes 251.
  run(batch, "dehaze", b, groups16((dst.width + block - 1) / block),
      groups16((dst.height + rows - 1) / rows), fixed);
  return dst;
}

std::optional<Texture> bw_image(Batch& batch, BatchTextures& lists, const Texture& src,
                                const bw::BwModel& model) {
  if (!model.made_on(batch.context)) return std::nullopt;
  const BwPrm p{f(lists.left), f(lists.top), f(lists.whole_width), f(lists.whole_height)};
  Texture dst = lists.frame_texture(Format::Rgba32Float);
  const Binding b[] = {read(src), read(model.texture), write(dst), prm(batch, p)};
  run(batch, "bw", b, groups16(dst.width), groups16(dst.height));
  return dst;
}

Texture dehaze(float amount, Batch& batch, BatchTextures& lists, Texture src,
               const HazeFrame& model, const Texture* masks) {
  auto out = dehaze_image(amount, batch, lists, src, model, masks);
  if (!out) return src;
  // The source goes back for reuse only after the kernel reading it has been run into the batch;
  // on the early return it stays with the caller.
  lists.give_back(std::move(src));
  return std::move(*out);
}

Texture bw(Batch& batch, BatchTextures& lists, Texture src, const bw::BwModel& model) {
  auto out = bw_image(batch, lists, src, model);
  if (!out) return src;
  lists.give_back(std::move(src));
  return std::move(*out);
}

StageImage dehaze_step(Chain& chain, const Texture& current, const HazeFrame& model) {
  // The pointer borrows the chain's plane, so p4 must stay in place during the call.
  const Texture* masks = chain.p4 ? &*chain.p4 : nullptr;
  auto out = dehaze_image(chain.develop.dehaze, chain.batch, chain.textures, current, model, masks);
  if (!out) return Unchanged{};
  return Own{std::move(*out)};
}

StageImage bw_step(Chain& chain, const Texture& current, const bw::BwModel& model) {
  auto out = bw_image(chain.batch, chain.textures, current, model);
  if (!out) return Unchanged{};
  return Own{std::move(*out)};
}

}  // namespace gpu::develop
