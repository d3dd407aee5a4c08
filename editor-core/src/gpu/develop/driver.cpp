#include "gpu/develop/driver.hpp"

#include "gpu/develop/framemap.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <variant>

#include "gpu/develop/capture_stage.hpp"
#include "gpu/develop/filters.hpp"
#include "gpu/develop/lens.hpp"
#include "gpu/develop/masks.hpp"
#include "gpu/develop/texel_rows.hpp"
#include "gpu/develop/writers.hpp"
#include "gpu/host_texels.hpp"
#include "gpu/native/mod.hpp"
#include "gpu/reserve.hpp"
#include "gpu/transfer.hpp"
#include "hash.hpp"
#include "job.hpp"

namespace gpu::develop {

// [SECTION] recent outputs

std::mutex& recent_outputs_mutex() {
  static std::mutex m;
  return m;
}

std::vector<std::pair<ContextRef, std::shared_ptr<Texture>>>& recent_outputs() {
  static std::vector<std::pair<ContextRef, std::shared_ptr<Texture>>> list;
  return list;
}

void keep_output(ContextRef context, std::shared_ptr<Texture> texture) {
  std::vector<std::pair<ContextRef, std::shared_ptr<Texture>>> dropped;
  {
    const std::lock_guard lk(recent_outputs_mutex());
    auto& list = recent_outputs();
    list.emplace_back(std::move(context), std::move(texture));
    while (list.size() > RECENT_OUTPUT_COUNT) {
      dropped.push_back(std::move(list.front()));
      list.erase(list.begin());
    }
  }
  // The shares are released outside the lock.
}

void reclaim_outputs(BatchTextures& textures) {
  std::vector<std::shared_ptr<Texture>> taken;
  {
    const std::lock_guard lk(recent_outputs_mutex());
    auto& list = recent_outputs();
    std::erase_if(list, [&](auto& e) {
      const auto& t = e.second;
      if (e.first != textures.context || !t || t.use_count() != 1 ||
          t->width != textures.frame_width || t->height != textures.frame_height)
        return false;
      taken.push_back(std::move(e.second));
      return true;
    });
  }
  for (auto& t : taken) textures.give_back(std::move(*t));
}

void trim_caches() {
  std::vector<std::pair<ContextRef, std::shared_ptr<Texture>>> outputs;
  std::optional<PreFinish> pre;
  {
    const std::lock_guard lk(recent_outputs_mutex());
    outputs.swap(recent_outputs());
  }
  {
    const std::lock_guard lk(pre_finish_mutex());
    pre.swap(pre_finish());
  }
  // The shares are released here, outside both locks.
}

// [SECTION] bands

std::uint64_t capture_margin(const RawAnalysis& analysis, const ::develop::Develop& develop,
                             float scale) {
  // The margin must cover the blur the capture stage really runs, so it asks the stage for it.
  const auto sigmas = capture_sigmas(develop, analysis.blur, scale);
  if (!sigmas) return 0;
  const float m = std::max(sigmas->first, sigmas->second);
  return static_cast<std::uint64_t>(std::ceil(m * 4.0f * 4.472136f)) + 17;
}

namespace {
// Rounds half away from zero, saturating at 0 and at the largest count.
std::uint64_t round_count(double v) {
  if (!(v > 0.0)) return 0;
  const double r = std::round(v);
  return r >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(r);
}
}  // namespace

std::uint64_t blur_reach(float sigma) {
  if (!(sigma >= 0.2f)) return 0;
  if (sigma <= 3.0f) return static_cast<std::uint64_t>(std::ceil(3.0 * sigma));
  std::uint64_t reach = 0;
  for (const std::uint32_t r : box_radii(sigma)) reach += r;
  return reach;
}

std::uint64_t band_overlap(const ::develop::Develop& d, std::uint64_t width, std::uint64_t height,
                           std::uint64_t base, float scale) {
  if (d.scan) return base + 2;
  const double s = scale;
  const double side = static_cast<double>(std::max(width, height));
  std::uint64_t n = 0;
  const float c = d.noise_color;
  if (c > 0.0f) {
    const double e = std::max(static_cast<double>(c) - 0.5, 0.0);
    n += 2 * std::max<std::uint64_t>(round_count((e * e * 120.0 + 10.0 * c + 2.0) * s), 1) + 1;
  }
  if (d.noise_luma > 0.0f) {
    const double levels = std::round(std::log2(std::clamp(s, 0.001, 1.0)) + 3.0);
    const int k = static_cast<int>(std::clamp(levels, 1.0, 3.0));
    n += 10 * ((1u << k) - 1) + 2;
  } else if (c > 0.5f) {
    n += 2;
  }
  if (d.sharpen > 0.0f) {
    n += blur_reach(std::max(d.sharpen_radius * scale, 0.3f));
    if (d.process >= 4 && d.look != ::develop::Look::Monochrome && !d.bw && d.noise_luma > 0.0f)
      n += 2;
  }
  // Masks are counted as using texture and clarity whenever an active one exists: a wider
  // overlap only costs rows, a narrower one would change pixels at band edges.
  const auto active = active_masks(d.masks.list());
  const bool masked = !active.empty();
  std::uint64_t t = 0;
  if (d.texture != 0.0f || masked) t = blur_reach(std::max(5.0f * scale, 0.6f));
  if (d.clarity != 0.0f || masked)
    t = std::max(t, 2 * std::max<std::uint64_t>(round_count(0.012 * side), 1) + 1);
  const std::uint64_t q = 2 * std::max<std::uint64_t>(round_count(0.004 * side), 2);
  std::uint64_t f = 0;
  if (d.defringe.purple.amount > 0.0f || d.defringe.green.amount > 0.0f || d.defringe.view) {
    const std::uint64_t k =
        std::max<std::uint64_t>(round_count(s * std::clamp(d.defringe.reach, 1.0f, 12.0f)), 1);
    f = 6 * k - k / 2 + 1;
  }
  // An auto stroke reads the light's 3 x 3 neighbourhood and is refined along its edges.
  std::uint64_t a = 0;
  if (std::any_of(active.begin(), active.end(),
                  [](const rawmask::Mask* m) { return auto_points(*m) > 0; }))
    a = 2 * std::max<std::uint64_t>(round_count(0.0004 * side), 1) + 2;
  return base + n + t + q + f + a + 5;
}

namespace {
std::uint64_t sub0(std::uint64_t a, std::uint64_t b) {
  return a > b ? a - b : 0;
}
std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) {
  return b == 0 ? 0 : (a + b - 1) / b;
}
}  // namespace

