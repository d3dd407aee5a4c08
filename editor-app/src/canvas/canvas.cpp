#include "canvas/canvas.hpp"

#include <imgui.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "canvas/input.hpp"
#include "document/convert.hpp"
#include "document/cpu.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/mod.hpp"
#include "gpu/transfer.hpp"
#include "gpu/view.hpp"
#include "hooks.hpp"
#include "reduced.hpp"
#include "shell/icons.hpp"
#include "shell/shell.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

namespace canvas {

float snap_scale(float ppp) {
  return std::max(ppp, 0.5f);
}

float round_away(float x) {
  return std::round(x);
}  // std::round rounds halves away from zero

Vec2 image_top_left(const CanvasView& v, std::optional<Size> doc) {
  if (!doc) return {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity()};
  const float s = snap_scale(v.pixels_per_point);
  const Vec2 c = v.canvas_rect.centre();
  const float tx = c.x + v.pan.x - static_cast<float>(doc->width) * v.zoom / 2.0f;
  const float ty = c.y + v.pan.y - static_cast<float>(doc->height) * v.zoom / 2.0f;
  return {round_away(tx * s) / s, round_away(ty * s) / s};
}

Vec2 screen_to_image(Vec2 tl, float zoom, Vec2 p) {
  return {(p.x - tl.x) / zoom, (p.y - tl.y) / zoom};
}

Vec2 image_to_screen(Vec2 tl, float zoom, Vec2 q) {
  return {tl.x + zoom * q.x, tl.y + zoom * q.y};
}

Vec2 pixel_centre(Vec2 p, float ppp) {
  const float s = snap_scale(ppp);
  return {(std::floor(p.x * s) + 0.5f) / s, (std::floor(p.y * s) + 0.5f) / s};
}

void zoom_about(CanvasView& v, std::optional<Size> doc, float z, Vec2 p) {
  if (!doc) return;
  const float s = snap_scale(v.pixels_per_point);
  z = std::clamp(z, 0.01f / s, 32.0f / s);
  const float w = static_cast<float>(doc->width), h = static_cast<float>(doc->height);
  const Vec2 c = v.canvas_rect.centre();
  const Vec2 o{c.x + v.pan.x - v.zoom * w / 2.0f, c.y + v.pan.y - v.zoom * h / 2.0f};
  const Vec2 q{(p.x - o.x) / v.zoom, (p.y - o.y) / v.zoom};
  const Vec2 o2{p.x - q.x * z, p.y - q.y * z};
  v.pan = {o2.x + z * w / 2.0f - c.x, o2.y + z * h / 2.0f - c.y};
  v.zoom = z;
}

float fit_zoom(const Rect& r, Size doc) {
  const float wc = r.width(), hc = r.height();
  if (!(wc > 0.0f)) return 1.0f;
  const float a = (wc - FIT_MARGIN) / static_cast<float>(doc.width);
  const float b = (hc - FIT_MARGIN) / static_cast<float>(doc.height);
  float z = std::isnan(a) ? b : std::isnan(b) ? a : std::min(a, b);
  if (z < FIT_MIN) z = FIT_MIN;
  if (z > FIT_MAX) z = FIT_MAX;
  return z;
}

bool refit_on_resize(const CanvasView& v, const Rect& before, Size doc) {
  const Rect& now = v.canvas_rect;
  if (now.width() == before.width() && now.height() == before.height()) return false;
  if (!(before.width() > 0.0f && before.height() > 0.0f)) return false;
  return v.pan.x == 0.0f && v.pan.y == 0.0f && v.zoom == fit_zoom(before, doc);
}

void apply_fit(CanvasView& v, Size doc) {
  v.zoom = fit_zoom(v.canvas_rect, doc);
  v.pan = {};
  v.fit_requested = false;
}

float zoom_in_step(float z) {
  const float t = z * 1.01f;
  for (float step : ZOOM_STEPS)
    if (t < step) return step;
  return z * 1.5f;
}

float zoom_out_step(float z) {
  const float t = z / 1.01f;
  for (auto it = ZOOM_STEPS.rbegin(); it != ZOOM_STEPS.rend(); ++it)
    if (t > *it) return *it;
  return z / 1.5f;
}

void zoom_in(CanvasView& v, std::optional<Size> doc) {
  zoom_about(v, doc, zoom_in_step(v.pixels_per_point * v.zoom) / v.pixels_per_point,
             v.canvas_rect.centre());
}

void zoom_out(CanvasView& v, std::optional<Size> doc) {
  zoom_about(v, doc, zoom_out_step(v.pixels_per_point * v.zoom) / v.pixels_per_point,
             v.canvas_rect.centre());
}

void zoom_100(CanvasView& v, std::optional<Size> doc) {
  zoom_about(v, doc, 1.0f / v.pixels_per_point, v.canvas_rect.centre());
}

void wheel(CanvasView& v, std::optional<Size> doc, Vec2 p, float f, Vec2 scroll, bool command) {
  if (f != 1.0f) {
    zoom_about(v, doc, v.zoom * f, p);
  } else if (scroll.x == 0.0f && scroll.y == 0.0f) {
    return;
  } else if (command) {
    zoom_about(v, doc, v.zoom * std::exp(0.004f * scroll.y), p);
  } else {
    v.pan.x += scroll.x;
    v.pan.y += scroll.y;
  }
}

std::uint32_t preview_side_limit(float ppp, const Rect& r) {
  const float side = ppp * std::max(r.width(), r.height());
  // Negative or not-a-number counts as 0, which the clamp raises to the lower bound.
  const std::uint64_t n = side > 0.0f ? static_cast<std::uint64_t>(std::min(side, 1e9f)) : 0;
  return static_cast<std::uint32_t>(std::clamp<std::uint64_t>(n, 2560, 4096));
}

bool hand_override(bool space_down, bool text_focus) {
  return space_down && !text_focus;
}

namespace {
// The overlap of the canvas and the image on screen; none when they do not overlap.
std::optional<Rect> overlap(const CanvasView& v, Vec2 tl, Size doc) {
  const float w = static_cast<float>(doc.width) * v.zoom,
              h = static_cast<float>(doc.height) * v.zoom;
  const Rect o{std::max(v.canvas_rect.x0, tl.x), std::max(v.canvas_rect.y0, tl.y),
               std::min(v.canvas_rect.x1, tl.x + w), std::min(v.canvas_rect.y1, tl.y + h)};
  if (!(v.zoom > 0.0f) || !(o.x0 < o.x1) || !(o.y0 < o.y1)) return std::nullopt;
  return o;
}
}  // namespace

VisibleView visible_view(const CanvasView& v, Vec2 tl, Size doc) {
  VisibleView out;
  out.physical_zoom = v.zoom * v.pixels_per_point;
  const auto o = overlap(v, tl, doc);
  if (!o) return out;
  const float left = o->x0, top = o->y0, right = o->x1, bottom = o->y1;
  out.visible = true;
  auto lo = [&](float a, float origin, std::uint64_t limit) {
    const float t = std::trunc((a - origin) / v.zoom);
    return std::min<std::uint64_t>(t > 0.0f ? static_cast<std::uint64_t>(t) : 0, limit);
  };
  auto hi = [&](float a, float origin, std::uint64_t limit) {
    const float t = std::ceil((a - origin) / v.zoom);
    return std::min<std::uint64_t>(t > 0.0f ? static_cast<std::uint64_t>(t) : 0, limit);
  };
  out.rect = {lo(left, tl.x, doc.width), lo(top, tl.y, doc.height), hi(right, tl.x, doc.width),
              hi(bottom, tl.y, doc.height)};
  return out;
}

void write_view_record(document::ViewRecord& out, const VisibleView& vis) {
  out.visible = vis.visible;
  out.visible_rect = vis.rect;
  out.zoom = vis.physical_zoom;
}

std::optional<Placement> texture_placement(const CanvasView& v, Vec2 tl, Size doc, double scale,
                                           Vec2 offset) {
  const auto o = overlap(v, tl, doc);
  if (!o) return std::nullopt;
  const double left = o->x0, top = o->y0, right = o->x1, bottom = o->y1;
  const double p = std::max(v.pixels_per_point, 0.25f);
  const double x0 = std::floor(left * p), y0 = std::floor(top * p);
  const double x1 = std::ceil(right * p), y1 = std::ceil(bottom * p);
  Placement out;
  out.region.width = std::max<std::uint64_t>(static_cast<std::uint64_t>(x1 - x0), 1);
  out.region.height = std::max<std::uint64_t>(static_cast<std::uint64_t>(y1 - y0), 1);
  const double zp = static_cast<double>(v.zoom) * p;
  out.region.step = scale / zp;
  out.region.sx = scale * (x0 - tl.x * p) / zp - offset.x;
  out.region.sy = scale * (y0 - tl.y * p) / zp - offset.y;
  out.screen = {static_cast<float>(x0 / p), static_cast<float>(y0 / p),
                static_cast<float>((x0 + static_cast<double>(out.region.width)) / p),
                static_cast<float>((y0 + static_cast<double>(out.region.height)) / p)};
  return out;
}

Rect whole_pixel_rect(const Rect& r, float pixels_per_point) {
  const double p = std::max(pixels_per_point, 0.25f);
  // Edges a rounding away from a pixel's edge are on it.
  constexpr double NEAR = 1e-3;
  const auto up = [&](float e) { return static_cast<float>(std::ceil(e * p - NEAR) / p); };
  const auto down = [&](float e) { return static_cast<float>(std::floor(e * p + NEAR) / p); };
  const float x0 = up(r.x0), y0 = up(r.y0);
  return {x0, y0, std::max(x0, down(r.x1)), std::max(y0, down(r.y1))};
}

bool parts_zoom(float physical_zoom, float reduced_scale) {
  return physical_zoom > PARTS_THRESHOLD * reduced_scale;
}

int badge_percent(std::uint64_t touched, std::uint64_t pending) {
  const std::uint64_t m = std::max(touched, pending);
  if (m == 0) return 0;
  return static_cast<int>(std::min<std::uint64_t>((m - pending) * 100 / m, 99));
}

std::uint64_t parts_touched(std::uint64_t a, std::uint64_t b, std::uint64_t part) {
  if (part == 0 || b <= a) return 0;
  return (b + part - 1) / part - a / part;
}

std::array<std::uint8_t, 16> checker_texels() {
  return {204, 204, 204, 255, 242, 242, 242, 255, 242, 242, 242, 255, 204, 204, 204, 255};
}

Rect opening_preview_rect(const Rect& r, std::uint64_t w, std::uint64_t h) {
  float scale = std::min((r.width() - 48.0f) / static_cast<float>(w),
                         (r.height() - 48.0f) / static_cast<float>(h));
  if (!(scale > 0.01f)) scale = 0.01f;
  const Vec2 c = r.centre();
  const float hw = static_cast<float>(w) * scale / 2.0f, hh = static_cast<float>(h) * scale / 2.0f;
  return {c.x - hw, c.y - hh, c.x + hw, c.y + hh};
}

// ---- texture slots ----

std::uint64_t row_pitch(std::uint64_t width) {
  return (width + 63) / 64 * 256;
}

std::vector<std::uint8_t> strip_padding(std::span<const std::uint8_t> padded, std::uint64_t width,
                                        std::uint64_t height) {
  const std::uint64_t pitch = row_pitch(width), row = width * 4;
  // Rows appended rather than written over a zeroed buffer: the canvas strips a whole view
  // (megabytes) in the frame that picks a read-back up, and zeroing it first doubles the writes.
  std::vector<std::uint8_t> out;
  out.reserve(row * height);
  for (std::uint64_t y = 0; y < height && (y * pitch + row) <= padded.size(); ++y) {
    const auto from = padded.begin() + static_cast<std::ptrdiff_t>(y * pitch);
    out.insert(out.end(), from, from + static_cast<std::ptrdiff_t>(row));
  }
  out.resize(row * height);  // rows the read-back lacks stay zero
  return out;
}

namespace {
// Calls `put(texel x, texel y, source x, source y)` for each texel whose centre falls on a
// source pixel: the nearest pixel, as the render shows it at any zoom.
template <class Put>
void sample_nearest(const Region& r, std::uint64_t sw, std::uint64_t sh, Put put) {
  for (std::uint64_t ty = 0; ty < r.height; ++ty) {
    const double y = std::floor(r.sy + (static_cast<double>(ty) + 0.5) * r.step);
    if (y < 0 || y >= static_cast<double>(sh)) continue;
    for (std::uint64_t tx = 0; tx < r.width; ++tx) {
      const double x = std::floor(r.sx + (static_cast<double>(tx) + 0.5) * r.step);
      if (x < 0 || x >= static_cast<double>(sw)) continue;
      put(tx, ty, static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y));
    }
  }
}

std::uint8_t gray_byte(float v) {
  const float c = v >= 0.0f ? std::min(v, 1.0f) : 0.0f;  // NaN reads 0
  return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

// A plane or one channel over white, in gray; texels off the source stay transparent.
raster::ByteImage cpu_gray_render(const SlotSource& source, const Region& r) {
  raster::ByteImage img{r.width, r.height, std::vector<std::uint8_t>(r.width * r.height * 4, 0)};
  auto set = [&](std::uint64_t tx, std::uint64_t ty, float v) {
    const std::size_t i = (ty * r.width + tx) * 4;
    const std::uint8_t g = gray_byte(v);
    img.bytes[i] = img.bytes[i + 1] = img.bytes[i + 2] = g;
    img.bytes[i + 3] = 255;
  };
  if (source.plane) {
    const raster::MaskRaster& m = *source.plane;
    sample_nearest(r, m.width(), m.height(),
                   [&](std::uint64_t tx, std::uint64_t ty, std::uint64_t x, std::uint64_t y) {
                     set(tx, ty, static_cast<float>(m.get(x, y)) / 65535.0f);
                   });
  } else {
    const raster::RgbaRaster& c = *source.colour;
    const std::size_t lane = std::min<std::size_t>(source.channel.value_or(0), 2);
    sample_nearest(r, c.width(), c.height(),
                   [&](std::uint64_t tx, std::uint64_t ty, std::uint64_t x, std::uint64_t y) {
                     const raster::Rgba p = c.get(x, y);
                     const float a = std::clamp(p[3], 0.0f, 1.0f);
                     set(tx, ty, p[lane] * a + (1.0f - a));
                   });
  }
  return img;
}
}  // namespace

std::optional<std::array<std::uint8_t, 4>> clip_texel(const raster::Rgba& p, std::uint8_t clip) {
  if (clip != gpu::screen::CLIP_WHITES && clip != gpu::screen::CLIP_BLACKS) return std::nullopt;
  std::array<std::uint8_t, 4> out{0, 0, 0, 255};
  // Comparisons with NaN are false, so a NaN channel is dark in both views, as on the device.
  const bool covered = p[3] > 0.0f;
  for (std::size_t k = 0; k < 3; ++k) {
    const float v = covered ? p[k] : 0.0f;
    const bool lit = clip == gpu::screen::CLIP_WHITES ? v >= 0.998f : v > 0.002f;
    out[k] = lit ? 255 : 0;
  }
  return out;
}

namespace {

// The clipping view of a picture, texel for texel; `colour` gives a texel's straight colour.
template <class Colour>
raster::ByteImage clip_image(std::uint64_t w, std::uint64_t h, std::uint8_t clip,
                             const Colour& colour) {
  raster::ByteImage img{w, h, std::vector<std::uint8_t>(w * h * 4)};
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      const auto t = *clip_texel(colour(x, y), clip);
      std::copy(t.begin(), t.end(),
                img.bytes.begin() + static_cast<std::ptrdiff_t>((y * w + x) * 4));
    }
  return img;
}

}  // namespace

