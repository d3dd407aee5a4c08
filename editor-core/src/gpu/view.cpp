#include "gpu/view.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "asserts.hpp"
#include "cmyk/mod.hpp"
#include "color.hpp"
#include "gpu/host_texels.hpp"
#include "gpu/native/halves.hpp"
#include "gpu/native/mod.hpp"
#include "hooks.hpp"
#include "job.hpp"

namespace gpu::composite {

namespace {

// Gray, Lab and CMYK results as RGB of the working space, over the whole window. CMYK reads its
// K lane too and goes through the display grid, so black ink shows.
Texture display_frame(CompositeRun& run, const std::shared_ptr<hal::Buffer>& grid,
                      const Texture& color, const Texture* k, std::uint8_t mode,
                      std::uint8_t space) {
  auto& c = *run.batch->context;
  Texture out = run.textures->frame_texture(Format::Rgba32Float);
  const auto w = run.textures->frame_width, h = run.textures->frame_height;
  if (mode == document::MODE_CMYK && k && grid) {
    const CmykPrm prm{};
    gpu::run(*run.batch, "cmp_cmyk",
             {{read(color), read(*k), write(out), buffer(params_buffer(c, prm)), buffer(grid)}},
             std::uint32_t((w + 15) / 16), std::uint32_t((h + 15) / 16));
    return out;
  }
  const auto block =
      block_from<SpacePrm>(mode::gpu_block(color::mode_or_rgb(mode), color::space_or_srgb(space)));
  gpu::run(*run.batch, "cmp_to_rgb", {{read(color), write(out), buffer(params_buffer(c, block))}},
           std::uint32_t((w + 15) / 16), std::uint32_t((h + 15) / 16));
  return out;
}

// What a tile's window is composited from besides its layer windows. Everything in it is shared
// or owned, so that the fill thread can composite a window while the frames go on.
struct WindowInputs {
  std::shared_ptr<const document::DocumentContent> source;
  std::shared_ptr<const PlanLists> prepared;
  raster::Rect window;
  bool upper = false;
  std::size_t first = 0, end = 0;
  // An upper tile's backdrop: the kept lower part over the lower region, which starts at
  // (lower_x0, lower_y0).
  std::shared_ptr<Texture> base, base_k;
  std::uint64_t lower_x0 = 0, lower_y0 = 0;
  bool display = false;               // the display form too
  std::shared_ptr<hal::Buffer> grid;  // CMYK's display grid
  std::weak_ptr<GpuContext> device;
  bool half_targets = false;  // the textures the tile is copied into hold half floats
};

// A window's composite: its lanes (colour, then CMYK's K) and the display form when asked.
struct WindowComposite {
  std::vector<Texture> lanes;
  std::optional<Texture> shown;
};

// Records the passes of one window into the batch; the results are records of `textures`.
WindowComposite composite_window(Batch& batch, BatchTextures& textures, const ContextRef& c,
                                 CompositePlan& layers, const WindowInputs& in) {
  const document::DocumentContent& doc = *in.source;
  const raster::Rect& e = in.window;
  const auto ex = std::int32_t(e.x0), ey = std::int32_t(e.y0);
  CompositeRun run{&batch,
                   &textures,
                   &doc,
                   &layers,
                   win_buffer(*c, ex, ey, doc.width, doc.height, 1, 0, 0),
                   ex,
                   ey,
                   false,
                   in.prepared.get(),
                   nullptr,
                   doc.width,
                   doc.height};
  const auto runs = layer_ranges(doc, in.first, in.end);
  auto backdrop = [&](const std::shared_ptr<Texture>& kept) {
    if (!in.upper || !kept) return Backdrop::transparent();
    Backdrop b;
    b.kind = Backdrop::Kind::Kept;
    b.kept = kept;
    b.offset_x = std::int32_t(e.x0 - in.lower_x0);
    b.offset_y = std::int32_t(e.y0 - in.lower_y0);
    return b;
  };
  WindowComposite out;
  out.lanes.push_back(materialize(run, composite_runs(run, backdrop(in.base), runs)));
  const bool cmyk = doc.mode == document::MODE_CMYK;
  if (cmyk) {
    run.k_lane = true;
    out.lanes.push_back(materialize(run, composite_runs(run, backdrop(in.base_k), runs)));
  }
  if (in.display)
    out.shown = display_frame(run, in.grid, out.lanes[0], cmyk ? &out.lanes[1] : nullptr, doc.mode,
                              doc.space);
  return out;
}

// The visible layers of [first, end) cut to the window; they share the layers' tiles.
std::vector<document::Layer> window_cuts(const ViewPlan& plan, std::size_t first, std::size_t end,
                                         const raster::Rect& e) {
  std::vector<document::Layer> cuts;
  for (std::size_t i = first; i < end; ++i) {
    const auto& layer = plan.source.layers[i];
    if (layer.visible) cuts.push_back(document::composite_input(layer, e));
  }
  return cuts;
}

void upload_cuts(GpuContext& c, CompositePlan& up, const std::vector<document::Layer>& cuts,
                 bool cmyk, std::uint64_t gen, DeviceWait wait) {
  for (const auto& cut : cuts) {
    if (const auto* px = cut.pixels()) layer_texture(c, up.pixels, cut.id, *px, gen, wait);
    if (cut.mask_enabled && cut.mask) plane_texture(c, up.masks, cut.id, *cut.mask, gen, wait);
    if (cmyk && cut.k_plane) layer_texture(c, up.k_planes, cut.id, *cut.k_plane, gen, wait);
  }
}

// The layers of the part cut to the window, uploaded for this tile only. The frame runs these
// on the interface thread behind the tiles already queued: a window texture that queued work
// still holds (a fresh one's first layout move, an earlier tile reading it) is filled through
// staging copies queued behind that work, never waited for, so the interface thread does not
// sleep until the device catches up.
void stream_layers(ViewState& s, GpuContext& c, const ViewPlan& plan, std::size_t first,
                   std::size_t end, const raster::Rect& e) {
  upload_cuts(c, s.tile_uploads, window_cuts(plan, first, end, e),
              plan.source.mode == document::MODE_CMYK, s.plan.generation, DeviceWait::Never);
}

// [SECTION] filling ahead

// A float lane as half floats in a host texture, converted on the fill thread: on a CPU device
// the device's converting copy into a half-float image is a blit through the driver's raster
// pipeline, which costs more than the tile's whole composite. None when no host texture can be
// had; the lane is then copied as it is. The wait for the device comes after the texture is
// taken: a pooled one may still be read by a copy its last holder queued.
std::optional<Texture> half_lane(const ContextRef& c, const Texture& from) {
  std::optional<Texture> out = c->take_host_texture(from.width, from.height, Format::Rgba16Float);
  if (!out) {
    auto made = hal::create_host_texture(*c->device, from.width, from.height, Format::Rgba16Float);
    if (!made) return std::nullopt;
    out = Texture(std::move(made), from.width, from.height, Format::Rgba16Float);
  }
  const hal::HostTexels src = hal::host_texels(*from.handle()),
                        dst = hal::host_texels(*out->handle());
  const hal::BindingResource used[] = {hal::ReadTexture{from.handle()},
                                       hal::WriteTexture{out->handle()}};
  if (!src || !dst || from.format != Format::Rgba32Float || !hal::host_access(*c->device, used))
    return std::nullopt;
  const std::uint64_t n = from.width * 4;
  // In the twins' blocks of rows: a task a row (a tile's row is a microsecond's work) woke the
  // pool's workers for scraps, and their spinning cost a sixth of the composite's processor time.
  native::for_rows(std::uint32_t(from.height), std::uint32_t(from.width),
                   [&](std::uint32_t y0, std::uint32_t y1) {
                     for (std::uint32_t y = y0; y < y1; ++y)
                       native::halves_toward_zero(
                           reinterpret_cast<const float*>(src.data + y * src.row_pitch),
                           reinterpret_cast<std::uint16_t*>(dst.data + y * dst.row_pitch), n);
                   });
  return out;
}

// How far the fills run ahead of the composites: tiles a request, and bytes of windows (a
// two-layer tile of 512 x 512 windows is 4 MiB) beyond the first.
constexpr std::size_t FILL_AHEAD_TILES = 8;
constexpr std::uint64_t FILL_AHEAD_BYTES = 48ull << 20;
// Requests out at a time where the fill thread composites the windows too (a native-engine
// device). With one, the next was asked only by the frame that took the last answer, and the
// fill thread stood idle meanwhile: beside busy programs a frame comes tens of milliseconds
// after it is woken, and a whole reduced view (nine requests) took that many round trips. The
// further requests wait on the fill thread itself, each started as soon as the one before ends.
constexpr std::size_t FILL_AHEAD_REQUESTS = 4;

std::size_t requests_ahead(const ContextRef& c) {
  return c->native ? FILL_AHEAD_REQUESTS : 1;
}

// One thread takes the view's tile window fills in order and hands each to a pool of its own:
// the interface thread never joins that pool, so however busy the workers are it never does a
// share of a fill. The screen thread is another of its kind, so that the canvas's renders wait
// neither for fills nor for the frame.
std::atomic<bool> g_fill_thread_made{false}, g_screen_thread_made{false};

class FillThread {
 public:
  static FillThread& get() {
    // As many workers as a request has windows, at most: the windows are its tasks, and further
    // workers only took pieces of a window's small loops and spun waiting for more, which cost a
    // fifth of the composite's processor time and made it no sooner.
    static FillThread t("view-fill", g_fill_thread_made, FILL_AHEAD_TILES);
    return t;
  }
  static FillThread& screen() {
    static FillThread t("view-screen", g_screen_thread_made);
    return t;
  }
  bool post(std::function<void()> task) {
    {
      std::lock_guard lk(m_);
      if (stop_) return false;  // the program is ending; what the task would free goes with it
      tasks_.push_back(std::move(task));
    }
    cv_.notify_one();
    return true;
  }
  // Lets the task at work finish, drops the others and ends the thread; again, nothing.
  void stop() {
    std::deque<std::function<void()>> dropped;
    {
      std::lock_guard lk(m_);
      stop_ = true;
      dropped.swap(tasks_);
    }
    cv_.notify_one();
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }
  ~FillThread() { stop(); }