BandPlan band_plan(std::uint64_t w, std::uint64_t h, std::uint64_t ov, std::uint64_t max_side,
                   std::uint64_t single_pass) {
  BandPlan p;
  if (w <= max_side && h <= max_side) {
    const std::uint64_t core = std::max(
        {BAND_CORE_MIN, 4 * ov, sub0(single_pass / std::max<std::uint64_t>(w, 1), 2 * ov)});
    std::uint64_t n = ceil_div(h, core);
    if (n >= 2 && ceil_div(h, n - 1) <= core + core / 10) n -= 1;
    const std::uint64_t rows = ceil_div(h, std::max<std::uint64_t>(n, 1));
    if (rows + 2 * ov < (3 * h) / 4) {
      p.kind = BandPlan::Kind::Bands;
      p.rows = rows;
      return p;
    }
    const std::uint64_t t = std::min(std::max<std::uint64_t>(64, sub0(max_side, 2 * ov + 64)),
                                     std::max({std::uint64_t{256}, 2 * ov, sub0(4096, 2 * ov)}));
    p.kind = BandPlan::Kind::Tiles;
    p.tile_width = std::min(w, t);
    p.tile_height = std::min(h, t);
    return p;
  }
  const std::uint64_t avail = sub0(max_side, 2 * ov + 64);
  if (avail < TILE_SIDE_FLOOR) {
    p.kind = BandPlan::Kind::TooLarge;
    return p;
  }
  p.kind = BandPlan::Kind::Tiles;
  p.tile_width = std::min(avail, TILE_SIDE_CAP);
  p.tile_height =
      std::min(avail, std::max({BAND_CORE_MIN, 4 * ov,
                                sub0(single_pass / std::min(w, p.tile_width + 2 * ov), 2 * ov)}));
  return p;
}

std::vector<std::uint64_t> band_starts(std::uint64_t height, std::uint64_t rows,
                                       std::uint64_t margin) {
  const std::uint64_t step = std::max<std::uint64_t>(rows, 1);
  std::vector<std::uint64_t> remaining;
  for (std::uint64_t s = 0; s < height; s += step) remaining.push_back(s);
  const auto padded = [&](std::uint64_t s) {
    return std::min(height, s + rows + margin) - sub0(s, margin);
  };
  std::vector<std::uint64_t> out;
  while (!remaining.empty()) {
    const std::uint64_t h = padded(remaining.front());
    std::vector<std::uint64_t> rest;
    for (auto s : remaining) (padded(s) == h ? out : rest).push_back(s);
    remaining = std::move(rest);
  }
  return out;
}

void move_textures(BatchTextures& textures, std::vector<Texture> records) {
  for (auto& t : records) {
    const bool frame = t.width == textures.frame_width && t.height == textures.frame_height;
    if (frame || t.format == Format::R32Float) textures.give_back(std::move(t));
  }
}

std::vector<Texture> pool_free_lists(BatchTextures& textures) {
  std::vector<Texture> all;
  for (auto* list : {&textures.planes, &textures.pairs, &textures.images, &textures.others})
    for (auto& t : *list) all.push_back(std::move(t));
  textures.drop_lists();
  return all;
}

// The last band's or tile's records: to the pool, or destroyed when the run keeps nothing. The
// work that used them is done by now (its rows were read back), yet its submissions hold them
// until they retire: they retire here, so that the memory is spare for the next band's first
// texture already.
void end_run(BatchTextures& textures, bool lean) {
  if (!lean) {
    textures.finish();
    return;
  }
  textures.drop_lists();
  if (textures.context && textures.context->device) textures.context->device->poll();
}

// The records a band or tile hands to the next one: all of them, or in a lean run none. Carried
// records would sit beside capture sharpening's packed ones, which are of other sizes, from the
// next band's start: on a camera's 3522 x 2348 photo about 80 MB more at the peak. A lean run
// destroys them instead and its spare scope keeps their memory, which the next band's records,
// packed ones included, take over (hal::SpareScope).
std::vector<Texture> carried_records(BatchTextures& textures, bool lean) {
  if (lean) {
    end_run(textures, true);
    return {};
  }
  return pool_free_lists(textures);
}