std::optional<raster::ByteImage> clip_bytes(const raster::Rgba16Raster& pixels, std::uint8_t clip) {
  if (!clip_texel({}, clip)) return std::nullopt;
  return clip_image(pixels.width(), pixels.height(), clip, [&](std::uint64_t x, std::uint64_t y) {
    const raster::Rgba16 p = pixels.get(x, y);
    return raster::Rgba{num::widen16(p[0]), num::widen16(p[1]), num::widen16(p[2]),
                        num::widen16(p[3])};
  });
}

std::expected<raster::ByteImage, GpuErrorKind> cpu_screen_render(const SlotSource& source,
                                                                 const Region& r,
                                                                 const Flags& flags) {
  // A device composite cannot come here: without a device there is none.
  if (source.gpu) return std::unexpected(GpuErrorKind::Unavailable);
  if (source.plane || source.channel) return cpu_gray_render(source, r);
  const raster::RgbaRaster& src = *source.colour;
  auto sampled = raster::RgbaRaster::make(r.width, r.height, raster::Rgba{0, 0, 0, 0});
  if (!sampled) return std::unexpected(GpuErrorKind::TooLarge);
  sample_nearest(r, src.width(), src.height(),
                 [&](std::uint64_t tx, std::uint64_t ty, std::uint64_t x, std::uint64_t y) {
                   sampled->tile_mut(sampled->slot_of(tx, ty))[((ty & 255) << 8) | (tx & 255)] =
                       src.get(x, y);
                 });
  if (clip_texel({}, flags.adjust))
    return clip_image(r.width, r.height, flags.adjust,
                      [&](std::uint64_t x, std::uint64_t y) { return sampled->get(x, y); });
  const auto space = color::space_from_byte(flags.space).value_or(color::WorkingSpace::Srgb);
  auto img = raster::display_rgba8(*sampled, color::ColorMode::Rgb, space, flags.gamut == 1);
  if (!img) return std::unexpected(GpuErrorKind::Failed);
  for (std::size_t i = 0; i + 3 < img->bytes.size(); i += 4) {
    const unsigned a = img->bytes[i + 3];
    for (std::size_t k = 0; k < 3; ++k)
      img->bytes[i + k] = static_cast<std::uint8_t>((img->bytes[i + k] * a + 127) / 255);
  }
  return std::move(*img);
}