 private:
  FillThread(const char* name, std::atomic<bool>& made,
             std::size_t most_workers = std::numeric_limits<std::size_t>::max())
      : name_(name),
        pool_(job::SharedPool::create(
            unsigned(std::min<std::size_t>(most_workers,
                                           job::pool_threads(job::available_processors(), false))),
            [this](std::size_t index) {
              const auto n = name_ + "-" + std::to_string(index);
              pthread_setname_np(pthread_self(), n.substr(0, 15).c_str());
            })),
        thread_([this] { loop(); }) {
    made.store(true);
  }
  void loop() {
    pthread_setname_np(pthread_self(), name_.substr(0, 15).c_str());
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return stop_ || !tasks_.empty(); });
        if (stop_) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      if (pool_)
        pool_->run(task);
      else
        task();  // no pool could be made: the fill still happens, on this thread
    }
  }
  std::string name_;
  std::unique_ptr<job::SharedPool> pool_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  bool stop_ = false;
  std::thread thread_;
};

struct FillRequest {
  ViewTile entry;
  std::vector<document::Layer> cuts;
  CompositePlan uploads;
  std::optional<WindowInputs> ahead;  // the window is composited on the fill thread too
};

// The window of a queued tile and the layers it composites, or nothing for a tile outside the
// region (deferred by the run) or one too large for the device (failed by the run).
struct TileWork {
  raster::Rect tile, window;
  std::size_t first = 0, end = 0;
};

