// Drawing a document to the screen. The visible part of the picture is rendered at screen
// resolution into an 8-bit sRGB "view" texture by a single pass of the "present" kernel. That pass
// averages exact areas when zoomed out, interpolates smoothly up to 2x magnification and shows
// square pixels beyond; it converts colour to sRGB through two 65,536-entry tables plus a gamut
// fit, optionally paints a gamut warning or a clipping map, and applies ordered dithering. The
// texture stores premultiplied, sRGB-encoded values.
//
// Each canvas frame calls render_view with its persistent state, then either passes state.view to a
// UI renderer that shares the device, or copies read_view's bytes into a UI texture.
//
// Threads: a ScreenState belongs to a single canvas and is used on that canvas's (UI) thread. The
// present tables are per context and protected by GpuContext::screen_mutex.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "gpu/mod.hpp"
#include "gpu/params_screen.hpp"
#include "raster/mod.hpp"

namespace gpu::screen {

// Where the screen is on the picture, given by the canvas every frame.
struct ScreenView {
  std::uint64_t width = 1, height = 1;    // output in screen pixels; 0 is drawn as 1
  double origin_x = 0.0, origin_y = 0.0;  // where the first screen pixel starts, in image pixels
  double span = 1.0;  // image pixels per screen pixel along each axis (1 at 100 %, 4 at 25 %)
  // Only these screen pixels are drawn, each as the whole view draws it; the rest of the view
  // texture keeps what it held. The whole view when none.
  std::optional<raster::Rect> part{};
};

// The screen pixels a render of the view draws: its part cut to the view, or the whole view.
raster::Rect drawn_part(const ScreenView& view);

// Byte 1 of the options: which clipping map replaces the picture.
inline constexpr std::uint8_t CLIP_WHITES = 0;
inline constexpr std::uint8_t CLIP_BLACKS = 1;
inline constexpr std::uint8_t CLIP_NONE = 2;
// Byte 2 says which working space the values are in (0 sRGB, 1 Adobe RGB, 2 ProPhoto, 3 Display
// P3), or holds this value when they are to be displayed as sRGB unconverted.
inline constexpr std::uint8_t SPACE_NONE = 255;
// Byte 0, bit 0: mark colours sRGB cannot show.
inline constexpr std::uint8_t GAMUT_WARNING = 1;

struct ScreenOptions {
  std::uint8_t flags = 0;
  std::uint8_t clipping = CLIP_NONE;
  std::uint8_t space = SPACE_NONE;
};

// What is shown. Colour values are straight (not premultiplied) and in the working space.
//
// A GPU image of the composite: an RGBA float texture of the given context.
struct TextureSource {
  std::shared_ptr<const Texture> texture;
  ContextRef context;
};
// A tiled raster in CPU memory; uploaded once and kept while the caller's generation and the
// size stay the same.
struct TilesSource {
  const raster::RgbaRaster* raster = nullptr;
};
// One channel of a GPU composite in gray: 0..2 the colour channels, 3 the K image of a CMYK
// document (channel 2 when there is none). Each channel is shown against white by its alpha.
struct ChannelSource {
  std::uint64_t channel = 0;
  std::shared_ptr<const Texture> color;
  std::shared_ptr<const Texture> k;  // may be null
  ContextRef context;
};
// A 16-bit coverage plane in gray; only tiles whose handle changed are uploaded again.
struct PlaneSource {
  const raster::MaskRaster* raster = nullptr;
};
// One colour channel (0..2) of a tiled raster in CPU memory, in gray against white as
// ChannelSource shows it; the raster is uploaded and kept as TilesSource keeps it.
struct TilesChannelSource {
  const raster::RgbaRaster* raster = nullptr;
  std::uint64_t channel = 0;
};
using ScreenSource =
    std::variant<TextureSource, TilesSource, ChannelSource, PlaneSource, TilesChannelSource>;

// One per canvas, kept between frames. Start empty; release() at any time starts over.
struct ScreenState {
  std::uint64_t width = 0, height = 0;  // of the view texture
  std::optional<Texture> color_upload;  // Rgba32Float, the last Tiles raster
  std::uint64_t generation = 0;         // of that upload
  std::shared_ptr<Texture> view;        // the "view" texture (Rgba8Unorm)
  ContextRef context;                   // the context everything here belongs to
  std::optional<Texture> plane_upload;  // R32Float, the last Plane raster
  std::vector<raster::Tile<std::uint16_t>> uploaded_tiles;  // plane tiles as last uploaded
  std::array<std::uint64_t, 4> plane_geometry{};  // width, height, tiles across, tiles down
  bool built = false;