// A lean run's spare scope on the current context's device: its bands' textures reuse the
// memory of the bands before instead of faulting in zeroed pages, about a tenth of the
// processor time of a camera photo's full-size develop.
std::unique_ptr<hal::SpareScope> lean_spares(const DriverLimits& limits) {
  if (!limits.lean) return nullptr;
  auto ctx = context();
  if (!ctx || !(*ctx)->device) return nullptr;
  return std::make_unique<hal::SpareScope>(*(*ctx)->device);
}

// Before a band or tile of `pixels` when the run's largest is `most`: its new memory leaves
// room for the largest, so that the first band, one overlap short of the middle ones, makes
// spares they fit instead of a set of its own. A smaller one after them takes those spares and
// hands back what it does not use.
void fit_spares(hal::SpareScope* spares, std::uint64_t most, std::uint64_t pixels) {
  if (spares) spares->headroom(most, pixels);
}

DriverLimits effective_limits(const GpuContext& c, const DriverLimits& asked, std::uint64_t w,
                              std::uint64_t h) {
  const bool defaults = asked.single_pass == SINGLE_PASS_LIMIT && !asked.max_side && !asked.lean;
  if (!defaults || !c.host_memory || w * h <= asked.host_single_pass) return asked;
  DriverLimits out = asked;
  out.single_pass = w * h > asked.host_band ? asked.host_band : HOST_BAND_PIXELS;
  out.lean = true;
  return out;
}

// [SECTION] the driver