std::optional<TileWork> tile_work(const ViewPlan& plan, const ViewComposite& cur,
                                  const ViewTile& entry) {
  const bool upper = entry.part == UPPER;
  TileWork w;
  w.tile = plan.tile_rect(entry.index);
  if (!w.tile.empty() && !rect_inside(w.tile, upper ? cur.region : cur.lower_region))
    return std::nullopt;
  w.window = plan.window(w.tile, upper ? plan.upper_reach : plan.lower_reach);
  const std::size_t n = plan.source.layers.size();
  w.first = upper ? std::min<std::size_t>(plan.split, n) : 0;
  w.end = upper ? n : std::min<std::size_t>(plan.split, n);
  return w;
}

// Fills the requested windows on the fill thread, answering tile by tile so that the frames
// composite the first while the next fill.
void fill_windows(const std::shared_ptr<FillBox>& box, std::vector<FillRequest> requests,
                  std::uint64_t generation, bool cmyk) {
  std::atomic<std::size_t> left{requests.size()};
  const auto fill = [&](std::size_t k) {
    FillRequest& q = requests[k];
    TileFill f{generation, q.entry, std::move(q.uploads), false, {}, std::nullopt};
    // A newer plan has asked since: the answer, of an older generation, is only dropped.
    const bool stale = box->wanted.load() != generation;
    const auto done =
        stale ? std::expected<bool, GpuError>(true) : guarded<bool>([&](const ContextRef& c) {
          if (f.uploads.context != c) f.uploads = CompositePlan{};
          f.uploads.context = c;
          // A window still held by queued work is staged behind it rather than waited for: the
          // composite that reads it is queued only after this answer. A window composited here
          // instead waits for its texture's own queued uses and is written in place: its twin
          // would wait for the staging copy, which queues behind the frames' copies.
          const bool here = q.ahead && q.ahead->device.lock() == c;
          upload_cuts(*c, f.uploads, q.cuts, cmyk, generation,
                      here ? DeviceWait::OwnUses : DeviceWait::Never);
          // The kernels' twins run here, on this thread's pool, once the device has done the
          // uploads; the interface thread then only copies the tile out.
          if (here) {
            Batch batch(c);
            BatchTextures textures;
            textures.context = c;
            textures.frame_width = q.ahead->window.x1 - q.ahead->window.x0;
            textures.frame_height = q.ahead->window.y1 - q.ahead->window.y0;
            WindowComposite made = composite_window(batch, textures, c, f.uploads, *q.ahead);
            batch.submit();
            if (q.ahead->half_targets) {
              auto halve = [&](Texture& lane) {
                if (auto h = half_lane(c, lane))
                  textures.give_back(std::exchange(lane, std::move(*h)));
              };
              for (auto& lane : made.lanes) halve(lane);
              if (made.shown) halve(*made.shown);
            }
            f.lanes = std::move(made.lanes);
            f.shown = std::move(made.shown);
            textures.finish();
          }
          return true;
        });
    f.failed = !done;
    q.cuts.clear();
    q.ahead.reset();
    {
      std::lock_guard lk(box->m);
      const auto at =
          std::find(box->asked.begin(), box->asked.end(), std::pair{generation, f.entry});
      if (at != box->asked.end()) box->asked.erase(at);
      box->answers.push_back(std::move(f));
      if (left.fetch_sub(1) == 1) --box->running;
    }
    box->answered.notify_all();
    hooks::request_repaint();
  };
  // A tile's window is too small to spread its passes over the pool (a twin's task is about
  // 64k texels), so composited windows are spread instead, each answering when it is done.
  const bool composited =
      std::any_of(requests.begin(), requests.end(), [](const FillRequest& q) { return q.ahead; });
  if (composited) {
    job::parallel_for(requests.size(), fill);
  } else {
    for (std::size_t k = 0; k < requests.size(); ++k) fill(k);
  }
}