gpu::screen::ScreenView screen_view(const Region& region) {
  return {region.width, region.height, region.sx, region.sy, region.step};
}

gpu::screen::ScreenOptions screen_options(const Flags& flags) {
  return {static_cast<std::uint8_t>(flags.gamut == 1 ? gpu::screen::GAMUT_WARNING : 0),
          flags.adjust, flags.space};
}

std::expected<void, GpuErrorKind> present_render(const gpu::ContextRef& c,
                                                 gpu::screen::ScreenState& state,
                                                 const SlotSource& source, std::uint64_t key,
                                                 const Region& region, const Flags& flags) {
  return present_part_render(c, state, source, key, region, flags, std::nullopt);
}

std::expected<void, GpuErrorKind> present_part_render(const gpu::ContextRef& c,
                                                      gpu::screen::ScreenState& state,
                                                      const SlotSource& source, std::uint64_t key,
                                                      const Region& region, const Flags& flags,
                                                      std::optional<raster::Rect> part) {
  gpu::screen::ScreenSource src = gpu::screen::TilesSource{source.colour};
  if (source.gpu && source.channel)
    src = gpu::screen::ChannelSource{*source.channel, source.gpu->colour, source.gpu->k,
                                     source.gpu->context};
  else if (source.gpu)
    src = gpu::screen::TextureSource{source.gpu->display, source.gpu->context};
  else if (source.plane)
    src = gpu::screen::PlaneSource{source.plane};
  else if (source.channel)
    src = gpu::screen::TilesChannelSource{source.colour, *source.channel};
  gpu::screen::ScreenView view = screen_view(region);
  view.part = part;
  auto r = gpu::screen::render(c, state, src, key, view, screen_options(flags), false);
  if (!r) return std::unexpected(r.error());
  return {};
}

std::expected<raster::ByteImage, GpuErrorKind> read_back_texture(gpu::GpuContext& c,
                                                                 const gpu::Texture& t) {
  const std::uint64_t pitch = row_pitch(t.width);
  auto staging = c.device->create_buffer(
      pitch * t.height, gpu::hal::BUFFER_MAP_READ | gpu::hal::BUFFER_COPY_DST, false);
  if (!staging || !staging->valid()) return std::unexpected(GpuErrorKind::Failed);
  auto enc = c.device->create_command_encoder();
  enc.copy_texture_to_buffer(t.handle(), 0, t.height, staging, pitch);
  std::vector<gpu::hal::CommandBuffer> cbs;
  cbs.push_back(enc.finish());
  c.device->submit(std::move(cbs));
  if (!gpu::map_and_wait(c, staging, 0, pitch * t.height))
    return std::unexpected(GpuErrorKind::Failed);
  const auto mapped = staging->mapped_range(0, pitch * t.height);
  if (mapped.empty()) {
    staging->unmap();
    return std::unexpected(GpuErrorKind::Failed);
  }
  raster::ByteImage out{
      t.width, t.height,
      strip_padding(std::span(reinterpret_cast<const std::uint8_t*>(mapped.data()), mapped.size()),
                    t.width, t.height)};
  staging->unmap();
  return out;
}

std::expected<raster::ByteImage, GpuErrorKind> gpu_screen_render(
    gpu::screen::ScreenState& state, const SlotSource& source, std::uint64_t key,
    const Region& region, const Flags& flags, const GpuRender& render) {
  // A texture of a lost device is useless on the new one, so a second attempt renders again.
  return gpu::guarded<raster::ByteImage>(
      [&](const gpu::ContextRef& c) -> std::expected<raster::ByteImage, GpuErrorKind> {
        auto drawn = render(c, state, source, key, region, flags);
        if (!drawn) return std::unexpected(drawn.error());
        if (!state.view) return std::unexpected(GpuErrorKind::Failed);
        return read_back_texture(*c, *state.view);
      });
}

std::expected<raster::ByteImage, GpuErrorKind> screen_render(gpu::screen::ScreenState& state,
                                                             const SlotSource& source,
                                                             std::uint64_t key,
                                                             const Region& region,
                                                             const Flags& flags) {
  auto img = gpu_screen_render(state, source, key, region, flags);
  // Without any device the picture is still shown, rendered on the CPU.
  if (!img && img.error() == GpuErrorKind::Unavailable)
    return cpu_screen_render(source, region, flags);
  return img;
}

std::expected<raster::ByteImage, GpuErrorKind> cpu_slot_render(gpu::screen::ScreenState&,
                                                               const SlotSource& source,
                                                               std::uint64_t, const Region& region,
                                                               const Flags& flags) {
  return cpu_screen_render(source, region, flags);
}

namespace {
std::atomic<bool> g_readback_logged{false};
}

std::optional<raster::Rect> reached_texels(const Region& region,
                                           std::span<const raster::Rect> rects) {
  if (region.width == 0 || region.height == 0 || !(region.step > 0.0)) return std::nullopt;
  // A texel's footprint starts at s + t x step and spans a step; the interpolation reads one
  // source pixel beyond its centre's, and one texel more a side covers the kernel's rounding
  // of its single-precision positions.
  const auto texels = [&](std::uint64_t a, std::uint64_t b, double s, std::uint64_t side) {
    const double lo = std::floor((static_cast<double>(a) - 1.0 - s) / region.step) - 1.0;
    const double hi = std::ceil((static_cast<double>(b) + 1.0 - s) / region.step) + 1.0;
    const double n = static_cast<double>(side);
    return std::pair{static_cast<std::uint64_t>(std::clamp(lo, 0.0, n)),
                     static_cast<std::uint64_t>(std::clamp(hi, 0.0, n))};
  };
  std::optional<raster::Rect> out;
  for (const raster::Rect& r : rects) {
    if (r.empty()) continue;
    const auto [x0, x1] = texels(r.x0, r.x1, region.sx, region.width);
    const auto [y0, y1] = texels(r.y0, r.y1, region.sy, region.height);
    if (x0 >= x1 || y0 >= y1) continue;
    const raster::Rect t{x0, y0, x1, y1};
    out = out ? raster::Rect{std::min(out->x0, t.x0), std::min(out->y0, t.y0),
                             std::max(out->x1, t.x1), std::max(out->y1, t.y1)}
              : t;
  }
  return out;
}

void TextureSlot::note_change(std::uint64_t key, const SourceChange* change) {
  if (key == asked_) return;
  // A long chain of small changes ends in a full render anyway.
  if (change && changes_known_ && change->since == asked_ && changed_.size() < 512) {
    changed_.insert(changed_.end(), change->rects.begin(), change->rects.end());
  } else {
    changes_known_ = false;
    changed_.clear();
  }
  asked_ = key;
}

std::optional<raster::Rect> TextureSlot::part_for(std::uint64_t key, const Region& region,
                                                  const Flags& flags, double scale,
                                                  Vec2 offset) const {
  // Over tiles the shown render left out, a part would keep them out: the whole is rendered.
  if (!changes_known_ || changes_from_ != key_ || asked_ != key || !cpu_ || !unwritten_.empty())
    return std::nullopt;
  if (!matches(key_, region, flags) || scale != scale_ || !(offset == offset_)) return std::nullopt;
  // Nothing the view shows changed: an empty part.
  const auto part = reached_texels(region, changed_);
  if (!part) return raster::Rect{};
  // Most of the view: rendered whole, as any other request.
  const std::uint64_t area = (part->x1 - part->x0) * (part->y1 - part->y0);
  if (area * 2 > region.width * region.height) return std::nullopt;
  return part;
}

