#include "gpu/screen.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "color.hpp"
#include "gpu/composite.hpp"
#include "gpu/host_texels.hpp"
#include "gpu/transfer.hpp"
#include "gpu/view.hpp"
#include "hooks.hpp"

namespace gpu::screen {

// [SECTION] state

void ScreenState::release() {
  *this = ScreenState{};
}

std::shared_ptr<Texture> view_texture(hal::Device& device, std::uint64_t width,
                                      std::uint64_t height) {
  // In host memory where the device allows, so that the native engine presents into it in
  // place and the read-back copies no staging buffer.
  if (auto t = hal::create_host_texture(device, width, height, Format::Rgba8Unorm))
    return std::make_shared<Texture>(std::move(t), width, height, Format::Rgba8Unorm);
  return std::make_shared<Texture>(new_texture(device, width, height, Format::Rgba8Unorm));
}

// [SECTION] parameters

raster::Rect drawn_part(const ScreenView& view) {
  const raster::Rect whole{0, 0, view.width, view.height};
  if (!view.part) return whole;
  const raster::Rect& p = *view.part;
  const std::uint64_t x0 = std::min(p.x0, view.width), y0 = std::min(p.y0, view.height);
  return {x0, y0, std::clamp(p.x1, x0, view.width), std::clamp(p.y1, y0, view.height)};
}

double clamp_span(double span) {
  return std::max(span, 0.000001);
}

Sampling sampling_for(double span) {
  const double s = clamp_span(span);
  if (s >= 0.999999) return Sampling::Mean;
  if (s > 0.5) return Sampling::Smooth;
  return Sampling::Squares;
}

namespace {

// The working space the tables and the matrix are made for: sRGB for gray sources and for
// values shown without conversion.
color::WorkingSpace table_space(std::uint8_t space, std::uint32_t what) {
  if (what > 0) return color::WorkingSpace::Srgb;
  return color::space_or_srgb(space);
}

}  // namespace

static_assert(std::int32_t(Sampling::Mean) == PRESENT_MEAN &&
              std::int32_t(Sampling::Smooth) == PRESENT_SMOOTH &&
              std::int32_t(Sampling::Squares) == PRESENT_SQUARES);

PresentPrm present_params(const ScreenView& view, const ScreenOptions& options, std::uint32_t what,
                          std::uint64_t source_width, std::uint64_t source_height) {
  PresentPrm p;
  const color::WorkingSpace s = table_space(options.space, what);
  const bool colour = what == 0;
  p.convert = colour && s != color::WorkingSpace::Srgb ? 1u : 0u;
  p.gamut_warning = colour && (options.flags & GAMUT_WARNING) ? 1u : 0u;
  p.clip_map = !colour                           ? PRESENT_CLIP_NONE
               : options.clipping == CLIP_WHITES ? PRESENT_CLIP_WHITES
               : options.clipping == CLIP_BLACKS ? PRESENT_CLIP_BLACKS
                                                 : PRESENT_CLIP_NONE;
  p.to_srgb = color::space_matrix(s, color::WorkingSpace::Srgb).m;
  p.fit = block_from<GamutFitPrm>(color::display_tables(s).fit.gpu_block());
  p.origin_x = static_cast<float>(view.origin_x);
  p.origin_y = static_cast<float>(view.origin_y);
  p.span = static_cast<float>(clamp_span(view.span));
  p.width = static_cast<float>(source_width);
  p.height = static_cast<float>(source_height);
  p.sampling = static_cast<std::int32_t>(sampling_for(view.span));
  p.what = static_cast<std::int32_t>(what);
  const raster::Rect part = drawn_part(view);
  p.part_x = static_cast<std::int32_t>(part.x0);
  p.part_y = static_cast<std::int32_t>(part.y0);
  p.part_width = static_cast<std::int32_t>(part.x1 - part.x0);
  p.part_height = static_cast<std::int32_t>(part.y1 - part.y0);
  return p;
}

// [SECTION] present tables

namespace {

struct PresentTables {
  std::shared_ptr<hal::Buffer> dec;  // linear light of each 16-bit step of the space's encoding
  std::shared_ptr<hal::Buffer> enc;  // 8-bit-unit sRGB encoding of each 16-bit step of linear light
};

std::shared_ptr<hal::Buffer> table_buffer(hal::Device& d, const color::Table16& t) {
  return d.create_buffer_init(std::as_bytes(std::span<const float>(t)),
                              hal::BUFFER_STORAGE | hal::BUFFER_COPY_SRC);
}

// Looked up and built under the context's lock, so each space gets one entry per context.
std::shared_ptr<PresentTables> present_tables(GpuContext& c, color::WorkingSpace s) {
  const auto key = static_cast<std::uint8_t>(s);
  std::lock_guard lk(c.screen_mutex);
  for (const auto& [space, entry] : c.screen)
    if (space == key) return std::static_pointer_cast<PresentTables>(entry);
  auto made = std::make_shared<PresentTables>(
      PresentTables{table_buffer(*c.device, color::display_tables(s).dec),
                    table_buffer(*c.device, color::encode_table())});
  c.screen.emplace_back(key, made);
  return made;
}

// [SECTION] uploads

std::vector<std::size_t> all_tiles(std::size_t n) {
  std::vector<std::size_t> v(n);
  std::iota(v.begin(), v.end(), std::size_t{0});
  return v;
}

// At most one upload is held: showing another kind of source drops it.
void drop_plane(ScreenState& st) {
  st.plane_upload.reset();
  st.uploaded_tiles.clear();
}

void upload_colour(GpuContext& c, ScreenState& st, const raster::RgbaRaster& r,
                   std::uint64_t generation) {
  const bool same_size = st.color_upload && st.color_upload->width == r.width() &&
                         st.color_upload->height == r.height();
  if (!same_size || st.generation != generation) {
    if (!same_size)
      st.color_upload = new_texture(*c.device, r.width(), r.height(), Format::Rgba32Float);
    composite::upload_tiles(c, *st.color_upload, r, all_tiles(r.slot_count()));
  }
  st.generation = generation;
  drop_plane(st);
}

void upload_plane(GpuContext& c, ScreenState& st, const raster::MaskRaster& r) {
  const std::array<std::uint64_t, 4> geometry = {r.width(), r.height(), r.tiles_x(), r.tiles_y()};
  std::vector<std::size_t> dirty;
  if (st.plane_upload && st.plane_upload->width == r.width() &&
      st.plane_upload->height == r.height()) {
    const bool same_geometry =
        st.plane_geometry == geometry && st.uploaded_tiles.size() == r.slot_count();
    for (std::size_t i = 0; i < r.slot_count(); ++i)
      if (!same_geometry || st.uploaded_tiles[i] != r.tile_handle(i)) dirty.push_back(i);
  } else {
    st.plane_upload = new_texture(*c.device, r.width(), r.height(), Format::R32Float);
    dirty = all_tiles(r.slot_count());
  }
  composite::upload_tiles(c, *st.plane_upload, r, dirty);
  // Holding the handles keeps the tiles shared, so any later write copies them first and the
  // comparison above sees a new handle.
  st.uploaded_tiles.resize(r.slot_count());
  for (std::size_t i = 0; i < r.slot_count(); ++i) st.uploaded_tiles[i] = r.tile_handle(i);
  st.plane_geometry = geometry;
  st.color_upload.reset();
}

const ContextRef* context_of(const ScreenSource& source) {
  if (const auto* t = std::get_if<TextureSource>(&source)) return &t->context;
  if (const auto* ch = std::get_if<ChannelSource>(&source)) return &ch->context;
  return nullptr;
}

}  // namespace

// [SECTION] rendering

std::expected<bool, GpuError> render(const ContextRef& ref, ScreenState& state,
                                     const ScreenSource& source, std::uint64_t generation,
                                     const ScreenView& view, const ScreenOptions& options,
                                     bool direct) {
  GpuContext& c = *ref;
  if (view.width == 0 || view.height == 0 || view.width > c.max_texture_side ||
      view.height > c.max_texture_side)
    return std::unexpected(GpuError::TooLarge);
  if (direct && !c.shared) return std::unexpected(GpuError::Unavailable);
  if (const ContextRef* owner = context_of(source); owner && owner->get() != &c)
    return std::unexpected(GpuError::Failed);

  bool made = false;
  if (!state.built || state.context.get() != &c) {
    state.release();
    state.view = view_texture(*c.device, view.width, view.height);
    state.context = ref;
    state.built = true;
    made = true;
  } else if (state.width != view.width || state.height != view.height) {
    state.view = view_texture(*c.device, view.width, view.height);
    made = true;
  }
  state.width = view.width;
  state.height = view.height;

  const Texture* src = nullptr;
  std::uint32_t what = 0;
  if (const auto* t = std::get_if<TextureSource>(&source)) {
    state.color_upload.reset();
    drop_plane(state);
    src = t->texture.get();
  } else if (const auto* ch = std::get_if<ChannelSource>(&source)) {
    state.color_upload.reset();
    drop_plane(state);
    if (ch->channel == 3 && ch->k) {
      src = ch->k.get();
      what = 2;
    } else {
      src = ch->color.get();
      what = 2 + static_cast<std::uint32_t>(std::min<std::uint64_t>(ch->channel, 2));
    }
  } else if (const auto* tiles = std::get_if<TilesSource>(&source)) {
    if (tiles->raster) upload_colour(c, state, *tiles->raster, generation);
    src = state.color_upload ? &*state.color_upload : nullptr;
  } else if (const auto* tc = std::get_if<TilesChannelSource>(&source)) {
    if (tc->raster) upload_colour(c, state, *tc->raster, generation);
    src = state.color_upload ? &*state.color_upload : nullptr;
    what = 2 + static_cast<std::uint32_t>(std::min<std::uint64_t>(tc->channel, 2));
  } else if (const auto* plane = std::get_if<PlaneSource>(&source)) {
    if (plane->raster) upload_plane(c, state, *plane->raster);
    src = state.plane_upload ? &*state.plane_upload : nullptr;
    what = 1;
  }
  if (src == nullptr || !src->handle()) return std::unexpected(GpuError::Failed);

  const auto tables = present_tables(c, table_space(options.space, what));
  const auto prm = present_params(view, options, what, src->width, src->height);
  const std::array<Binding, 5> bindings = {read(*src), write(*state.view),
                                           buffer(params_buffer(c, prm)), buffer(tables->dec),
                                           buffer(tables->enc)};
  const raster::Rect part = drawn_part(view);
  if (part.empty()) return made;
  Batch batch(ref);
  const auto groups = [](std::uint64_t n) { return static_cast<std::uint32_t>((n + 15) / 16); };
  run(batch, "present", bindings, groups(part.x1 - part.x0), groups(part.y1 - part.y0));
  batch.submit();
  return made;
}

std::expected<bool, GpuError> render_view(ScreenState& state, const ScreenSource& source,
                                          std::uint64_t generation, const ScreenView& view,
                                          const ScreenOptions& options, bool direct) {
  ScreenView v = view;
  v.width = std::max<std::uint64_t>(v.width, 1);
  v.height = std::max<std::uint64_t>(v.height, 1);
  return guarded<bool>([&](const ContextRef& c) {
    return render(c, state, source, generation, v, options, direct);
  });
}

// [SECTION] renders off the interface thread

namespace {

// How long a render waits for the device's tiles of its source at most: they take milliseconds;
// past this the device is stuck, and the picture is drawn as it stands.
constexpr std::uint64_t RENDER_AFTER_WAIT_NS = 10'000'000'000;

// The render, then the drawn part's rows out of the view texture's host memory.
bool render_on_host(const ContextRef& c, HostRender& job) {
  // The source is read in host memory, beside the device's queue: tiles still being written
  // read as what the texture held before, the checkerboard of a new one or an older picture.
  // A device that never finishes them is lost, and the wait ends with it.
  if (job.after != 0) (void)c->device->wait(job.after, RENDER_AFTER_WAIT_NS);
  ScreenView view = job.view;
  view.width = std::max<std::uint64_t>(view.width, 1);
  view.height = std::max<std::uint64_t>(view.height, 1);
  if (!render(c, job.state, job.source, job.generation, view, job.options, false)) return false;
  if (!job.state.view) return false;
  // The present's twin has written the view when render returns; a form it declines ran on the
  // device, and this wait is for that.
  const auto texels = transfer::host_texels(*c, *job.state.view);
  if (!texels || !*texels) return false;
  const raster::Rect part = drawn_part(view);
  job.width = part.x1 - part.x0;
  job.height = part.y1 - part.y0;
  const std::uint64_t row = job.width * 4;
  job.rows.resize(row * job.height);
  for (std::uint64_t y = 0; y < job.height; ++y)
    std::memcpy(job.rows.data() + y * row,
                texels->data + (part.y0 + y) * texels->row_pitch + part.x0 * 4, row);
  return true;
}

}  // namespace

bool host_render_possible(const GpuContext& c, const ScreenSource& source) {
  const auto* t = std::get_if<TextureSource>(&source);
  return c.native && t && t->texture && t->texture->handle() &&
         hal::host_texels(*t->texture->handle());
}

bool start_host_render(const ContextRef& c, std::shared_ptr<HostRender> job) {
  return composite::post_screen_task([c, job] {
    bool ok = false;
    try {
      ok = render_on_host(c, *job);
    } catch (const std::bad_alloc&) {
      ok = false;  // the rows could not be had: the canvas renders this picture again
    }
    {
      std::lock_guard lk(job->signal_mutex);
      job->done->store(ok ? 1 : 2, std::memory_order_release);
    }
    job->signal.notify_all();
    hooks::request_repaint();
  });
}

bool wait_host_render(HostRender& job, std::chrono::steady_clock::time_point until) {
  std::unique_lock lk(job.signal_mutex);
  return job.signal.wait_until(lk, until,
                               [&] { return job.done->load(std::memory_order_acquire) != 0; });
}

// [SECTION] read-back

std::vector<std::uint8_t> pack_rows(std::span<const std::byte> data, std::uint64_t stride,
                                    std::uint64_t width, std::uint64_t rows) {
  std::vector<std::uint8_t> out(width * 4 * rows);
  for (std::uint64_t y = 0; y < rows; ++y)
    std::memcpy(out.data() + y * width * 4, data.data() + y * stride, width * 4);
  return out;
}

std::expected<std::vector<std::uint8_t>, GpuError> read_view(const ScreenState& state) {
  if (!state.built || !state.view) return std::unexpected(GpuError::Failed);
  auto ctx = context();
  if (!ctx) return std::unexpected(ctx.error());
  GpuContext& c = **ctx;
  if (state.context.get() != &c) return std::unexpected(GpuError::Failed);
  std::vector<std::uint8_t> out;
  out.reserve(state.width * state.height * 4);
  GlGuard gl(c);
  push_scopes(c);
  const bool ok = transfer::read_rows(c, *state.view, 0, state.height, 4,
                                      [&](std::uint64_t, std::uint64_t rows,
                                          std::span<const std::byte> mapped, std::uint64_t stride) {
                                        const auto part =
                                            pack_rows(mapped, stride, state.width, rows);
                                        out.insert(out.end(), part.begin(), part.end());
                                      });
  const bool caught = pop_scopes(c);
  if (!ok || caught || c.is_lost()) return std::unexpected(GpuError::Failed);
  return out;
}

}  // namespace gpu::screen