// The window textures of an upload list that nothing else holds, to their context's pool.
void pool_uploads(CompositePlan& p) {
  if (!p.context) return;
  std::vector<Texture> records;
  for (auto* list : {&p.pixels, &p.masks, &p.k_planes})
    for (LayerTexture& e : *list)
      if (e.texture && e.texture.use_count() == 1) records.push_back(std::move(*e.texture));
  p.pixels.clear();
  p.masks.clear();
  p.k_planes.clear();
  if (!records.empty()) p.context->return_textures(std::move(records));
}

// A fill's composited window, to the pool.
void pool_lanes(TileFill& f) {
  if (f.shown) f.lanes.push_back(std::move(*f.shown));
  f.shown.reset();
  if (!f.lanes.empty() && f.uploads.context) f.uploads.context->return_textures(std::move(f.lanes));
  f.lanes.clear();
}

// Spare upload lists are kept while their textures stay within this: each holds a texture of
// every layer of its window, and the spares of a document of many layers were gigabytes.
constexpr std::uint64_t SPARE_UPLOAD_BYTES = 256ull << 20;

void give_back(ViewState& s, CompositePlan&& uploads) {
  std::uint64_t kept = plan_bytes(uploads);
  for (const CompositePlan& p : s.spare_uploads) kept += plan_bytes(p);
  if (s.spare_uploads.size() < FILL_AHEAD_TILES * FILL_AHEAD_REQUESTS &&
      kept <= SPARE_UPLOAD_BYTES) {
    s.spare_uploads.push_back(std::move(uploads));
    return;
  }
  pool_uploads(uploads);
}

// A fill no longer wanted: its composited window goes to the texture pool, its windows back.
void give_back(ViewState& s, TileFill&& f) {
  pool_lanes(f);
  give_back(s, std::move(f.uploads));
}

// Takes the fill thread's answers; drops those of other generations and those no longer among
// the next `upcoming` entries (the queue was reordered).
void collect_fills(ViewState& s, const ViewPlan& plan, const std::vector<ViewTile>& upcoming) {
  if (!s.fills) return;
  {
    std::lock_guard lk(s.fills->m);
    for (auto& a : s.fills->answers) s.filled.push_back(std::move(a));
    s.fills->answers.clear();
  }
  std::vector<TileFill> kept;
  for (auto& f : s.filled) {
    const bool wanted = f.generation == plan.generation &&
                        std::find(upcoming.begin(), upcoming.end(), f.entry) != upcoming.end();
    if (wanted)
      kept.push_back(std::move(f));
    else
      give_back(s, std::move(f));
  }
  s.filled = std::move(kept);
}

// The next entries from the plan's position that a run would composite, at most a request's
// tiles for each request that may be out on `c`.
std::vector<ViewTile> upcoming_tiles(const ViewPlan& plan, const ViewComposite& cur,
                                     const ContextRef& c) {
  const std::size_t most = FILL_AHEAD_TILES * requests_ahead(c);
  std::vector<ViewTile> out;
  for (std::size_t i = plan.position; i < plan.queue.size() && out.size() < most; ++i)
    if (tile_work(plan, cur, plan.queue[i])) out.push_back(plan.queue[i]);
  return out;
}