  // Drops every GPU object and marks the state empty.
  void release();
};

// Sampling of screen pixels by the span: 0 exact area mean, 1 smooth, 2 squares.
enum class Sampling : std::uint8_t { Mean = 0, Smooth = 1, Squares = 2 };
// A span of 0 or below counts as 0.000001.
double clamp_span(double span);
Sampling sampling_for(double span);

inline constexpr std::size_t TABLE_LEN = 65'536;

// What the kernel reads: 0 colour, 1 gray plane, 2 + c channel c against white.
PresentPrm present_params(const ScreenView& view, const ScreenOptions& options, std::uint32_t what,
                          std::uint64_t source_width, std::uint64_t source_height);

// Draws into the state's view texture; after a lost device it tries once more on a fresh context.
// Returns Ok(true) if the view texture had to be recreated (callers must re-register it wherever it
// is displayed) and Ok(false) if the old one was reused. With `direct`, the texture must be usable
// by the UI renderer as it is, and the call returns Unavailable when the context and the renderer
// are on different devices. Does not block on the GPU.
std::expected<bool, GpuError> render_view(ScreenState& state, const ScreenSource& source,
                                          std::uint64_t generation, const ScreenView& view,
                                          const ScreenOptions& options, bool direct);
// One attempt on a context whose OpenGL lock and error scopes the caller holds; the view's
// sides must already be at least 1.
std::expected<bool, GpuError> render(const ContextRef& c, ScreenState& state,
                                     const ScreenSource& source, std::uint64_t generation,
                                     const ScreenView& view, const ScreenOptions& options,
                                     bool direct);

// [SECTION] renders off the interface thread

// On a device whose kernels run natively (a CPU device), a render and the read-back of what it
// drew run as one task on the screen thread: there the present's twin runs on that thread's
// pool, where on the interface thread it would run the kernel on the driver's one queue, and the
// view's composite, the screen's present and the read-back would all wait behind it. The
// interface thread starts the task and later takes the rows. The task holds the source texture,
// and a view composite draws over no picture anyone else holds (it copies it first).
struct HostRender {
  ScreenState state;  // the caller's, handed back with the rows
  ScreenSource source;
  std::uint64_t generation = 0;
  ScreenView view;
  ScreenOptions options;
  // When not 0: the submission whose work on the source the render waits for before it reads.
  std::uint64_t after = 0;
  std::vector<std::uint8_t> rows;  // the drawn part's RGBA texels, row after row
  std::uint64_t width = 0, height = 0;
  // 0 running, 1 done, 2 failed; set last, after which the task touches nothing of this but
  // the signal below.
  std::shared_ptr<std::atomic<std::uint8_t>> done = std::make_shared<std::atomic<std::uint8_t>>(0);
  std::mutex signal_mutex;
  std::condition_variable signal;  // `done` was set
};

// Whether the source can be rendered so: a texture source in host memory of a context whose
// kernels run natively.
bool host_render_possible(const GpuContext& c, const ScreenSource& source);
// Starts the task; false when it could not be posted (the program is ending).
bool start_host_render(const ContextRef& c, std::shared_ptr<HostRender> job);
// Waits for the task until `until`: true once it is over (done or failed).
bool wait_host_render(HostRender& job, std::chrono::steady_clock::time_point until);

// The "view" texture: Rgba8Unorm, copy source, sampled and storage.
std::shared_ptr<Texture> view_texture(hal::Device& device, std::uint64_t width,
                                      std::uint64_t height);

// The first width x 4 bytes of each of `rows` rows lying `stride` bytes apart, packed tightly.
// The data holds at least (rows - 1) x stride + width x 4 bytes.
std::vector<std::uint8_t> pack_rows(std::span<const std::byte> data, std::uint64_t stride,
                                    std::uint64_t width, std::uint64_t rows);

// The rendered view texture as tight premultiplied RGBA8 rows (width x height x 4 bytes), for an
// interface texture when the renderer does not share the device. Waits for the GPU. Failed when
// nothing was rendered or the state's context is no longer the current one.
std::expected<std::vector<std::uint8_t>, GpuError> read_view(const ScreenState& state);

}  // namespace gpu::screen