namespace {

using Rgba4 = std::array<float, 4>;

// What differs between the layer driver (16-bit layer pixels in the caller's space) and the
// driver of background jobs (floats in sRGB, unclamped).
template <class R>
struct OutputForm;

template <>
struct OutputForm<raster::Rgba16Raster> {
  static constexpr raster::Rgba16 opaque{0, 0, 0, 65535};
  static constexpr raster::Rgba16 clear{0, 0, 0, 0};
  static raster::Rgba16Raster make(std::uint64_t w, std::uint64_t h, const raster::Rgba16& fill) {
    return raster::new_rgba16(w, h, fill);
  }
  static std::expected<std::variant<std::vector<Rgb>, std::vector<raster::Rgba16>>, GpuError>
  read_band(GpuContext& c, const Texture& t, std::uint64_t y0, std::uint64_t y1, std::uint64_t x0,
            std::uint64_t x1, bool as_float) {
    return read_back_rgba16(c, t, y0, y1, x0, x1, as_float);
  }
};

template <>
struct OutputForm<raster::RgbaRaster> {
  static constexpr raster::Rgba opaque{0.0f, 0.0f, 0.0f, 1.0f};
  static constexpr raster::Rgba clear{0.0f, 0.0f, 0.0f, 0.0f};
  static raster::RgbaRaster make(std::uint64_t w, std::uint64_t h, const raster::Rgba& fill) {
    return raster::new_rgba(w, h, fill);
  }
  static std::expected<std::variant<std::vector<Rgb>, std::vector<raster::Rgba>>, GpuError>
  read_band(GpuContext& c, const Texture& t, std::uint64_t y0, std::uint64_t y1, std::uint64_t x0,
            std::uint64_t x1, bool as_float) {
    return read_back_rgba(c, t, y0, y1, x0, x1, as_float);
  }
};

// Rows [y0, y1), columns [x0, x0 + texture width) of the raw image into the texture at row
// `at`, through one reused staging buffer of at most 32 MiB.
void upload_rows(GpuContext& c, const raw::RawImage& raw, const Texture& t, std::uint64_t y0,
                 std::uint64_t y1, std::uint64_t at, std::uint64_t x0 = 0) {
  const std::uint64_t w = t.width;
  const auto direct = transfer::host_texels(c, t);
  if (!direct) return;  // the device is lost; the attempt reports it
  if (std::byte* texels = direct->data) {
    // Staged in place, rows in parallel: the texture's memory is the host's.
    const std::uint64_t pitch = direct->row_pitch;
    job::parallel_for(y1 - y0, [&](std::size_t k) {
      auto* row = reinterpret_cast<Rgba4*>(texels + (at + k) * pitch);
      stage_row(raw, std::span<Rgba4>(row, w), y0 + k, x0);
    });
    return;
  }
  const std::uint64_t r = std::max<std::uint64_t>(1, UPLOAD_CHUNK / (w * 16));
  std::vector<Rgba4> staging(r * w);
  for (std::uint64_t y = y0; y < y1; y += r) {
    const std::uint64_t n = std::min(r, y1 - y);
    const std::span<Rgba4> rows(staging.data(), n * w);
    stage_rows(raw, rows, y, x0, w);
    c.device->write_texture(t.handle(), 0, at + (y - y0), w, n, std::as_bytes(rows), w * 16);
  }
}

// The raw plane as an Rgba32Float texture of its size and the key of its content; `own` when no
// cache holds the texture, so the run may give it back once it is read.
struct Upload {
  std::uint64_t key = 0;
  std::shared_ptr<Texture> texture;
  bool own = false;
};

// Whether the key of this input's upload can come again: float samples without a generation
// get a fresh identity for every upload, so nothing kept under their key is ever found.
bool key_recurs(const RawInput& in) {
  return in.generation != 0 || in.image.kind != 1 || !in.image.repaired.empty();
}

Upload upload(GpuContext& c, const RawInput& in) {
  const auto& raw = in.image;
  const std::uint64_t w = raw.width, h = raw.height;
  if (raw.kind == 1 && raw.repaired.empty()) {
    const auto samples =
        raw.samples_f32.first(std::min<std::size_t>(raw.samples_f32.size(), w * h));
    if (!key_recurs(in)) {
      // Never found again: the upload is the run's own instead of holding the cache's place.
      const std::uint64_t key = transfer::upload_key(new_generation(), samples, w, h);
      auto tex = std::make_shared<Texture>(transfer::upload_texture(c, w, h));
      transfer::upload_rgba(c, *tex, samples);
      return {key, std::move(tex), true};
    }
    auto [key, tex] = upload_cached(c, in.generation, samples, w, h);
    return {key, std::move(tex), false};
  }
  // Keyed by the buffer's generation: an address would match whatever freed memory holds next.
  hash::SipHasher13 hk(0, 0);
  hk.write_u64(in.generation);
  hk.write_u64(raw.content_key());
  const std::uint64_t key = hk.finish();
  const bool cacheable = in.generation != 0 && w * h * 16 <= UPLOAD_CACHE_LIMIT;
  std::shared_ptr<Texture> tex;
  std::vector<Texture> released;
  {
    const std::lock_guard lk(c.uploads_mutex);
    if (in.generation != 0)
      for (const auto& [k, t] : c.uploads)
        if (k == key) return {key, t, false};
    tex = std::make_shared<Texture>(transfer::upload_texture(c, w, h));
    upload_rows(c, raw, *tex, 0, h, 0);
    if (cacheable) {
      released = transfer::cut_uploads(c);
      c.uploads.insert(c.uploads.begin(), {key, tex});
    }
  }
  transfer::keep_uploads(c, std::move(released));
  return {key, tex, !cacheable};
}

Batch make_batch(const ContextRef& ctx, bool poll) {
  Batch b(ctx);
  b.sliced = ctx->shared ? 1 : 0;
  b.budget = BATCH_BUDGET;
  b.poll = poll;
  return b;
}

template <class R>
struct PassResult {
  std::vector<Rgb> rgb;
  std::optional<KeptTexture> kept;
  // The finished output, when it was written straight from a host-mapped texture.
  std::optional<R> layer;
};

std::uint64_t max_side_of(const GpuContext& c, const DriverLimits& limits) {
  return limits.max_side ? *limits.max_side : c.max_texture_side;
}

bool too_large(const GpuContext& c, const DriverLimits& limits, std::uint64_t w, std::uint64_t h) {
  const std::uint64_t side = max_side_of(c, limits);
  return w == 0 || h == 0 || w > side || h > side;
}

template <class R>
std::expected<DevelopResult<R>, GpuError> film_scan_on_cpu(const raw::RawImage& raw,
                                                           const RawAnalysis& analysis,
                                                           const ::develop::Develop& d,
                                                           color::WorkingSpace space) {
  auto times = DevelopTimes::make();
  const std::uint64_t w = raw.width, h = raw.height;
  auto out = OutputForm<R>::make(w, h, OutputForm<R>::opaque);
  const std::uint64_t r = std::max<std::uint64_t>(1, SINGLE_PASS_LIMIT / w);
  for (std::uint64_t y = 0; y < h; y += r) {
    const auto rows = raw.rows_rgb(y, std::min(y + r, h));
    scan_rows(out, rows.span(), y, analysis.white, d.vignette, space);
  }
  times.note("scan, on the CPU");
  profile_report(times, w, h);
  return DevelopResult<R>{std::move(out), std::nullopt};
}

template <class R>
std::expected<DevelopResult<R>, GpuError> single_pass(const RawInput& in,
                                                      const RawAnalysis& analysis, const Shot& shot,
                                                      const ::develop::Develop& d,
                                                      std::uint8_t space, float scale,
                                                      const DriverLimits& limits) {
  const auto& raw = in.image;
  const std::uint64_t w = raw.width, h = raw.height;
  auto times = DevelopTimes::make();
  auto made = frame_map(in.frame_image(), analysis, shot, d);
  if (!made) return std::unexpected(made.error());
  const FrameMap map = std::move(*made);
  times.note("highlights/shadows map");
  int attempts = 0;
  auto pass = guarded<PassResult<R>>([&](ContextRef ctx) -> std::expected<PassResult<R>, GpuError> {
    if (attempts++ > 0) times = DevelopTimes::make();
    if (too_large(*ctx, limits, w, h)) return std::unexpected(GpuError::TooLarge);
    BatchTextures textures;
    textures.context = ctx;
    textures.frame_width = textures.whole_width = w;
    textures.frame_height = textures.whole_height = h;
    reclaim_outputs(textures);
    auto [key, input, own] = upload(*ctx, in);
    Batch batch = make_batch(ctx, false);
    times.mark(batch, *ctx, "upload");
    const ChainInputs chain_in{.input = *input,
                               .spent_input = own ? input.get() : nullptr,
                               .source = nullptr,
                               .reuse = key_recurs(in),
                               .scale = scale,
                               .source_key = key,
                               .shot = shot,
                               .develop = d,
                               .analysis = analysis,
                               .space = space,
                               .map = map,
                               .times = times,
                               .target = std::nullopt};
    StageImage out = stages(batch, textures, chain_in);
    if (const auto* e = std::get_if<GpuError>(&out)) {
      textures.finish();
      return std::unexpected(*e);
    }
    batch.submit();
    if (job::cancelled()) {
      hand_back(textures, out);
      textures.finish();
      return std::unexpected(GpuError::Cancelled);
    }
    const Texture* result = image_of(out);
    if (!result) result = input.get();
    PassResult<R> r;
    if (!d.scan && result->handle() && hal::host_texels(*result->handle()).data) {
      // The layer is written straight from the texture's memory, with no RGB copy between.
      const auto texels = transfer::host_texels(*ctx, *result);
      if (!texels) {
        hand_back(textures, out);
        textures.finish();
        return std::unexpected(texels.error());
      }
      times.note("read back");
      r.layer = OutputForm<R>::make(w, h, OutputForm<R>::clear);
      to_layer_texels(*r.layer, texels->data, texels->row_pitch);
    } else {
      auto rgb = read_back(*ctx, *result, 0, h, 0, w);
      if (!rgb) {
        hand_back(textures, out);
        textures.finish();
        return std::unexpected(rgb.error());
      }
      times.note("read back");
      r.rgb = std::move(*rgb);
    }
    if (auto* own = std::get_if<Own>(&out); own && !d.scan) {
      auto share = std::make_shared<Texture>(std::move(own->texture));
      keep_output(ctx, share);
      r.kept = KeptTexture{share, share, 0, ctx, 0, 0, w, h};
      out = Unchanged{};
    }
    hand_back(textures, out);
    // The next develop of this size takes these records again instead of making them.
    reserve_for_develop(*ctx, list_bytes(textures), std::chrono::steady_clock::now());
    textures.finish();
    return r;
  });
  if (!pass) return std::unexpected(pass.error());
  DevelopResult<R> result;
  if (pass->layer) {
    result.raster = std::move(*pass->layer);
  } else if (d.scan) {
    result.raster = OutputForm<R>::make(w, h, OutputForm<R>::opaque);
    scan_rows(result.raster, pass->rgb, 0, analysis.white, d.vignette,
              static_cast<color::WorkingSpace>(space));
  } else {
    result.raster = OutputForm<R>::make(w, h, OutputForm<R>::clear);
    to_layer(result.raster, pass->rgb);
  }
  result.texture = std::move(pass->kept);
  times.note("to layer");
  profile_report(times, w, h);
  return result;
}

// Textures kept from one band or tile for the next.
struct SavedTextures {
  ContextRef context;
  std::uint64_t padded = 0;
  std::vector<Texture> records;
};

template <class R>
using BandRows = std::variant<std::vector<Rgb>, std::vector<typename R::Elem>>;

// Where a band or tile lies: the raw rows [y0, y1) from column x0 go into the frame texture, and
// the rows [r0, r1) and columns [c0, c1) of the developed frame come back.
struct WindowRows {
  std::uint64_t y0 = 0, y1 = 0, x0 = 0;
  // The input's rows when they reach beyond the window's (the lens margin of a band), else
  // none: the window's own.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> input;
};
struct WindowRead {
  std::uint64_t r0 = 0, r1 = 0, c0 = 0, c1 = 0;
};

// One band or tile through the chain. Its textures go back to the set; on any failure the set
// is finished too, since the run ends there. A result in host memory (not a film scan) is
// written into `layer` at once, at the read rows' place, and no rows come back: its textures'
// memory, spare for the next band in a lean run, is then never held beside a copy of the rows.
template <class R>
std::expected<std::optional<BandRows<R>>, GpuError> develop_window(
    const ContextRef& ctx, BatchTextures& textures, const raw::RawImage& raw, WindowRows in,
    WindowRead out, float scale, const Shot& shot, const ::develop::Develop& d,
    const RawAnalysis& analysis, std::uint8_t space, const FrameMap& map, DevelopTimes& times,
    R& layer) {
  const auto [iy0, iy1] = in.input.value_or(std::pair{in.y0, in.y1});
  Texture input = iy0 == in.y0 && iy1 == in.y1
                      ? textures.frame_texture(Format::Rgba32Float)
                      : textures.other_texture(textures.frame_width, iy1 - iy0);
  if (in.input) textures.input_top = iy0;
  upload_rows(*ctx, raw, input, iy0, iy1, 0, in.x0);
  Batch batch = make_batch(ctx, true);
  if (textures.lean) batch.sliced = 1;
  const ChainInputs chain_in{.input = input,
                             .spent_input = &input,
                             .source = nullptr,
                             .reuse = false,
                             .scale = scale,
                             .source_key = 0,
                             .shot = shot,
                             .develop = d,
                             .analysis = analysis,
                             .space = space,
                             .map = map,
                             .times = times,
                             .target = std::nullopt};
  StageImage result = stages(batch, textures, chain_in);
  std::expected<std::optional<BandRows<R>>, GpuError> rows = std::unexpected(GpuError::Failed);
  if (const auto* e = std::get_if<GpuError>(&result)) {
    rows = std::unexpected(*e);
  } else {
    batch.submit();
    if (job::cancelled()) {
      rows = std::unexpected(GpuError::Cancelled);
    } else {
      const Texture* shown = image_of(result);
      if (!shown) shown = &input;
      const bool direct = !d.scan && shown->format == Format::Rgba32Float && shown->handle() &&
                          hal::host_texels(*shown->handle()).data;
      if (direct) {
        if (const auto texels = transfer::host_texels(*ctx, *shown); !texels) {
          rows = std::unexpected(texels.error());
        } else {
          // Texel (0, 0) is the image's (in.x0, in.y0).
          const std::uint64_t ox = in.x0, oy = in.y0;
          put_texels(layer, raster::Rect{ox + out.c0, oy + out.r0, ox + out.c1, oy + out.r1},
                     texels->data, texels->row_pitch, ox, oy);
          rows = std::optional<BandRows<R>>{};
        }
      } else if (auto read = OutputForm<R>::read_band(*ctx, *shown, out.r0, out.r1, out.c0, out.c1,
                                                      d.scan)) {
        rows = std::optional<BandRows<R>>(std::move(*read));
      } else {
        rows = std::unexpected(read.error());
      }
    }
  }
  hand_back(textures, result);
  // The chain gave the input back already when a step replaced it.
  if (input.handle()) textures.give_back(std::move(input));
  if (!rows) textures.finish();
  return rows;
}

template <class R>
std::expected<DevelopResult<R>, GpuError> tiles(const RawInput& in, const RawAnalysis& analysis,
                                                const Shot& shot, const ::develop::Develop& d,
                                                std::uint8_t space, float scale,
                                                std::uint64_t tile_w, std::uint64_t tile_h,
                                                std::uint64_t ov, const DriverLimits& limits);

template <class R>
std::expected<DevelopResult<R>, GpuError> bands(const RawInput& in, const RawAnalysis& analysis,
                                                const Shot& shot, const ::develop::Develop& d,
                                                std::uint8_t space, float scale,
                                                const DriverLimits& limits) {
  const auto& raw = in.image;
  const std::uint64_t w = raw.width, h = raw.height;
  // The overlap each band needs: the capture-sharpening margin, and the lens margin only when
  // the lens stage has work.
  std::uint64_t base = capture_margin(analysis, d, scale), lens_rows = 0;
  if (lens_needed(shot, d, analysis, w, h)) {
    const auto lens = lens_margin(shot, d, analysis, w, h);
    if (!lens) return std::unexpected(lens.error());
    lens_rows = *lens;
    base += lens_rows;
  }
  const std::uint64_t ov = band_overlap(d, w, h, base, scale);
  // Only the lens stage reads its margin: a band's input reaches the whole overlap out, and the
  // steps after it develop the band with the rest.
  const std::uint64_t fov = ov - std::min(lens_rows, ov);
  // How the image splits into bands or tiles under the largest texture side.
  std::uint64_t max_side = FALLBACK_TEXTURE_SIDE;
  if (limits.max_side) {
    max_side = *limits.max_side;
  } else if (auto ctx = context()) {
    max_side = (*ctx)->max_texture_side;
  }
  const BandPlan plan = band_plan(w, h, ov, max_side, limits.single_pass);
  if (plan.kind == BandPlan::Kind::TooLarge) return std::unexpected(GpuError::TooLarge);
  if (plan.kind == BandPlan::Kind::Tiles)
    return tiles<R>(in, analysis, shot, d, space, scale, plan.tile_width, plan.tile_height, ov,
                    limits);

  if (limits.lean)
    if (auto ctx = context()) release_pool(**ctx);
  const auto spares = lean_spares(limits);
  // One output image, filled band by band.
  auto made = frame_map(in.frame_image(), analysis, shot, d);
  if (!made) return std::unexpected(made.error());
  const FrameMap map = std::move(*made);
  auto out = OutputForm<R>::make(w, h, OutputForm<R>::opaque);
  auto times = DevelopTimes::make();
  std::optional<SavedTextures> saved;
  const auto starts = band_starts(h, plan.rows, ov);
  // The largest texture of a band is its input: every band's new memory leaves room for the
  // largest input, so that an input finds a spare and does not free the smaller ones.
  const auto input_rows = [&](std::uint64_t s) {
    return std::min(h, s + plan.rows + ov) - sub0(s, ov);
  };
  std::uint64_t most = 0;
  for (const std::uint64_t s : starts) most = std::max(most, input_rows(s));
  for (std::size_t bi = 0; bi < starts.size(); ++bi) {
    // A cancel stops between bands.
    if (job::cancelled()) return std::unexpected(GpuError::Cancelled);
    const std::uint64_t s = starts[bi];
    const std::uint64_t core_end = std::min(h, s + plan.rows);
    const std::uint64_t in0 = sub0(s, ov), in1 = std::min(h, s + plan.rows + ov);
    const std::uint64_t ext0 = sub0(s, fov), ext1 = std::min(h, s + plan.rows + fov);
    const std::uint64_t padded = ext1 - ext0;
    const bool last = bi + 1 == starts.size();
    fit_spares(spares.get(), most, padded);
    auto band = guarded<std::optional<BandRows<R>>>(
        [&](ContextRef ctx) -> std::expected<std::optional<BandRows<R>>, GpuError> {
          if (too_large(*ctx, limits, w, in1 - in0)) return std::unexpected(GpuError::TooLarge);
          BatchTextures textures;
          textures.context = ctx;
          textures.frame_width = w;
          textures.frame_height = padded;
          textures.whole_width = w;
          textures.whole_height = h;
          textures.top = ext0;
          textures.lean = limits.lean;
          if (saved && saved->context == ctx && saved->padded == padded)
            move_textures(textures, std::move(saved->records));
          saved.reset();
          WindowRows rows_in{ext0, ext1, 0, std::nullopt};
          if (in0 != ext0 || in1 != ext1) rows_in.input = std::pair{in0, in1};
          auto rows =
              develop_window<R>(ctx, textures, raw, rows_in, {s - ext0, core_end - ext0, 0, w},
                                scale, shot, d, analysis, space, map, times, out);
          if (!rows) return rows;
          if (last) {
            end_run(textures, limits.lean);
          } else {
            saved = SavedTextures{ctx, padded, carried_records(textures, limits.lean)};
          }
          return rows;
        });
    if (!band) return std::unexpected(band.error());
    if (!*band) {
      // written from the texels already
    } else if (auto* rgb = std::get_if<std::vector<Rgb>>(&**band)) {
      scan_rows(out, *rgb, s, analysis.white, d.vignette, static_cast<color::WorkingSpace>(space));
    } else {
      const auto& px = std::get<std::vector<typename R::Elem>>(**band);
      put_rows(out, raster::Rect{0, s, w, core_end}, std::span<const typename R::Elem>(px), w, s);
    }
    times.note("band");
  }
  profile_report(times, w, h);
  return DevelopResult<R>{std::move(out), std::nullopt};
}

// The tiled renderer: overlapping tiles, row by row from the top, each developed through the
// whole stage chain and its inner part written into the result.
template <class R>
std::expected<DevelopResult<R>, GpuError> tiles(const RawInput& in, const RawAnalysis& analysis,
                                                const Shot& shot, const ::develop::Develop& d,
                                                std::uint8_t space, float scale,
                                                std::uint64_t tile_w, std::uint64_t tile_h,
                                                std::uint64_t ov, const DriverLimits& limits) {
  const auto& raw = in.image;
  const std::uint64_t w = raw.width, h = raw.height;
  if (tile_w == 0 || tile_h == 0) return std::unexpected(GpuError::TooLarge);
  if (limits.lean)
    if (auto ctx = context()) release_pool(**ctx);
  const auto spares = lean_spares(limits);
  // The frame-wide models are computed once for all tiles.
  auto made = frame_map(in.frame_image(), analysis, shot, d);
  if (!made) return std::unexpected(made.error());
  const FrameMap map = std::move(*made);
  auto out = OutputForm<R>::make(w, h, OutputForm<R>::opaque);
  auto times = DevelopTimes::make();
  const std::uint64_t cols = ceil_div(w, tile_w), rows = ceil_div(h, tile_h);
  std::optional<SavedTextures> saved;
  // A tile's pixels with its overlaps: along each axis, the span from the tile's start.
  const auto reach = [&](std::uint64_t at, std::uint64_t side, std::uint64_t whole) {
    return std::min(whole, at + side + ov) - sub0(at, ov);
  };
  std::uint64_t most = 0;
  for (std::uint64_t r = 0; r < rows; ++r)
    for (std::uint64_t c = 0; c < cols; ++c)
      most = std::max(most, reach(c * tile_w, tile_w, w) * reach(r * tile_h, tile_h, h));
  for (std::uint64_t r = 0; r < rows; ++r) {
    for (std::uint64_t c = 0; c < cols; ++c) {
      if (job::cancelled()) return std::unexpected(GpuError::Cancelled);
      const std::uint64_t x0 = c * tile_w, y0 = r * tile_h;
      const std::uint64_t x1 = std::min(w, x0 + tile_w), y1 = std::min(h, y0 + tile_h);
      const std::uint64_t ex0 = sub0(x0, ov), ex1 = std::min(w, x1 + ov);
      const std::uint64_t ey0 = sub0(y0, ov), ey1 = std::min(h, y1 + ov);
      const std::uint64_t tw = ex1 - ex0, th = ey1 - ey0;
      const bool last = r + 1 == rows && c + 1 == cols;
      fit_spares(spares.get(), most, tw * th);
      auto band = guarded<std::optional<BandRows<R>>>(
          [&](ContextRef ctx) -> std::expected<std::optional<BandRows<R>>, GpuError> {
            if (too_large(*ctx, limits, tw, th)) return std::unexpected(GpuError::TooLarge);
            BatchTextures textures;
            textures.context = ctx;
            textures.frame_width = tw;
            textures.frame_height = th;
            textures.whole_width = w;
            textures.whole_height = h;
            textures.left = ex0;
            textures.top = ey0;
            textures.lean = limits.lean;
            // Textures of the previous tile are reused on the same context only.
            if (saved && saved->context == ctx) move_textures(textures, std::move(saved->records));
            saved.reset();
            auto px = develop_window<R>(ctx, textures, raw, {ey0, ey1, ex0, std::nullopt},
                                        {y0 - ey0, y1 - ey0, x0 - ex0, x1 - ex0}, scale, shot, d,
                                        analysis, space, map, times, out);
            if (!px) return px;
            if (last) {
              end_run(textures, limits.lean);
            } else {
              saved = SavedTextures{ctx, 0, carried_records(textures, limits.lean)};
            }
            return px;
          });
      if (!band) return std::unexpected(band.error());
      const raster::Rect inner{x0, y0, x1, y1};
      if (!*band) {
        // written from the texels already
      } else if (auto* rgb = std::get_if<std::vector<Rgb>>(&**band)) {
        // The film-scan encoding depends on the pixel's place in the whole frame.
        const auto encoded = copy_band(std::move(*rgb), x1 - x0, x0, y0, w, h, d.vignette,
                                       analysis.white, static_cast<color::WorkingSpace>(space));
        put_scan_band(out, inner, std::span<const Rgb>(encoded), x1 - x0, x0, y0);
      } else {
        const auto& px = std::get<std::vector<typename R::Elem>>(**band);
        put_band(out, inner, std::span<const typename R::Elem>(px));
      }
      times.note("tile");
    }
  }
  profile_report(times, w, h);
  return DevelopResult<R>{std::move(out), std::nullopt};
}

template <class R>
std::expected<DevelopResult<R>, GpuError> run_driver(const RawInput& in,
                                                     const RawAnalysis& analysis, const Shot& shot,
                                                     const ::develop::Develop& develop,
                                                     std::uint8_t space, float scale,
                                                     const DriverLimits& limits) {
  // The one-pass stages' tasks hand their scratch on from band to band and step to step.
  const native::ScratchScope scratch;
  // The develop as the run uses it, and the scale within 0.01 .. 1.
  const Prepared prepared(develop);
  const auto& d = prepared.get();
  scale = std::clamp(std::isnan(scale) ? 1.0f : scale, 0.01f, 1.0f);
  const auto& raw = in.image;
  const std::uint64_t w = raw.width, h = raw.height;
  std::expected<DevelopResult<R>, GpuError> out;
  if (w * h == 0) {
    // An image without pixels develops to a transparent one, at least 1 pixel a side.
    out = DevelopResult<R>{OutputForm<R>::make(std::max<std::uint64_t>(w, 1),
                                               std::max<std::uint64_t>(h, 1), OutputForm<R>::clear),
                           std::nullopt};
  } else if (d.scan && !lens_needed(shot, d, analysis, w, h)) {
    // A film scan without lens work needs no GPU.
    out = film_scan_on_cpu<R>(raw, analysis, d, static_cast<color::WorkingSpace>(space));
  } else {
    DriverLimits used = limits;
    if (auto ctx = context()) used = effective_limits(**ctx, limits, w, h);
    if (w * h <= used.single_pass)
      out = single_pass<R>(in, analysis, shot, d, space, scale, used);
    else
      out = bands<R>(in, analysis, shot, d, space, scale, used);
  }
  // A run cancelled while it finished still counts as cancelled.
  if (out && job::cancelled()) return std::unexpected(GpuError::Cancelled);
  return out;
}

}  // namespace