// The inputs of a tile's window besides its layer windows, from the plan and the composite as
// they stand. `source` and `prepared` are the plan's own unless given.
WindowInputs window_inputs(ViewState& s, const ViewComposite& cur, const ViewPlan& plan,
                           const TileWork& w, bool upper, const ContextRef& c,
                           std::shared_ptr<const document::DocumentContent> source = nullptr,
                           std::shared_ptr<const PlanLists> prepared = nullptr) {
  WindowInputs in;
  // Without an owner the pointers only alias the plan's records, which outlive the call.
  in.source = source ? std::move(source)
                     : std::shared_ptr<const document::DocumentContent>(
                           std::shared_ptr<const document::DocumentContent>{}, &plan.source);
  in.prepared =
      prepared ? std::move(prepared)
               : std::shared_ptr<const PlanLists>(std::shared_ptr<const PlanLists>{}, &s.prepared);
  in.window = w.window;
  in.upper = upper;
  in.first = w.first;
  in.end = w.end;
  if (upper) {
    in.half_targets = cur.image && cur.image->format == Format::Rgba16Float;
    in.base = cur.base;
    in.base_k = cur.base_k;
    in.lower_x0 = cur.lower_region.x0;
    in.lower_y0 = cur.lower_region.y0;
    in.display = cur.display && plan.source.mode != document::MODE_RGB;
    if (in.display && plan.source.mode == document::MODE_CMYK)
      in.grid = cmyk_display_grid(*c, s.plan, plan.source.space);
  }
  in.device = c;
  return in;
}

// The layers and prepared forms of the plan as the fill thread composites from them: one copy
// per plan generation, of what the passes read (no alpha channels).
void share_fill_source(ViewState& s, const ViewPlan& plan) {
  if (s.fill_source && s.fill_source_generation == plan.generation) return;
  auto doc = std::make_shared<document::DocumentContent>();
  const document::DocumentContent& from = plan.source;
  doc->resources = from.resources;
  doc->layers = from.layers;
  doc->width = from.width;
  doc->height = from.height;
  doc->active = from.active;
  doc->next_layer_id = from.next_layer_id;
  doc->space = from.space;
  doc->mode = from.mode;
  doc->scale = from.scale;
  doc->grade_selection_layer = from.grade_selection_layer;
  s.fill_source = std::move(doc);
  s.fill_prepared = std::make_shared<const PlanLists>(s.prepared);
  s.fill_source_generation = plan.generation;
}

// One request for upcoming tiles not asked for yet, at most FILL_AHEAD_TILES of them, when
// another request may be out: true when it was posted. On a device whose kernels run natively
// the fill thread composites a tile's window too. An upper tile behind a pending lower one is
// not asked for yet: the kept base it blends over would not hold that tile, since the interface
// thread copies lower tiles into it, and the interface thread's own composite of it would run
// its layer kernels on the device, whose driver compiles each kernel at its first dispatch
// there (seconds to tens of seconds on a CPU device, the tiles waiting). It is asked for once
// the lower tiles before it are in; the lower tiles after it are asked for meanwhile.
bool ask_one(ViewState& s, const ViewPlan& plan, const ViewComposite& cur,
             const std::vector<ViewTile>& upcoming, const ContextRef& c) {
  // The tiles of this plan the fill thread has been asked for: answered and not taken yet, or
  // still out.
  std::vector<ViewTile> out;
  bool in_flight = false;
  {
    std::lock_guard lk(s.fills->m);
    if (s.fills->running >= requests_ahead(c)) return false;
    in_flight = s.fills->running > 0;
    for (const auto& [generation, entry] : s.fills->asked)
      if (generation == plan.generation) out.push_back(entry);
    for (const TileFill& f : s.fills->answers)
      if (f.generation == plan.generation) out.push_back(f.entry);
  }
  std::vector<FillRequest> requests;
  std::uint64_t bytes = 0;
  bool lower_pending = false;
  for (const ViewTile& entry : upcoming) {
    const bool have = std::any_of(s.filled.begin(), s.filled.end(),
                                  [&](const TileFill& f) { return f.entry == entry; }) ||
                      std::find(out.begin(), out.end(), entry) != out.end();
    const auto w = tile_work(plan, cur, entry);
    if (!w) continue;
    const bool upper = entry.part == UPPER;
    if (c->native && upper && lower_pending) continue;
    const bool ahead = c->native;
    if (!upper) lower_pending = true;
    const raster::Rect& e = w->window;
    const std::uint64_t area = (e.x1 - e.x0) * (e.y1 - e.y0);
    bytes += area * sizeof(raster::Rgba16) * (w->end - w->first);
    if (have) continue;
    // Beyond the bytes' bound only a first window is asked for, and only while nothing is out.
    if ((!requests.empty() || in_flight) && bytes > FILL_AHEAD_BYTES) break;
    if (requests.size() >= FILL_AHEAD_TILES) break;
    FillRequest q{entry, window_cuts(plan, w->first, w->end, e), {}, std::nullopt};
    if (ahead) {
      share_fill_source(s, plan);
      q.ahead = window_inputs(s, cur, plan, *w, upper, c, s.fill_source, s.fill_prepared);
    }
    if (!s.spare_uploads.empty()) {
      q.uploads = std::move(s.spare_uploads.back());
      s.spare_uploads.pop_back();
    }
    requests.push_back(std::move(q));
  }
  if (requests.empty()) return false;
  {
    std::lock_guard lk(s.fills->m);
    ++s.fills->running;
    for (const FillRequest& q : requests) s.fills->asked.emplace_back(plan.generation, q.entry);
  }
  FillThread::get().post([box = s.fills, requests = std::move(requests),
                          generation = plan.generation,
                          cmyk = plan.source.mode == document::MODE_CMYK]() mutable {
    fill_windows(box, std::move(requests), generation, cmyk);
  });
  return true;
}