bool covers(const Region& outer, const Region& inner) {
  // A hundredth of a source pixel of slack: the placements are worked out in floating point.
  constexpr double SLACK = 0.01;
  const auto span = [](const Region& r, double start, std::uint64_t texels) {
    return std::pair{start, start + static_cast<double>(texels) * r.step};
  };
  const auto [ox0, ox1] = span(outer, outer.sx, outer.width);
  const auto [oy0, oy1] = span(outer, outer.sy, outer.height);
  const auto [ix0, ix1] = span(inner, inner.sx, inner.width);
  const auto [iy0, iy1] = span(inner, inner.sy, inner.height);
  return ix0 >= ox0 - SLACK && iy0 >= oy0 - SLACK && ix1 <= ox1 + SLACK && iy1 <= oy1 + SLACK;
}

bool TextureSlot::matches(std::uint64_t key, const Region& region, const Flags& f) const {
  if (flags_.gamut == 2 || !texture()) return false;
  if (flags_.space == 255) return false;
  return key == key_ && region == region_ && f.gamut == flags_.gamut && f.space == flags_.space &&
         f.adjust == flags_.adjust;
}

void TextureSlot::remember(std::uint64_t key, const Region& region, const Flags& flags) {
  key_ = key;
  region_ = region;
  flags_ = flags;
}

std::expected<SlotTexture, GpuErrorKind> TextureSlot::update(
    ui::TextureStore& store, const SlotSource& source, std::uint64_t key, const Region& region,
    const Flags& flags, const ScreenRender& render) {
  if (matches(key, region, flags)) return *texture();
  flags_.gamut = 2;
  changes_known_ = false;
  if (direct_) {
    ++renders_;
    auto tex = direct_->render(source, region, flags);
    if (tex) {
      direct_tex_ = *tex;
      remember(key, region, flags);
      unwritten_.assign(source.unwritten.begin(), source.unwritten.end());
      return *tex;
    }
    if (!g_readback_logged.exchange(true))
      hooks::log(
          fmt::format("GPU: canvas read back to the CPU ({})", gpu::error_name(tex.error())));
    direct_->release();
    direct_tex_.reset();
    // Without the device the renderer's path will not come back; other failures try it again.
    if (tex.error() == GpuErrorKind::Unavailable) direct_.reset();
  }
  auto img = render(screen_, source, key, region, flags);
  ++renders_;
  if (!img) return std::unexpected(img.error());
  cpu_ = upload(store, img->width, img->height, img->bytes.data(), img->width * 4);
  if (!cpu_) return std::unexpected(GpuErrorKind::Failed);
  remember(key, region, flags);
  return *cpu_;
}

std::optional<SlotTexture> TextureSlot::upload(ui::TextureStore& store, std::uint64_t width,
                                               std::uint64_t height, const std::uint8_t* rgba,
                                               std::uint64_t stride) {
  // Its size follows the view and the zoom: storage kept at the largest size is not made anew
  // on every zoom step. Drawn texel for texel, nearest, so the texels beyond it are never read.
  ui::TextureOptions opts;
  opts.keep_larger = true;
  const ui::TextureId id = store.put_rows(name_, width, height, rgba, stride, opts);
  // The renderer draws nothing for a null id: kept, the canvas would show only its checkerboard
  // until the picture or the view changed.
  if (!id) return std::nullopt;
  const auto [u1, v1] = store.extent(name_);
  return SlotTexture{id, width, height, u1, v1};
}

Rect region_screen(const Region& r, double scale, Vec2 offset, Vec2 tl, float zoom) {
  // Source position s lies at document position (s + offset) / scale.
  const double s = scale > 0.0 ? static_cast<double>(zoom) / scale : 0.0;
  const double x0 = (r.sx + offset.x) * s, y0 = (r.sy + offset.y) * s;
  const double x1 = (r.sx + static_cast<double>(r.width) * r.step + offset.x) * s;
  const double y1 = (r.sy + static_cast<double>(r.height) * r.step + offset.y) * s;
  return {tl.x + static_cast<float>(x0), tl.y + static_cast<float>(y0),
          tl.x + static_cast<float>(x1), tl.y + static_cast<float>(y1)};
}

std::expected<void, GpuErrorKind> TextureSlot::start_read(const SlotSource& source,
                                                          std::uint64_t key, const Region& region,
                                                          const Flags& flags, double scale,
                                                          Vec2 offset,
                                                          std::optional<raster::Rect> part) {
  return gpu::guarded<void>([&](const gpu::ContextRef& c) -> std::expected<void, GpuErrorKind> {
    const auto note = [&](PendingRead p) {
      p.context = c;
      p.key = key;
      p.region = region;
      p.flags = flags;
      p.scale = scale;
      p.offset = offset;
      p.part = part;
      p.unwritten.assign(source.unwritten.begin(), source.unwritten.end());
      pending_ = std::move(p);
      // What changes from here on is counted from this render.
      changes_from_ = key;
      changes_known_ = asked_ == key;
      changed_.clear();
    };
    if (source.gpu && !source.channel && !host_failed_) {
      const gpu::screen::ScreenSource from =
          gpu::screen::TextureSource{source.gpu->display, source.gpu->context};
      if (gpu::screen::host_render_possible(*c, from)) {
        auto job = std::make_shared<gpu::screen::HostRender>();
        job->state = std::exchange(screen_, gpu::screen::ScreenState{});
        job->source = from;
        job->generation = key;
        job->view = screen_view(region);
        job->view.part = part;
        job->options = screen_options(flags);
        job->after = source.gpu->written_by;
        PendingRead p;
        p.state = job->done;
        p.host = job;
        if (gpu::screen::start_host_render(c, job)) {
          note(std::move(p));
          return {};
        }
        screen_ = std::move(job->state);  // not posted: the task never touches it
      }
    }
    auto drawn = present_part_render(c, screen_, source, key, region, flags, part);
    if (!drawn) return std::unexpected(drawn.error());
    if (!screen_.view) return std::unexpected(GpuErrorKind::Failed);
    const gpu::Texture& t = *screen_.view;
    const raster::Rect block = part.value_or(raster::Rect{0, 0, t.width, t.height});
    if (block.x1 > t.width || block.y1 > t.height || block.empty())
      return std::unexpected(GpuErrorKind::Failed);
    const std::uint64_t width = block.x1 - block.x0, height = block.y1 - block.y0;
    const std::uint64_t pitch = row_pitch(width), bytes = pitch * height;
    // The view keeps its size while the canvas does, so one buffer serves frame after frame.
    std::shared_ptr<gpu::hal::Buffer> staging = std::move(spare_);
    if (!staging || staging->size() < bytes || spare_context_.lock() != c)
      staging = c->device->create_buffer(
          bytes, gpu::hal::BUFFER_MAP_READ | gpu::hal::BUFFER_COPY_DST, false);
    if (!staging || !staging->valid()) return std::unexpected(GpuErrorKind::Failed);
    auto enc = c->device->create_command_encoder();
    enc.copy_texture_to_buffer(t.handle(), block.x0, block.y0, width, height, staging, pitch);
    std::vector<gpu::hal::CommandBuffer> cbs;
    cbs.push_back(enc.finish());
    PendingRead p;
    p.index = c->device->submit(std::move(cbs));
    p.state = std::make_shared<std::atomic<std::uint8_t>>(0);
    // The callback runs in whichever thread polls or waits on the device next; it only flags.
    c->device->map_read(staging, 0, bytes, [state = p.state](bool ok) {
      state->store(ok ? 1 : 2, std::memory_order_release);
    });
    p.staging = std::move(staging);
    p.width = width;
    p.height = height;
    note(std::move(p));
    return {};
  });
}

