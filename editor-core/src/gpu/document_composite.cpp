#include "gpu/document_composite.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "gpu/composite_adjust.hpp"
#include "gpu/composite_passes.hpp"
#include "gpu/mod.hpp"
#include "gpu/reserve.hpp"
#include "gpu/transfer.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "num.hpp"
#include "raster/build.hpp"
#include "raster/rows.hpp"

namespace document {

CompositeImage blank_canvas(const DocumentContent& source, gpu::GpuError failure) {
  hooks::log(fmt::format("GPU: a composite failed ({})", gpu::error_name(failure)));
  CompositeImage out{
      raster::new_rgba(source.width, source.height, raster::Rgba{0.0f, 0.0f, 0.0f, 0.0f}), {}};
  if (source.mode == MODE_CMYK) out.k = out.color;
  return out;
}

raster::RgbaRaster composite_or_blank(const DocumentContent& source, std::size_t first,
                                      std::size_t end) {
  auto r = composite_gpu(source, first, end, true);
  if (!r) return std::move(blank_canvas(source, r.error()).color);
  return std::move(r->color);
}

std::optional<raster::RgbaRaster> cmyk_composite(const Document& doc) {
  const DocumentContent& c = doc.content;
  if (c.mode != MODE_CMYK) return std::nullopt;
  return composite_or_blank(c, 0, c.layers.size());
}

}  // namespace document