// Asks the fill thread for the upcoming tiles that have no window yet, in as many requests as
// may be out.
void ask_fills(ViewState& s, const ViewPlan& plan, const ViewComposite& cur,
               const std::vector<ViewTile>& upcoming, const ContextRef& c) {
  if (!s.fills) s.fills = std::make_shared<FillBox>();
  // The fills still to do of an older plan's request are answered unworked.
  s.fills->wanted.store(plan.generation);
  // Each request posted counts against the requests out, so this ends.
  while (ask_one(s, plan, cur, upcoming, c)) {
  }
}

// Makes the entry's filled windows the tile's uploads, and hands over its window's composite
// when the fill thread made one: true when they were there, an error when their fill failed.
std::expected<bool, GpuError> take_fill(ViewState& s, const ContextRef& c, const ViewTile& entry,
                                        WindowComposite& made) {
  auto it = std::find_if(s.filled.begin(), s.filled.end(),
                         [&](const TileFill& f) { return f.entry == entry; });
  if (it == s.filled.end()) return false;
  if (it->failed) return std::unexpected(GpuError::Failed);
  if (it->uploads.context != c) {  // filled on a device since replaced
    s.filled.erase(it);
    return false;
  }
  made.lanes = std::move(it->lanes);
  made.shown = std::move(it->shown);
  give_back(s, std::exchange(s.tile_uploads, std::move(it->uploads)));
  s.filled.erase(it);
  return true;
}

// One tile: its window composited over the kept base (upper) or from transparency (lower),
// unless the fill thread has done so (`ahead`), and the tile itself copied out into the
// composite's textures.
void composite_tile(ViewState& s, ViewComposite& cur, const ContextRef& c, const ViewPlan& plan,
                    const ViewTile& entry, const raster::Rect& t, const TileWork& w,
                    WindowComposite ahead) {
  const bool upper = entry.part == UPPER;
  const raster::Rect& e = w.window;
  if (s.streaming && !s.fill_ahead) {
    s.tile_uploads.context = c;
    stream_layers(s, *c, plan, w.first, w.end, e);
  }
  Batch batch(c);
  BatchTextures textures;
  textures.context = c;
  textures.frame_width = e.x1 - e.x0;
  textures.frame_height = e.y1 - e.y0;
  WindowComposite made = std::move(ahead);
  if (made.lanes.empty()) {
    made = composite_window(batch, textures, c, s.streaming ? s.tile_uploads : s.plan,
                            window_inputs(s, cur, plan, w, upper, c));
  } else {
    ++s.tiles_composited_ahead;
  }
  const bool cmyk = plan.source.mode == document::MODE_CMYK;
  if (!t.empty()) {
    const std::uint64_t sx = t.x0 - e.x0, sy = t.y0 - e.y0, tw = t.x1 - t.x0, th = t.y1 - t.y0;
    const raster::Rect& target = upper ? cur.region : cur.lower_region;
    const std::uint64_t dx = t.x0 - target.x0, dy = t.y0 - target.y0;
    auto copy_out = [&](const Texture& from, const std::shared_ptr<Texture>& to) {
      if (to)
        batch.encoder.copy_texture_region(from.handle(), sx, sy, to->handle(), dx, dy, tw, th);
    };
    if (upper) {
      cur.note_written(t);
      copy_out(made.lanes[0], cur.image);
      if (cmyk && made.lanes.size() > 1) copy_out(made.lanes[1], cur.k_image);
      if (cur.display && made.shown) copy_out(*made.shown, cur.display);
    } else {
      copy_out(made.lanes[0], cur.base);
      if (cmyk && made.lanes.size() > 1) copy_out(made.lanes[1], cur.base_k);
    }
  }
  batch.submit();
  for (auto& l : made.lanes) textures.give_back(std::move(l));
  if (made.shown) textures.give_back(std::move(*made.shown));
  textures.finish();
}

// Numbers the finished images of every view, so that one is never taken for another's.
std::atomic<std::uint64_t> g_view_images{0};