std::expected<void, GpuErrorKind> TextureSlot::finish_read(ui::TextureStore& store) {
  if (!pending_) return {};
  PendingRead& p = *pending_;
  const auto ctx = p.context.lock();
  const auto current = gpu::context();
  // A copy on a replaced or lost device will never be mapped: forget it and render again.
  if (!ctx || ctx->is_lost() || !current || *current != ctx) {
    pending_.reset();
    return {};
  }
  if (!p.host && p.state->load(std::memory_order_acquire) == 0) {
    // A zero timeout only retires finished work (and runs the map's callback); it never blocks.
    if (ctx->device->wait(p.index, 0) == gpu::hal::WaitResult::Failed) {
      pending_.reset();
      return std::unexpected(GpuErrorKind::Failed);
    }
  }
  const std::uint8_t state = p.state->load(std::memory_order_acquire);
  if (state == 0) return {};
  PendingRead done = std::move(*pending_);
  pending_.reset();
  if (done.host) {
    // The task is over: its render state is the slot's again.
    screen_ = std::move(done.host->state);
    done.width = done.host->width;
    done.height = done.host->height;
  }
  if (state == 2) {
    changes_known_ = false;
    // Not again on the screen thread: the device's own path follows.
    if (done.host) host_failed_ = true;
    return std::unexpected(GpuErrorKind::Failed);
  }
  std::uint64_t pitch = row_pitch(done.width);
  const std::uint8_t* rows = nullptr;
  if (done.host) {
    pitch = done.width * 4;
    rows = done.host->rows.data();
  } else {
    const auto mapped = done.staging->mapped_range(0, pitch * done.height);
    if (mapped.size() < pitch * done.height) {
      done.staging->unmap();
      return std::unexpected(GpuErrorKind::Failed);
    }
    // The store reads the padded rows from the mapping itself: the view (megabytes) is not
    // copied on this thread before the upload.
    rows = reinterpret_cast<const std::uint8_t*>(mapped.data());
  }
  bool placed = true;
  if (done.part)
    placed =
        store.put_part(name_, done.part->x0, done.part->y0, done.width, done.height, rows, pitch);
  else
    cpu_ = upload(store, done.width, done.height, rows, pitch);
  if (done.staging) {
    done.staging->unmap();
    spare_ = std::move(done.staging);
    spare_context_ = done.context;
  }
  if (!placed) {
    // The texture keeps its last picture; the next request renders the whole view again.
    flags_.gamut = 2;
    changes_known_ = false;
    return {};
  }
  if (!cpu_) return std::unexpected(GpuErrorKind::Failed);
  remember(done.key, done.region, done.flags);
  unwritten_ = std::move(done.unwritten);
  scale_ = done.scale;
  offset_ = done.offset;
  return {};
}

std::expected<std::optional<ShownTexture>, GpuErrorKind> TextureSlot::request(
    ui::TextureStore& store, const SlotSource& source, std::uint64_t key, const Region& region,
    const Flags& flags, double scale, Vec2 offset, const SourceChange* change) {
  const auto shown = [&]() -> std::optional<ShownTexture> {
    if (!texture()) return std::nullopt;
    return ShownTexture{*texture(), region_, scale_, offset_};
  };
  note_change(key, change);
  if (direct_) {
    auto tex = update(store, source, key, region, flags);
    if (!tex) return std::unexpected(tex.error());
    scale_ = scale;
    offset_ = offset;
    return shown();
  }
  settle(store);
  // The picture shown meanwhile lies where the last view was: zoomed out, that is a patch of the
  // new view, and the rest would flash as the checkerboard until the render is in. A render
  // still under way for an earlier step of the zoom is waited for first.
  const auto uncovered = [&] {
    return texture() && region.step != region_.step && !covers(region_, region);
  };
  if (pending_ && pending_->host && uncovered() &&
      gpu::screen::wait_host_render(*pending_->host,
                                    std::chrono::steady_clock::now() + UNCOVERED_RENDER_WAIT))
    settle(store);
  if (pending_ || matches(key, region, flags)) return shown();
  const std::optional<raster::Rect> part = part_for(key, region, flags, scale, offset);
  if (part && part->empty()) {
    // The change lies where no texel of the view can see it: the texture shows the new key.
    remember(key, region, flags);
    changes_from_ = key;
    changed_.clear();
    return shown();
  }
  ++renders_;
  if (part) ++part_renders_;
  const bool wait_whole = uncovered();
  auto started = start_read(source, key, region, flags, scale, offset, part);
  // A part (a stroke's few tiles) rendered off this thread is waited for a bounded while, so
  // that the change reaches the screen in this frame; so is a view the last picture leaves
  // partly empty.
  if (started && (part || wait_whole) && pending_ && pending_->host &&
      gpu::screen::wait_host_render(
          *pending_->host,
          std::chrono::steady_clock::now() + (part ? PART_RENDER_WAIT : UNCOVERED_RENDER_WAIT)))
    settle(store);
  if (!started) {
    if (started.error() != GpuErrorKind::Unavailable) return std::unexpected(started.error());
    // Without any device the picture is still shown, rendered on the CPU.
    auto img = cpu_screen_render(source, region, flags);
    if (!img) return std::unexpected(img.error());
    cpu_ = upload(store, img->width, img->height, img->bytes.data(), img->width * 4);
    if (!cpu_) return std::unexpected(GpuErrorKind::Failed);
    remember(key, region, flags);
    unwritten_.assign(source.unwritten.begin(), source.unwritten.end());
    scale_ = scale;
    offset_ = offset;
  }
  return shown();
}

void TextureSlot::settle(ui::TextureStore& store) {
  if (auto f = finish_read(store); !f && !g_readback_logged.exchange(true))
    hooks::log(fmt::format("GPU: canvas read back failed ({})", gpu::error_name(f.error())));
}

void TextureSlot::clear(ui::TextureStore& store) {
  pending_.reset();
  spare_.reset();
  if (cpu_) store.remove(name_);
  if (direct_) direct_->release();
  direct_.reset();
  screen_.release();
  cpu_.reset();
  direct_tex_.reset();
  flags_ = {2, 2, 255};
  asked_ = changes_from_ = 0;
  changes_known_ = false;
  changed_.clear();
  unwritten_.clear();
}

// ---- the document's image ----

namespace {
std::atomic<std::uint64_t> g_generation{0};

// A single visible pixel layer at full opacity, normal blend, unmasked and unclipped composes
// to itself: source-over onto transparent gives the source.
const raster::Rgba16Raster* lone_plain_layer(const document::DocumentContent& doc) {
  if (doc.layers.size() != 1) return nullptr;
  const document::Layer& l = doc.layers[0];
  const bool masked = l.mask_enabled && l.mask;
  if (!l.is_pixels() || !l.visible || l.opacity != 1.0f || l.blend != document::BlendMode::Normal ||
      masked || l.parent || l.k_plane || doc.mode == document::MODE_CMYK)
    return nullptr;
  const raster::Rgba16Raster* px = l.pixels();
  return px->width() == doc.width && px->height() == doc.height ? px : nullptr;
}
}  // namespace

std::expected<document::Composite, document::CompositeError> compose(
    const document::DocumentContent& doc) {
  if (const auto* px = lone_plain_layer(doc))
    return document::Composite{raster::rgba16_to_rgba(*px), std::nullopt};
  auto gpu = document::composite_gpu(doc, 0, doc.layers.size(), true);
  if (gpu) return document::Composite{std::move(gpu->color), std::move(gpu->k)};
  return document::composite_cpu(doc);
}

bool ViewImage::refresh(document::Document& doc, const document::Compositor& composer) {
  if (composite && doc.id == document_id && !doc.view_dirty) return false;
  auto rgb = document::composite_rgb(doc.content, composer);
  doc.view_dirty = false;
  // A failed composite keeps the document's last image on screen.
  if (!rgb && doc.id != document_id) composite.reset();
  document_id = doc.id;
  if (!rgb) return false;
  composite = std::move(*rgb);
  generation = g_generation.fetch_add(1, std::memory_order_relaxed) + 1;
  return true;
}

// ---- choosing what to draw ----

namespace {
bool meets(const raster::Rect& a, const raster::Rect& b) {
  return a.x0 < b.x1 && a.y0 < b.y1 && b.x0 < a.x1 && b.y0 < a.y1;
}
}  // namespace

std::vector<raster::Rect> pending_parts(const PartGrid& grid, const raster::Rect& visible) {
  std::vector<raster::Rect> out;
  for (const Part& p : grid.parts)
    if (!p.composed && meets(p.rect, visible)) out.push_back(p.rect);
  return out;
}

std::uint64_t touched_parts(const PartGrid& grid, const raster::Rect& visible) {
  const raster::Rect r{std::max(visible.x0, grid.extent.x0), std::max(visible.y0, grid.extent.y0),
                       std::min(visible.x1, grid.extent.x1), std::min(visible.y1, grid.extent.y1)};
  if (r.empty()) return 0;
  return parts_touched(r.x0, r.x1, grid.part_size) * parts_touched(r.y0, r.y1, grid.part_size);
}

std::vector<raster::Rect> uncovered(const raster::Rect& visible,
                                    const std::vector<raster::Rect>& pending) {
  std::vector<std::uint64_t> xs{visible.x0, visible.x1}, ys{visible.y0, visible.y1};
  for (const auto& p : pending) {
    for (const std::uint64_t x : {p.x0, p.x1})
      if (x > visible.x0 && x < visible.x1) xs.push_back(x);
    for (const std::uint64_t y : {p.y0, p.y1})
      if (y > visible.y0 && y < visible.y1) ys.push_back(y);
  }
  std::ranges::sort(xs);
  std::ranges::sort(ys);
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
  std::vector<raster::Rect> out;
  for (std::size_t j = 0; j + 1 < ys.size(); ++j)
    for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
      const raster::Rect cell{xs[i], ys[j], xs[i + 1], ys[j + 1]};
      if (std::ranges::none_of(pending, [&](const raster::Rect& p) { return meets(p, cell); }))
        out.push_back(cell);
    }
  return out;
}