std::expected<DevelopOutput, GpuError> render(const RawInput& in, const RawAnalysis& analysis,
                                              const Shot& shot, const ::develop::Develop& develop,
                                              std::uint8_t space, float scale,
                                              const DriverLimits& limits) {
  return run_driver<raster::Rgba16Raster>(in, analysis, shot, develop, space, scale, limits);
}

std::expected<JobOutput, GpuError> render_job(const RawInput& in, const RawAnalysis& analysis,
                                              const Shot& shot, const ::develop::Develop& develop,
                                              float scale, const DriverLimits& limits) {
  return run_driver<raster::RgbaRaster>(in, analysis, shot, develop,
                                        static_cast<std::uint8_t>(color::WorkingSpace::Srgb), scale,
                                        limits);
}

std::expected<DevelopOutput, GpuError> render_bands(
    const RawInput& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& develop, std::uint8_t space, float scale, std::uint64_t tile_w,
    std::uint64_t tile_h, std::uint64_t overlap, const DriverLimits& limits) {
  return tiles<raster::Rgba16Raster>(raw, analysis, shot, develop, space, scale, tile_w, tile_h,
                                     overlap, limits);
}

std::expected<JobOutput, GpuError> render_job_bands(const RawInput& raw,
                                                    const RawAnalysis& analysis, const Shot& shot,
                                                    const ::develop::Develop& develop, float scale,
                                                    std::uint64_t tile_w, std::uint64_t tile_h,
                                                    std::uint64_t overlap,
                                                    const DriverLimits& limits) {
  return tiles<raster::RgbaRaster>(raw, analysis, shot, develop,
                                   static_cast<std::uint8_t>(color::WorkingSpace::Srgb), scale,
                                   tile_w, tile_h, overlap, limits);
}

}  // namespace gpu::develop