std::expected<std::optional<ViewImage>, GpuError> view_body(ViewState& s, ViewPlan& plan,
                                                            std::uint64_t budget,
                                                            const ContextRef& c) {
  if (plan.generation != s.view_generation) return std::unexpected(GpuError::Failed);
  if (plan.device.lock() != c || s.plan.context != c) {
    s.current.reset();
    return std::unexpected(GpuError::Failed);
  }
  if (!s.current) return std::unexpected(GpuError::Failed);
  // Taken out for the call; every way out puts it back.
  struct PutBack {
    ViewState& s;
    ViewComposite cur;
    bool armed = true;
    ~PutBack() {
      if (armed) s.current = std::move(cur);
    }
  } held{s, std::move(*s.current)};
  s.current.reset();
  ViewComposite& cur = held.cur;

  const std::uint64_t start = s.tiles_done, quota = std::max<std::uint64_t>(budget, 1);
  const std::uint64_t W = plan.source.width, H = plan.source.height;
  const bool ahead = s.streaming && s.fill_ahead;
  std::vector<ViewTile> upcoming;
  if (ahead) {
    upcoming = upcoming_tiles(plan, cur, c);
    collect_fills(s, plan, upcoming);
  }
  while (plan.position < plan.queue.size()) {
    const ViewTile entry = plan.queue[plan.position];
    const bool upper = entry.part == UPPER;
    const raster::Rect t = plan.tile_rect(entry.index);
    if (!t.empty() && !rect_inside(t, upper ? cur.region : cur.lower_region)) {
      plan.deferred.push_back(entry);
      ++plan.position;
      continue;
    }
    const auto work = tile_work(plan, cur, entry);
    EDITOR_ASSERT(work, "a tile inside its part's region has work");
    const raster::Rect& e = work->window;
    if (e.empty() || e.x1 - e.x0 > c->max_texture_side || e.y1 - e.y0 > c->max_texture_side)
      return std::unexpected(GpuError::TooLarge);
    WindowComposite made;
    if (ahead) {
      const auto filled = take_fill(s, c, entry, made);
      if (!filled) return std::unexpected(filled.error());
      if (!*filled) break;  // its windows are still being filled
    }
    ++plan.position;
    ++s.tiles_done;
    composite_tile(s, cur, c, plan, entry, t, *work, std::move(made));
    // Past a few hundred tiles the screen is better off drawing everything again.
    if (upper && !t.empty() && !cur.redrawn) {
      const bool part = entry.index < plan.parts.size() && !plan.parts[entry.index].empty();
      cur.drawn.push_back(part ? plan.parts[entry.index] : t);
    }
    if (cur.drawn.size() > 512) {
      cur.drawn.clear();
      cur.redrawn = true;
    }
    if (cur.maps && entry.index < cur.maps->upper_pending.size())
      (upper ? cur.maps->upper_pending : cur.maps->lower_pending)[entry.index] = 0;
    if (s.tiles_done - start >= quota) break;
  }
  if (ahead && plan.position < plan.queue.size())
    ask_fills(s, plan, cur, upcoming_tiles(plan, cur, c), c);
  if (plan.position >= plan.queue.size()) s.release_tile_uploads();
  if (plan.position < plan.queue.size() || !plan.deferred.empty())
    return std::optional<ViewImage>{};

  cur.split = plan.split;
  cur.lower_keys = std::move(plan.lower_keys);
  cur.upper_keys = std::move(plan.upper_keys);
  cur.maps.reset();
  ViewImage image{cur.image,
                  cur.display ? cur.display : cur.image,
                  cur.k_image,
                  c,
                  cur.region.x0,
                  cur.region.y0,
                  W,
                  H};
  image.serial = g_view_images.fetch_add(1, std::memory_order_relaxed) + 1;
  if (!cur.redrawn && cur.finished != 0) {
    image.after = cur.finished;
    image.changed = std::move(cur.drawn);
  }
  cur.finished = image.serial;
  cur.drawn.clear();
  cur.redrawn = false;
  held.armed = false;
  s.current = std::move(cur);
  s.retire_lower_textures(plan.source.layers, plan.split);
  return std::optional<ViewImage>{std::move(image)};
}

}  // namespace

const std::shared_ptr<hal::Buffer>& cmyk_display_grid(GpuContext& c, CompositePlan& plan,
                                                      std::uint8_t space) {
  if (!plan.cmyk_grid || plan.cmyk_grid_space != space) {
    const auto ws = color::space_from_byte(space).value_or(color::WorkingSpace::Srgb);
    plan.cmyk_grid =
        c.device->create_buffer_init(std::as_bytes(cmyk::gpu_grid(ws)), hal::BUFFER_STORAGE);
    plan.cmyk_grid_space = space;
  }
  return plan.cmyk_grid;
}

bool wait_for_fills(const ViewState& s, std::chrono::steady_clock::time_point until) {
  if (!s.fills) return true;
  std::unique_lock lk(s.fills->m);
  return s.fills->answered.wait_until(
      lk, until, [&] { return !s.fills->answers.empty() || s.fills->running == 0; });
}