std::vector<raster::Rect> region_cells(const raster::Rect& covered,
                                       const std::vector<raster::Rect>& pending) {
  std::vector<raster::Rect> out;
  if (covered.empty()) return out;
  for (std::uint64_t y = covered.y0 / REGION_CELL * REGION_CELL; y < covered.y1; y += REGION_CELL)
    for (std::uint64_t x = covered.x0 / REGION_CELL * REGION_CELL; x < covered.x1;
         x += REGION_CELL) {
      const raster::Rect cell{std::max(x, covered.x0), std::max(y, covered.y0),
                              std::min(x + REGION_CELL, covered.x1),
                              std::min(y + REGION_CELL, covered.y1)};
      std::vector<raster::Rect> pieces = uncovered(cell, pending);
      if (pieces.empty()) pieces.push_back({cell.x0, cell.y0, cell.x0, cell.y0});
      out.insert(out.end(), pieces.begin(), pieces.end());
    }
  return out;
}

std::vector<raster::Rect> base_cells(const raster::Rect& shown, const raster::Rect& drawn,
                                     const std::vector<raster::Rect>& pending) {
  std::vector<raster::Rect> out;
  if (shown.empty()) return out;
  for (std::uint64_t y = shown.y0 / REGION_CELL * REGION_CELL; y < shown.y1; y += REGION_CELL)
    for (std::uint64_t x = shown.x0 / REGION_CELL * REGION_CELL; x < shown.x1; x += REGION_CELL) {
      const raster::Rect cell{std::max(x, shown.x0), std::max(y, shown.y0),
                              std::min(x + REGION_CELL, shown.x1),
                              std::min(y + REGION_CELL, shown.y1)};
      const bool hidden =
          !drawn.empty() && gpu::composite::rect_inside(cell, drawn) &&
          std::ranges::none_of(pending, [&](const raster::Rect& p) { return meets(p, cell); });
      out.push_back(hidden ? raster::Rect{cell.x0, cell.y0, cell.x0, cell.y0} : cell);
    }
  return out;
}

std::array<Rect, 4> outside(const Rect& s, const Rect& hole) {
  const auto band = [](float x0, float y0, float x1, float y1) {
    return x0 < x1 && y0 < y1 ? Rect{x0, y0, x1, y1} : Rect{x0, y0, x0, y0};
  };
  if (!(hole.x0 < hole.x1 && hole.y0 < hole.y1)) {
    const Rect none{s.x0, s.y0, s.x0, s.y0};
    return {s, none, none, none};
  }
  const float my0 = std::max(s.y0, hole.y0), my1 = std::min(s.y1, hole.y1);
  return {band(s.x0, s.y0, s.x1, std::min(s.y1, hole.y0)),
          band(s.x0, std::max(s.y0, hole.y1), s.x1, s.y1),
          band(s.x0, my0, std::min(s.x1, hole.x0), my1),
          band(std::max(s.x0, hole.x1), my0, s.x1, my1)};
}

ImageChoice choose_image(const Source& doc, const VisibleView& vis) {
  ImageChoice c;
  // Parts only pay off above the reduced copy's own resolution, and only on a device that
  // takes the whole document.
  c.parts_in_use = doc.reduced && doc.fits_gpu && !doc.from_reduced && vis.visible &&
                   parts_zoom(vis.physical_zoom, doc.reduced_scale) && doc.composite;
  if (c.parts_in_use && doc.grid) c.pending = pending_parts(*doc.grid, vis.rect);
  if (doc.reduced && (!c.parts_in_use || !c.pending.empty()))
    c.base = ImageChoice::Base::Reduced;
  else if (doc.composite)
    c.base = ImageChoice::Base::Full;
  return c;
}

const raster::MaskRaster* viewed_mask(const document::DocumentContent& doc,
                                      const ChannelView& view) {
  if (view.kind == 2) {
    if (doc.active >= doc.layers.size()) return nullptr;
    const auto& m = doc.layers[doc.active].mask;
    return m ? &*m : nullptr;
  }
  if (view.kind == 3 && view.index < doc.channels.size()) return &doc.channels[view.index].coverage;
  return nullptr;
}

ShownPlane shown_plane(const document::DocumentContent& full,
                       const document::DocumentContent& reduced, const ChannelView& view,
                       const std::function<bool(std::uint64_t, std::uint64_t)>& fits) {
  ShownPlane out{viewed_mask(full, view), 1.0};
  if (!out.plane || fits(out.plane->width(), out.plane->height())) return out;
  // The full one is refused, and the canvas would go on showing what it showed before.
  if (const raster::MaskRaster* small = viewed_mask(reduced, view))
    out = {small, static_cast<double>(small->width()) /
                      static_cast<double>(std::max<std::uint64_t>(full.width, 1))};
  return out;
}

std::optional<std::uint8_t> viewed_colour_channel(const ChannelView& view, std::uint8_t mode) {
  // K is shown from the composite's K lane, which only a CMYK document's composite has.
  const std::uint64_t channels = mode == document::MODE_CMYK ? 4 : 3;
  if (view.kind == 1 && view.index < channels) return static_cast<std::uint8_t>(view.index);
  return std::nullopt;
}

std::uint64_t mask_slot_key(const raster::MaskRaster& mask) {
  return mask.content_key() * 16 + 15;
}

std::uint64_t composite_slot_key(std::uint64_t generation, std::uint64_t base,
                                 std::optional<std::uint8_t> channel) {
  return generation * 32 + base + (channel ? *channel + 1u : 0u);
}

// ---- the canvas pass ----

namespace {

ImVec2 im(Vec2 v) {
  return {v.x, v.y};
}

// The texture coordinates of the part from `a` to `b` of texture `t` drawn over `sr`, in the
// part of its storage the image covers.
std::pair<ImVec2, ImVec2> cell_uv(const SlotTexture& t, const Rect& sr, Vec2 a, Vec2 b) {
  const float su = t.u1 / sr.width(), sv = t.v1 / sr.height();
  return {ImVec2((a.x - sr.x0) * su, (a.y - sr.y0) * sv),
          ImVec2((b.x - sr.x0) * su, (b.y - sr.y0) * sv)};
}

// A cell's corners on screen within a texture's screen rectangle `sr`; both at the first corner
// when nothing of it lies inside.
std::pair<Vec2, Vec2> cell_on_screen(const raster::Rect& cell, Vec2 tl, float zoom,
                                     const Rect& sr) {
  Vec2 a = image_to_screen(tl, zoom, {static_cast<float>(cell.x0), static_cast<float>(cell.y0)});
  Vec2 b = image_to_screen(tl, zoom, {static_cast<float>(cell.x1), static_cast<float>(cell.y1)});
  a = {std::max(a.x, sr.x0), std::max(a.y, sr.y0)};
  b = {std::min(b.x, sr.x1), std::min(b.y, sr.y1)};
  if (a.x >= b.x || a.y >= b.y) b = a;
  return {a, b};
}

// The whole image pixels of `covered` that the texture at screen rectangle `sr` holds.
raster::Rect held_within(const raster::Rect& covered, Vec2 tl, float zoom, const Rect& sr) {
  const Vec2 a = screen_to_image(tl, zoom, {sr.x0, sr.y0});
  const Vec2 b = screen_to_image(tl, zoom, {sr.x1, sr.y1});
  const auto at = [](float v, bool up) {
    // A texel boundary within rounding of the mapping counts as on it.
    const float r = up ? std::ceil(v - 1e-3f) : std::floor(v + 1e-3f);
    return static_cast<std::uint64_t>(std::max(r, 0.0f));
  };
  raster::Rect held{std::max(covered.x0, at(a.x, true)), std::max(covered.y0, at(a.y, true)),
                    std::min(covered.x1, at(b.x, false)), std::min(covered.y1, at(b.y, false))};
  if (held.empty()) return {};
  return held;
}

void paint_checker(State& st, ui::TextureStore& store, ImDrawList* dl, const Rect& r) {
  if (!st.checker) {
    const auto texels = checker_texels();
    st.checker = store.put("checker", 2, 2, texels.data(), {ui::Filter::Nearest, ui::Wrap::Repeat});
  }
  dl->AddImage(*st.checker, ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), ImVec2(0, 0),
               ImVec2(r.width() / CHECKER_REPEAT, r.height() / CHECKER_REPEAT));
}