namespace document {

namespace {

std::uint64_t down_to(std::uint64_t v, std::uint64_t a) {
  return v / a * a;
}
std::uint64_t up_to(std::uint64_t v, std::uint64_t a) {
  return (v + a - 1) / a * a;
}

// The source of one part: the document itself when the window is the whole image, else its
// layers cut to the window (whose left and top are multiples of 256).
DocumentContent window_source(const DocumentContent& doc, const raster::Rect& w) {
  DocumentContent s;
  s.resources = doc.resources;
  s.width = w.x1 - w.x0;
  s.height = w.y1 - w.y0;
  s.active = doc.active;
  s.next_layer_id = doc.next_layer_id;
  s.space = doc.space;
  s.mode = doc.mode;
  s.scale = doc.scale;
  s.grade_selection_layer = doc.grade_selection_layer;
  s.layers.reserve(doc.layers.size());
  for (const auto& l : doc.layers) s.layers.push_back(composite_input(l, w));
  return s;
}

namespace gc = gpu::composite;

// The kept plans of earlier composites. A plan is taken out while a composite uses it (a plan
// belongs to one thread) and put back afterwards; a composite running at the same time on
// another thread simply starts from an empty plan for that window.
struct KeptPlan {
  raster::Rect window;
  gc::CompositePlan plan;
  std::uint64_t used = 0;
};
struct KeptPlans {
  std::mutex mutex;
  std::weak_ptr<gpu::GpuContext> context;
  std::vector<KeptPlan> plans;
  std::uint64_t clock = 0;
};

KeptPlans& kept_plans() {
  // Never destroyed: textures released during exit could outlive the GPU driver.
  static KeptPlans* const kept = new KeptPlans();
  return *kept;
}

// At most half of the device's memory and never more than 4 GiB, so that the layer textures of
// a large document fit but never crowd out the work of a composite. A CPU device's textures
// live in host memory, and the heap size such a driver reports is a fixed figure, not a limit:
// half the host's memory stands in for it.
std::uint64_t kept_budget(const gpu::GpuContext& c) {
  constexpr std::uint64_t CAP = 4ull << 30;
  if (!c.device) return 0;
  std::uint64_t memory = c.device->local_memory();
  if (c.device->info().device_type == gpu::hal::DeviceType::Cpu) {
    const long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    if (pages > 0 && page > 0) memory = std::uint64_t(pages) * std::uint64_t(page);
  }
  return std::min(CAP, memory / 2);
}

// The kept plan of that window for this context, or an empty one. Plans of another context
// (one lost since) are all dropped first.
gc::CompositePlan take_plan(const gpu::ContextRef& c, const raster::Rect& window) {
  auto& k = kept_plans();
  std::vector<KeptPlan> dropped;  // released outside the lock
  gc::CompositePlan out;
  {
    std::lock_guard lk(k.mutex);
    if (k.context.lock() != c) {
      dropped.swap(k.plans);
      k.context = c;
    }
    auto it = std::ranges::find_if(k.plans, [&](const KeptPlan& e) {
      return e.window.x0 == window.x0 && e.window.y0 == window.y0 && e.window.x1 == window.x1 &&
             e.window.y1 == window.y1;
    });
    if (it == k.plans.end() && !k.plans.empty()) {
      // No plan for this window, and the kept ones leave no room for another: the least
      // recently used one serves this window, as one plan serves all parts of a call. Its
      // textures often have the part's size, and tile identity says which tiles to upload.
      std::uint64_t total = 0;
      for (const auto& e : k.plans) total += gc::plan_bytes(e.plan);
      auto oldest = std::ranges::min_element(k.plans, {}, &KeptPlan::used);
      if (total + gc::plan_bytes(oldest->plan) > kept_budget(*c)) it = oldest;
    }
    if (it != k.plans.end()) {
      out = std::move(it->plan);
      k.plans.erase(it);
    }
  }
  return out;
}

void keep_plan(const gpu::ContextRef& c, const raster::Rect& window, gc::CompositePlan plan) {
  auto& k = kept_plans();
  std::vector<KeptPlan> dropped;
  {
    std::lock_guard lk(k.mutex);
    if (k.context.lock() != c) return;  // the context changed meanwhile: the plan goes
    k.plans.push_back(KeptPlan{window, std::move(plan), ++k.clock});
    const std::uint64_t budget = kept_budget(*c);
    std::uint64_t total = 0;
    for (const auto& e : k.plans) total += gc::plan_bytes(e.plan);
    while (total > budget && !k.plans.empty()) {
      auto oldest = std::ranges::min_element(k.plans, {}, &KeptPlan::used);
      total -= gc::plan_bytes(oldest->plan);
      dropped.push_back(std::move(*oldest));
      k.plans.erase(oldest);
    }
  }
}

// Whether the whole composite is one layer's pixels as they are: an RGB document of one visible
// pixel layer at the top level, Normal at full opacity, with no mask, window, clip, scan or K
// plane, composited whole.
bool lone_plain_layer(const DocumentContent& doc, std::size_t first, std::size_t end, bool color,
                      const CompositeOptions& options) {
  if (!color || options.region || doc.mode != MODE_RGB || doc.layers.size() != 1 || first != 0 ||
      end != 1 || doc.grade_selection_layer || doc.perspective)
    return false;
  const Layer& l = doc.layers[0];
  const raster::Rgba16Raster* px = l.pixels();
  return l.visible && px && px->width() == doc.width && px->height() == doc.height && !l.parent &&
         l.blend == BlendMode::Normal && l.opacity == 1.0f && !l.clipped && !l.mask &&
         l.windows.empty() && !l.k_plane && !l.scan;
}

// Such a layer over the transparent backdrop gives each texel as the layer pass fetches it, and a
// texel without alpha stays transparent. Where the kernels run as native code that pass, its
// upload and its read-back are the host's work: for a camera photo's export about ten times this
// conversion of the layer's pixels. The fetch reads 16-bit unorm texels as v times 1/65535 and
// the float texels of devices without them as v / 65535, as the upload writes them.
struct LoneTexel {
  bool unorm;
  float unit(std::uint16_t v) const {
    constexpr float UNIT = 1.0f / 65535.0f;
    return unorm ? static_cast<float>(v) * UNIT : num::widen16(v);
  }
  raster::Rgba operator()(const raster::Rgba16& v) const {
    const float a = unit(v[3]);
    if (a <= 0.0f) return raster::Rgba{};
    return raster::Rgba{unit(v[0]), unit(v[1]), unit(v[2]), a};
  }
};

std::expected<CompositeImage, gpu::GpuError> layer_as_composite(const gpu::GpuContext& c,
                                                                const DocumentContent& doc) {
  const raster::Rgba16Raster& px = *doc.layers[0].pixels();
  const LoneTexel texel{c.unorm16};
  CompositeImage out{
      raster::build_tiles(doc.width, doc.height, raster::Rgba{},
                          [&](std::uint64_t x, std::uint64_t y) { return texel(px.get(x, y)); }),
      {}};
  // A cancel leaves tiles unbuilt: no composite then.
  if (job::cancelled()) return std::unexpected(gpu::GpuError::Cancelled);
  return out;
}

std::expected<CompositeImage, gpu::GpuError> attempt(const gpu::ContextRef& c,
                                                     const DocumentContent& doc, std::size_t first,
                                                     std::size_t end, bool color,
                                                     const CompositeOptions& options) {
  if (detail::composite_attempt_probe) detail::composite_attempt_probe(*c);
  if (c->native && lone_plain_layer(doc, first, end, color, options))
    return layer_as_composite(*c, doc);
  // Film layers read around each pixel: parts are read with their summed reach as a margin and
  // start on the coarsest reduced grid, so that reduced blurs line up between parts.
  std::uint64_t margin = 0, align = 256;
  for (const auto& f : gc::film_items(doc, first, end)) {
    margin += adjust::PreparedFilm::reach(f, doc.width, doc.height);
    align = std::max(align, adjust::PreparedFilm::reduction(f, doc.width, doc.height));
  }
  CompositeImage out{raster::new_rgba(doc.width, doc.height, raster::Rgba{}), {}};
  const bool cmyk = doc.mode == MODE_CMYK;
  if (cmyk) out.k = raster::new_rgba(doc.width, doc.height, raster::Rgba{});
  const std::uint64_t max_side = c->max_texture_side;
  std::uint64_t planes = 0;
  for (std::size_t i = first; i < std::min(end, doc.layers.size()); ++i) {
    const Layer& l = doc.layers[i];
    planes += (l.pixels() ? 1 : 0) + (l.mask ? 1 : 0) + (l.k_plane ? 1 : 0);
  }
  auto part = gc::part_size(max_side, align, margin, planes);
  if (!part) return std::unexpected(part.error());
  if (!color && !cmyk) return out;
  const auto space = gc::space_params(doc.space, doc.mode);
  // The texels composited, which decide whether the parts' passes use fixed pipelines.
  std::uint64_t texels = doc.width * doc.height;
  if (options.region) {
    const auto extent = [](std::uint64_t a, std::uint64_t b, std::uint64_t size) {
      return std::min(b, size) > a ? std::min(b, size) - a : 0;
    };
    texels = extent(options.x0, options.x1, doc.width) * extent(options.y0, options.y1, doc.height);
  }
  for (std::uint64_t y0 = 0; y0 < doc.height; y0 += *part) {
    for (std::uint64_t x0 = 0; x0 < doc.width; x0 += *part) {
      raster::Rect r{x0, y0, std::min(x0 + *part, doc.width), std::min(y0 + *part, doc.height)};
      if (options.region) {
        r.x0 = std::max(r.x0, down_to(options.x0, 256));
        r.y0 = std::max(r.y0, down_to(options.y0, 256));
        r.x1 = std::min(r.x1, up_to(options.x1, 256));
        r.y1 = std::min(r.y1, up_to(options.y1, 256));
        if (r.empty()) continue;
      }
      const raster::Rect w{down_to(r.x0 > margin ? r.x0 - margin : 0, align),
                           down_to(r.y0 > margin ? r.y0 - margin : 0, align),
                           std::min(r.x1 + margin, doc.width), std::min(r.y1 + margin, doc.height)};
      if (w.empty() || w.x1 - w.x0 > max_side || w.y1 - w.y0 > max_side)
        return std::unexpected(gpu::GpuError::TooLarge);
      const bool whole = w.x0 == 0 && w.y0 == 0 && w.x1 == doc.width && w.y1 == doc.height;
      std::optional<DocumentContent> cut;
      if (!whole) cut = window_source(doc, w);
      const DocumentContent& source = cut ? *cut : doc;
      gc::CompositePlan plan = options.keep ? take_plan(c, w) : gc::CompositePlan{};
      const auto prepared = gc::plan(plan, c, source, doc.width, doc.height);
      gpu::Batch batch(c);
      gpu::BatchTextures textures;
      textures.context = c;
      textures.frame_width = w.x1 - w.x0;
      textures.frame_height = w.y1 - w.y0;
      gc::CompositeRun run;
      run.batch = &batch;
      run.textures = &textures;
      run.snapshot = &source;
      run.plan = &plan;
      run.win = gc::win_buffer(*c, std::int32_t(w.x0), std::int32_t(w.y0), doc.width, doc.height, 1,
                               0, 0);
      run.origin_x = std::int32_t(w.x0);
      run.origin_y = std::int32_t(w.y0);
      run.prepared = &prepared;
      run.space = gpu::params_buffer(*c, space);
      run.doc_width = doc.width;
      run.doc_height = doc.height;
      run.composite_texels = texels;
      const auto runs = gc::layer_ranges(source, first, end);
      std::vector<std::pair<gpu::Texture, raster::RgbaRaster*>> lanes;
      for (bool k_lane : {false, true}) {
        if (k_lane ? !cmyk : !color) continue;
        run.k_lane = k_lane;
        lanes.emplace_back(
            gc::materialize(run, gc::composite_runs(run, gc::Backdrop::transparent(), runs)),
            k_lane ? &*out.k : &out.color);
      }
      batch.submit();
      for (auto& [t, dst] : lanes) {
        auto read = gpu::read_back_into_tiles(*c, t, *dst, w.x0, w.y0, r);
        if (!read) return std::unexpected(read.error());
      }
      // A one-off composite's records go with it: no composite of its size follows.
      if (!options.keep) {
        textures.drop_lists();
        continue;
      }
      // The pool keeps this part's records for the next composite of its size, as it does for a
      // develop, while composites follow one another: past the pool's budget a CPU device would
      // map and zero them afresh every time (a 96 megapixel part needs over 2 GB).
      std::uint64_t records = gpu::list_bytes(textures);
      for (const auto& lane : lanes) records += lane.first.bytes();
      gpu::reserve_for_develop(*c, records, std::chrono::steady_clock::now());
      textures.finish();
      std::vector<gpu::Texture> done;
      for (auto& lane : lanes) done.push_back(std::move(lane.first));
      c->return_textures(std::move(done));
      if (options.keep) keep_plan(c, w, std::move(plan));
    }
  }
  return out;
}

}  // namespace

CompositeOptions export_options(const DocumentContent& doc) {
  CompositeOptions o;
  o.keep = std::ranges::none_of(doc.layers, [](const Layer& l) { return l.raw.has_value(); });
  return o;
}

CompositeUploads composite_uploads() {
  auto& k = kept_plans();
  std::lock_guard lk(k.mutex);
  CompositeUploads out;
  out.parts = k.plans.size();
  for (const auto& e : k.plans) out.bytes += gc::plan_bytes(e.plan);
  return out;
}

void release_composite_uploads() {
  auto& k = kept_plans();
  std::vector<KeptPlan> dropped;
  std::lock_guard lk(k.mutex);
  dropped.swap(k.plans);
}

std::optional<raster::RowSource> composite_rows(const DocumentContent& doc) {
  if (!sizes_match(doc) || !lone_plain_layer(doc, 0, doc.layers.size(), true, {}))
    return std::nullopt;
  auto c = gpu::context();
  if (!c || !(*c)->native) return std::nullopt;
  // The source keeps the layer's tiles (shared, not copied) for as long as it lives.
  auto px = std::make_shared<const raster::Rgba16Raster>(*doc.layers[0].pixels());
  const LoneTexel texel{(*c)->unorm16};
  raster::RowSource rows;
  rows.width = doc.width;
  rows.height = doc.height;
  rows.read = [px, texel](std::uint64_t y, std::span<raster::Rgba> out) {
    thread_local std::vector<raster::Rgba16> row;
    row.resize(out.size());
    raster::read_row<raster::Rgba16>(*px, y, row);
    for (std::size_t x = 0; x < out.size(); ++x) out[x] = texel(row[x]);
  };
  rows.translucent = [px, texel] {
    std::atomic<bool> found{false};
    job::parallel_for(px->height(), [&](std::size_t y) {
      if (found.load(std::memory_order_relaxed)) return;
      thread_local std::vector<raster::Rgba16> row;
      row.resize(px->width());
      raster::read_row<raster::Rgba16>(*px, y, row);
      for (const raster::Rgba16& v : row)
        if (!(texel.unit(v[3]) >= 1.0f)) {
          found.store(true, std::memory_order_relaxed);
          return;
        }
    });
    return found.load();
  };
  return rows;
}

std::expected<CompositeImage, gpu::GpuError> composite_gpu(const DocumentContent& doc,
                                                           std::size_t first, std::size_t end,
                                                           bool color,
                                                           const CompositeOptions& options) {
  if (!sizes_match(doc)) {
    hooks::log("GPU: a composite with images of another size than the document's");
    return std::unexpected(gpu::GpuError::Failed);
  }
  end = std::min(end, doc.layers.size());
  first = std::min(first, end);
  auto result = gpu::guarded<CompositeImage>(
      [&](const gpu::ContextRef& c) { return attempt(c, doc, first, end, color, options); });
  if (!result) return result;
  result->color.share_uniform_tiles();
  if (result->k) result->k->share_uniform_tiles();
  return result;
}

std::optional<CompositeImage> composite_for_sampling(const DocumentContent& doc,
                                                     const raster::Rect& rect) {
  const raster::Rect r{rect.x0, rect.y0, std::min(rect.x1, doc.width),
                       std::min(rect.y1, doc.height)};
  if (r.empty()) return std::nullopt;
  auto whole = composite_gpu(doc, 0, doc.layers.size(), true, {true, r.x0, r.y0, r.x1, r.y1});
  if (!whole) return std::nullopt;
  const std::uint64_t w = r.x1 - r.x0, h = r.y1 - r.y0;
  const raster::Rect all{0, 0, w, h};
  CompositeImage out{raster::rgba_from_rgba_rows(w, h, {}, all, whole->color, r.x0, r.y0), {}};
  if (whole->k) out.k = raster::rgba_from_rgba_rows(w, h, {}, all, *whole->k, r.x0, r.y0);
  return out;
}

}  // namespace document