void stop_fill_thread() {
  if (g_fill_thread_made.load()) FillThread::get().stop();
  if (g_screen_thread_made.load()) FillThread::screen().stop();
}

bool post_screen_task(std::function<void()> task) {
  return FillThread::screen().post(std::move(task));
}

void ViewComposite::note_written(const raster::Rect& tile) {
  // The log only needs to reach back to the textures set aside, at most a few runs.
  constexpr std::size_t MOST = 4096;
  if (written.size() >= MOST) {
    written.erase(written.begin(), written.begin() + MOST / 2);
    written_from += MOST / 2;
  }
  written.push_back(tile);
}

void ViewComposite::forget_written() {
  written_from = writes();
  written.clear();
}

void ViewState::release_tile_uploads() {
  std::vector<CompositePlan> uploads = std::move(spare_uploads);
  spare_uploads.clear();
  if (!tile_uploads.pixels.empty() || !tile_uploads.masks.empty() ||
      !tile_uploads.k_planes.empty()) {
    uploads.push_back(std::move(tile_uploads));
    tile_uploads = CompositePlan{};
  }
  if (filled.empty() && uploads.empty()) return;
  // Their textures go to the context's pool on the fill thread, not in the frame: the next
  // run's windows take them from there rather than making their own, whose first write would
  // wait for the device (the pool frees what it has no room for).
  FillThread::get().post(
      [gone = std::make_shared<std::pair<std::vector<TileFill>, std::vector<CompositePlan>>>(
           std::move(filled), std::move(uploads))] {
        for (TileFill& f : gone->first) {
          pool_lanes(f);
          pool_uploads(f.uploads);
        }
        for (CompositePlan& p : gone->second) pool_uploads(p);
      });
  filled.clear();
}

void retire_textures(std::vector<LayerTexture>& list, std::vector<TileTrack>& splits,
                     const std::vector<std::uint64_t>& lower_ids, std::uint64_t generation) {
  std::vector<LayerTexture> kept;
  for (auto& e : list) {
    const bool lower = std::find(lower_ids.begin(), lower_ids.end(), e.key) != lower_ids.end();
    const std::uint64_t unchanged = generation > e.last_changed ? generation - e.last_changed : 0;
    if (!lower || unchanged <= 3) {
      kept.push_back(std::move(e));
      continue;
    }
    std::erase_if(splits, [&](const TileTrack& t) { return t.key == e.key; });
    const std::uint64_t w = e.texture ? e.texture->width : 0, h = e.texture ? e.texture->height : 0;
    splits.push_back(TileTrack{std::move(e.tiles), e.key, w, h, generation});
  }
  list = std::move(kept);
}

void ViewState::retire_lower_textures(const std::vector<document::Layer>& layers,
                                      std::uint64_t split) {
  if (split == 0 || !current || current->split != split || !current->base) return;
  std::vector<std::uint64_t> lower_ids;
  for (std::size_t i = 0; i < split && i < layers.size(); ++i) lower_ids.push_back(layers[i].id);
  const std::uint64_t g = plan.generation;
  retire_textures(plan.pixels, pixel_splits, lower_ids, g);
  retire_textures(plan.masks, mask_splits, lower_ids, g);
  retire_textures(plan.k_planes, k_splits, lower_ids, g);
}

std::uint64_t view_split(const document::DocumentContent& content, std::uint64_t active) {
  const auto& layers = content.layers;
  if (active >= layers.size()) return layers.size();
  std::size_t r = active;
  // Up to the top-level layer holding it; a broken parent link ends the walk.
  for (std::size_t steps = 0; layers[r].parent && steps < layers.size(); ++steps) {
    const auto up = content.index_of(*layers[r].parent);
    if (!up) break;
    r = *up;
  }
  std::size_t s = document::group_start(layers, r);
  while (s > 0 && layers[r].clipped) {
    r = s - 1;
    s = document::group_start(layers, r);
  }
  return s;
}

double parts_margin(std::uint64_t w, std::uint64_t h) {
  double a = double(w) * double(h);
  if (a == 0.0) a = 1.0;
  const double m = (std::sqrt(std::max(1.3 * a, 12'000'000.0) / a) - 1.0) * 0.5;
  return std::clamp(m, 0.1, 0.35);
}

std::expected<std::optional<ViewImage>, GpuError> document_view(ViewState& state, ViewPlan& plan,
                                                                std::uint64_t budget) {
  auto result = guarded<std::optional<ViewImage>>(
      [&](const ContextRef& c) { return view_body(state, plan, budget, c); });
  // Profiling waits here so that a device error shows up next to the composite that caused it.
  if (profile_enabled()) wait_and_report();
  return result;
}

}  // namespace gpu::composite