void paint_badge(State& st, const Source& doc, std::size_t pending, ImDrawList* dl) {
  if (pending == 0) {
    st.wait_start.reset();
    return;
  }
  int percent = 0;
  if (!doc.waits_release && doc.grid)
    percent = badge_percent(touched_parts(*doc.grid, st.visible.rect), pending);
  const auto now = std::chrono::steady_clock::now();
  if (!st.wait_start) st.wait_start = now;
  const auto waited = now - *st.wait_start;
  if (waited < BADGE_DELAY) {
    shell::request_repaint_after(BADGE_DELAY - waited);
    return;
  }
  const std::string text = doc.waits_release ? std::string(text::tr(st.lang, "view.full.waits"))
                                             : text::tr_fmt(st.lang, "view.full.working", percent);
  const ImVec2 ts = ImGui::CalcTextSize(text.c_str());
  const Rect& c = st.view.canvas_rect;
  const float w = ts.x + 42.0f, h = std::max(ts.y, 14.0f) + 12.0f;
  const ImVec2 a(c.x1 - 12.0f - w, c.y0 + 12.0f), b(c.x1 - 12.0f, c.y0 + 12.0f + h);
  dl->AddRectFilled(a, b, IM_COL32(0, 0, 0, 170), 8.0f);
  const ImVec2 icon(a.x + 8.0f + 7.0f, a.y + h / 2.0f);
  if (doc.waits_release) {
    // The pointing hand (the release it waits for), centred where the working arc turns.
    const std::string glyph = ui::utf8(icons::named("hand-pointing"));
    ImFont* font = theme::font(theme::Family::Proportional, 14.0f);
    const ImVec2 gs = font->CalcTextSizeA(14.0f, FLT_MAX, 0.0f, glyph.c_str());
    dl->AddText(font, 14.0f, ImVec2(icon.x - gs.x / 2.0f, icon.y - gs.y / 2.0f),
                IM_COL32(156, 156, 156, 255), glyph.c_str());
  } else {
    // A quarter arc turning once a second.
    const float t = static_cast<float>(ImGui::GetTime()) * 6.2831853f;
    dl->PathArcTo(icon, 6.0f, t, t + 4.7f, 12);
    dl->PathStroke(ui::packed(ui::ACCENT), 0, 2.0f);
  }
  dl->AddText(ImVec2(a.x + 8.0f + 14.0f + 8.0f, a.y + (h - ts.y) / 2.0f),
              ui::packed(ui::TEXT_PRIMARY), text.c_str());
  shell::request_repaint_after(BADGE_REPAINT);
}

// The device's composites through a slot without waiting for it: the slot's last finished
// texture and where it lies on screen (it may trail the view by a frame or two).
std::optional<std::pair<SlotTexture, Rect>> request_slot(State& st, TextureSlot& slot,
                                                         ui::TextureStore& store,
                                                         const SlotSource& source,
                                                         std::uint64_t key, Vec2 tl, Size size,
                                                         double scale, Vec2 offset,
                                                         const SourceChange* change = nullptr) {
  const auto place = texture_placement(st.view, tl, size, scale, offset);
  if (!place) return std::nullopt;
  auto shown = slot.request(store, source, key, place->region, st.flags, scale, offset, change);
  if (slot.waiting()) shell::request_repaint_after(std::chrono::milliseconds(4));
  if (!shown || !*shown) return std::nullopt;
  const ShownTexture& t = **shown;
  return std::pair{t.texture, region_screen(t.region, t.scale, t.offset, tl, st.view.zoom)};
}

}  // namespace

void show(State& st, const Source* doc, ui::TextureStore& store, bool hand_tool) {
  CanvasView& v = st.view;
  const ImVec2 pos = ImGui::GetCursorScreenPos();
  const ImVec2 avail = ImGui::GetContentRegionAvail();
  Rect r{pos.x, pos.y, pos.x + avail.x, pos.y + avail.y};
  const Rect panel = r;
  if (doc && st.rulers) {
    r.x0 += RULER_STRIP;
    r.y0 += RULER_STRIP;
  }
  const Rect before = v.canvas_rect;
  v.canvas_rect = r;
  // The one reduced-copy limit: the open worker and new documents read it.
  reduced::set_limit(preview_side_limit(v.pixels_per_point, r));

  ImGui::SetCursorScreenPos(ImVec2(r.x0, r.y0));
  ImGui::InvisibleButton("canvas", ImVec2(std::max(r.width(), 1.0f), std::max(r.height(), 1.0f)),
                         ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight |
                             ImGuiButtonFlags_MouseButtonMiddle);
  const bool hovered = ImGui::IsItemHovered();
  const bool active = ImGui::IsItemActive();
  const bool clicked = ImGui::IsItemClicked(), activated = ImGui::IsItemActivated();
  const bool dragging = active && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
  const Response response{hovered,
                          active,
                          activated,
                          hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left),
                          dragging && !st.was_dragging,
                          !dragging && st.was_dragging,
                          ImGui::IsItemDeactivated()};
  st.was_dragging = dragging;
  if (!doc) {
    st.pointer_image.reset();
    if (st.opening_preview) {
      const Rect pr =
          opening_preview_rect(r, st.opening_preview->width, st.opening_preview->height);
      ImGui::GetWindowDrawList()->AddImage(st.opening_preview->id, ImVec2(pr.x0, pr.y0),
                                           ImVec2(pr.x1, pr.y1), ImVec2(0, 0), ImVec2(1, 1),
                                           IM_COL32(150, 150, 150, 255));
    }
    return;
  }
  const Size size = doc->size;
  if (refit_on_resize(v, before, size)) v.fit_requested = true;
  if (v.fit_requested) apply_fit(v, size);

  ImGuiIO& io = ImGui::GetIO();
  const Vec2 mouse{io.MousePos.x, io.MousePos.y};
  if (hovered && !st.view_only) {
    // ImGui reports one wheel notch as 1; the pan moves by a line's worth of points per notch.
    const Vec2 scroll{io.MouseWheelH * 50.0f, io.MouseWheel * 50.0f};
    wheel(v, size, mouse, 1.0f, scroll, io.KeyCtrl);
  }
  const bool hand = hand_tool || hand_override(ImGui::IsKeyDown(ImGui::GetKeyIndex(ImGuiKey_Space)),
                                               io.WantTextInput);
  Vec2 tl = image_top_left(v, size);
  st.pointer_image.reset();
  if (hovered) st.pointer_image = screen_to_image(tl, v.zoom, mouse);
  // A click or a drag on the canvas takes the keyboard from any field. The canvas's own window
  // takes the focus: focusing no window would also end the canvas's hold of the pointer, and
  // with it the drag.
  if (clicked || dragging) ImGui::SetWindowFocus();
  // The pickers, overlays and guides see the pointer before any gesture or tool; a frame they
  // take goes no further.
  const input::Event event =
      input::make_event(response, input::read_pointer(), panel, r, tl, v.zoom, hand);
  const bool taken = st.view_only || (st.steps.input && st.steps.input(event));
  if (!taken && hand && (hovered || active))
    ui::set_cursor(active ? ui::Cursor::Grabbing : ui::Cursor::Grab);
  // Only movement while the canvas holds the pointer pans: the press frame's movement happened
  // before the press.
  if (!taken && active && !activated && (hand || ImGui::IsMouseDown(ImGuiMouseButton_Middle))) {
    v.pan.x += io.MouseDelta.x;
    v.pan.y += io.MouseDelta.y;
  }
  // A handler may have zoomed or panned the view (the zoom tool): the frame draws the new view.
  tl = image_top_left(v, size);
  if (!st.view_only && st.steps.after_input) st.steps.after_input();

  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRect(ImVec2(r.x0, r.y0), ImVec2(r.x1, r.y1), true);
  const Rect img{tl.x, tl.y, tl.x + static_cast<float>(size.width) * v.zoom,
                 tl.y + static_cast<float>(size.height) * v.zoom};
  dl->AddRectFilled(ImVec2(img.x0 - 1, img.y0 - 1), ImVec2(img.x1 + 1, img.y1 + 1),
                    IM_COL32(0, 0, 0, 90));
  paint_checker(st, store, dl, whole_pixel_rect(img, v.pixels_per_point));
  st.visible = visible_view(v, tl, size);
  const ImageChoice choice = choose_image(*doc, st.visible);
  std::optional<std::pair<SlotTexture, Placement>> base;
  const bool on_device = !doc->mask && doc->gpu_base;
  if (on_device) {
    const GpuImage& g = *doc->gpu_base;
    // A stroke's frame changes a few tiles of the image: only the texels they reach are drawn.
    const SourceChange change{composite_slot_key(g.since, 16, doc->channel), g.changed};
    if (auto shown = request_slot(st, st.base, store, SlotSource{g, doc->channel},
                                  composite_slot_key(g.key, 16, doc->channel), tl, size, g.scale,
                                  g.origin, g.since != 0 ? &change : nullptr))
      base = std::pair{shown->first, Placement{{}, shown->second}};
  } else if (doc->mask) {
    // A mask is shown alone, with no parts over it: at full size, or the reduced copy's where
    // the device holds no texture of the document's size.
    if (auto shown = request_slot(st, st.base, store, *doc->mask, mask_slot_key(*doc->mask), tl,
                                  size, doc->mask_scale, {}))
      base = std::pair{shown->first, Placement{{}, shown->second}};
  } else if (choice.base == ImageChoice::Base::Reduced) {
    if (auto shown = request_slot(st, st.base, store, SlotSource{*doc->reduced, doc->channel},
                                  composite_slot_key(doc->reduced_key, 16, doc->channel), tl, size,
                                  doc->reduced_scale, {}))
      base = std::pair{shown->first, Placement{{}, shown->second}};
  } else if (choice.base == ImageChoice::Base::Full) {
    if (auto shown =
            request_slot(st, st.base, store, SlotSource{*doc->composite, doc->channel},
                         composite_slot_key(doc->key, 0, doc->channel), tl, size, 1.0, doc->origin))
      base = std::pair{shown->first, Placement{{}, shown->second}};
  }
  // The full-resolution region over the reduced base, painted only where no tile is pending.
  struct Region {
    SlotTexture texture;
    Rect screen;
    raster::Rect covered, drawn;  // what it covers, and what its texture holds of that
  };
  std::optional<Region> region;
  // The full-resolution slot's render still on the device is collected even in a frame that
  // draws nothing from it, or the view would count as waiting for it from then on.
  const bool region_drawn = on_device && doc->gpu_full && st.visible.visible;
  const bool cpu_parts_drawn =
      !on_device && !doc->mask && !choice.pending.empty() && doc->composite && st.visible.visible;
  if (!region_drawn && !cpu_parts_drawn) st.parts.settle(store);
  if (region_drawn) {
    const GpuImage& g = *doc->gpu_full;
    // A stroke zoomed in changes a few tiles of the region: only the texels they reach are drawn.
    const SourceChange change{composite_slot_key(g.since, 0, doc->channel), g.changed};
    SlotSource source{g, doc->channel};
    source.unwritten = doc->gpu_pending;
    if (auto full =
            request_slot(st, st.parts, store, source, composite_slot_key(g.key, 0, doc->channel),
                         tl, size, 1.0, g.origin, g.since != 0 ? &change : nullptr)) {
      const Rect& sr = full->second;
      const raster::Rect& vis = st.visible.rect;
      const auto ox = static_cast<std::uint64_t>(g.origin.x),
                 oy = static_cast<std::uint64_t>(g.origin.y);
      const raster::Rect covered{std::max(vis.x0, ox), std::max(vis.y0, oy),
                                 std::min(vis.x1, ox + g.display->width),
                                 std::min(vis.y1, oy + g.display->height)};
      if (!covered.empty() && sr.width() > 0.0f && sr.height() > 0.0f)
        region = Region{full->first, sr, covered, held_within(covered, tl, v.zoom, sr)};
    }
  }
  // Pending tiles, and those the region's shown render was made without.
  std::vector<raster::Rect> holes = doc->gpu_pending;
  if (region) holes.insert(holes.end(), st.parts.unwritten().begin(), st.parts.unwritten().end());
  if (base) {
    const Rect& sr = base->second.screen;
    if (region) {
      // Under the region the base is drawn only in the cells the region leaves to it: elsewhere
      // it would be hidden (and a partly transparent photo shown twice over), and a change of
      // the whole base would draw the whole canvas again for nothing.
      // A cell the region draws only part of (at the view's edge, where the region's texture
      // ends between two image pixels, or behind a texture trailing the view) is drawn around
      // that part, which is the region's own quad of the cell.
      ui::begin_premultiplied(dl);
      for (const raster::Rect& cell : base_cells(st.visible.rect, region->drawn, holes)) {
        const auto [a, b] = cell_on_screen(cell, tl, v.zoom, sr);
        Rect hole;
        const raster::Rect held{
            std::max(cell.x0, region->covered.x0), std::max(cell.y0, region->covered.y0),
            std::min(cell.x1, region->covered.x1), std::min(cell.y1, region->covered.y1)};
        if (!cell.empty() && !held.empty() &&
            std::ranges::none_of(holes, [&](const raster::Rect& p) { return meets(p, cell); })) {
          const auto [ha, hb] = cell_on_screen(held, tl, v.zoom, region->screen);
          hole = {ha.x, ha.y, hb.x, hb.y};
        }
        for (const Rect& piece : outside({a.x, a.y, b.x, b.y}, hole)) {
          const Vec2 pa{piece.x0, piece.y0}, pb{piece.x1, piece.y1};
          const auto [uv0, uv1] = cell_uv(base->first, sr, pa, pb);
          dl->AddImage(base->first.id, im(pa), im(pb), uv0, uv1, IM_COL32_WHITE);
        }
      }
      ui::end_premultiplied(dl);
    } else {
      ui::image_premultiplied(dl, base->first.id, ImVec2(sr.x0, sr.y0), ImVec2(sr.x1, sr.y1),
                              ImVec2(0, 0), ImVec2(base->first.u1, base->first.v1), IM_COL32_WHITE);
    }
    st.last_base_rect = sr;
    st.last_base_document = doc->document_id;
  } else if (!st.visible.visible) {
    // Panned wholly off the canvas: nothing of the photo shows, and no picture is made for it,
    // so none kept from before may stand in (it would stay, unmoved by any pan, zoom or edit).
    st.last_base_rect.reset();
  } else if ((on_device || choice.base == ImageChoice::Base::Last) && st.last_base_rect &&
             st.base.texture() && st.last_base_document == doc->document_id) {
    // Keep the last picture on screen while the composite is being made again; another
    // document's picture is never shown in its place.
    const Rect& lr = *st.last_base_rect;
    const SlotTexture last = *st.base.texture();
    ui::image_premultiplied(dl, last.id, ImVec2(lr.x0, lr.y0), ImVec2(lr.x1, lr.y1), ImVec2(0, 0),
                            ImVec2(last.u1, last.v1), IM_COL32_WHITE);
  }
  if (region) {
    // One command for the whole region, a quad a cell: a cell with nothing to draw keeps its
    // place as a quad of no area, so that the change of one tile moves no other cell's
    // triangles and only its own pixels are drawn again.
    ui::begin_premultiplied(dl);
    for (const raster::Rect& cell : region_cells(region->covered, holes)) {
      // A texture trailing the view covers less than the cell: only what it holds is drawn.
      const auto [a, b] = cell_on_screen(cell, tl, v.zoom, region->screen);
      const auto [uv0, uv1] = cell_uv(region->texture, region->screen, a, b);
      dl->AddImage(region->texture.id, im(a), im(b), uv0, uv1, IM_COL32_WHITE);
    }
    ui::end_premultiplied(dl);
  }
  // The composed parts at full resolution over the reduced base: the full composite painted
  // only where no part is pending.
  if (cpu_parts_drawn) {
    if (auto full = request_slot(st, st.parts, store, SlotSource{*doc->composite, doc->channel},
                                 composite_slot_key(doc->key, 0, doc->channel), tl, size, 1.0,
                                 doc->origin)) {
      const Rect& sr = full->second;
      const raster::Rect& vis = st.visible.rect;
      for (const raster::Rect& cell : uncovered(vis, choice.pending)) {
        Vec2 a =
            image_to_screen(tl, v.zoom, {static_cast<float>(cell.x0), static_cast<float>(cell.y0)});
        Vec2 b =
            image_to_screen(tl, v.zoom, {static_cast<float>(cell.x1), static_cast<float>(cell.y1)});
        a = {std::max(a.x, sr.x0), std::max(a.y, sr.y0)};
        b = {std::min(b.x, sr.x1), std::min(b.y, sr.y1)};
        if (a.x >= b.x || a.y >= b.y || sr.width() <= 0.0f || sr.height() <= 0.0f) continue;
        const auto [uv0, uv1] = cell_uv(full->first, sr, a, b);
        ui::image_premultiplied(dl, full->first.id, im(a), im(b), uv0, uv1, IM_COL32_WHITE);
      }
    }
  }
  paint_badge(st, *doc, on_device ? 0 : choice.pending.size(), dl);
  if (!st.view_only && st.steps.overlay) st.steps.overlay(dl, r, tl, v.zoom);
  dl->PopClipRect();
  if (!st.view_only && st.steps.strips) st.steps.strips(dl, panel, r, tl, v.zoom);
}

}  // namespace canvas
