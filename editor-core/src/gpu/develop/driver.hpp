// The whole-image GPU develop driver: one raw image with its develop record into the 16-bit
// pixels of a raw layer, and its twin for background jobs that want unclamped sRGB floats. It picks
// the path (a film scan without lens work on the CPU alone, one pass up to 16,777,216 pixels, else
// horizontal bands or the tiled renderer), uploads the raw plane through its cache, runs the stage
// chain inside the error scopes with one retry after a lost device, reads back, writes the layer,
// hands textures back to the pools, keeps the last outputs on the GPU for reuse and writes the
// profiling report.
//
// Runs on the calling develop thread and polls its current job; several drivers may run at once.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/develop/chain.hpp"
#include "gpu/develop/inputs.hpp"
#include "gpu/mod.hpp"
#include "raster/mod.hpp"
#include "raw/image.hpp"

namespace gpu::develop {

inline constexpr std::uint64_t SINGLE_PASS_LIMIT = 16'777'216;    // pixels
inline constexpr std::uint64_t UPLOAD_CHUNK = 33'554'432;         // bytes
inline constexpr std::uint64_t UPLOAD_CACHE_LIMIT = 134'217'728;  // bytes of one cached upload
inline constexpr std::size_t RECENT_OUTPUT_COUNT = 3;
inline constexpr std::uint64_t BATCH_BUDGET = 8'388'608;  // invocations
inline constexpr std::uint32_t FALLBACK_TEXTURE_SIDE = 16'384;
inline constexpr std::uint64_t BAND_CORE_MIN = 64;
inline constexpr std::uint64_t TILE_SIDE_FLOOR = 512;
inline constexpr std::uint64_t TILE_SIDE_CAP = 8'192;
// On a device whose textures are the process's own memory, a develop larger than any preview
// (2560 x 2560) runs in lean bands (below) and keeps no textures afterwards: in
// one pass its stage chain holds about 150 bytes a pixel at once, over a gigabyte for a
// camera's whole image, and the pool would keep that after the develop.
inline constexpr std::uint64_t HOST_SINGLE_PASS_LIMIT = 6'553'600;  // pixels
inline constexpr std::uint64_t HOST_BAND_PIXELS = 1'572'864;        // pixels
// The bands of such a develop larger than HOST_SINGLE_PASS_LIMIT. Every band develops its
// overlap on both sides again: for a camera's 3522 x 2348 image (127 rows of overlap) five bands
// of HOST_BAND_PIXELS develop 29 % more rows than the image after the lens stage and 43 % at it,
// three of these 15 % and 22 %, for 50-70 MB more at the peak.
inline constexpr std::uint64_t HOST_FULL_BAND_PIXELS = 3'700'000;  // pixels
// A photo opened whole in one step (the library's batch export, a raw placed into a document)
// holds only its decode beside the develop, where the window's open holds the preview's
// documents too: its bands may be larger. The CR2 in two bands instead of three develops 1.07
// instead of 1.15 times its rows after the lens stage, for some 85 MB more at the peak.
inline constexpr std::uint64_t HOST_WHOLE_BAND_PIXELS = 5'200'000;  // pixels
// The open's preview from its reduced copy may take larger bands: the full-size develop that
// follows holds more at once than these (its bands are at least six overlaps high), and two bands
// of a 2560 x 1707 preview develop 1.12 times its rows where four developed 1.35 times.
inline constexpr std::uint64_t HOST_PREVIEW_BAND_PIXELS = 2'764'800;  // pixels

// The finished image still on the GPU, shared with the caller.
struct KeptTexture {
  std::shared_ptr<Texture> owner;
  std::shared_ptr<Texture> texture;  // the one to read
  std::uint64_t index = 0;
  ContextRef context;
  std::uint64_t x = 0, y = 0, width = 0, height = 0;
};

// A developed image: 16-bit layer pixels (DevelopOutput) or, for background jobs, floats
// (JobOutput).
template <class R>
struct DevelopResult {
  R raster;
  std::optional<KeptTexture> texture;  // only after a single pass that owned its output
};
using DevelopOutput = DevelopResult<raster::Rgba16Raster>;
using JobOutput = DevelopResult<raster::RgbaRaster>;

// The decoded image and the generation of its sample buffer (`new_generation`, given once per
// decode; 0 when unknown, and then its upload is never cached).
struct RawInput {
  RawInput(raw::RawImage image, std::uint64_t generation,
           std::optional<raw::RawImage> frame = std::nullopt)
      : image(image), generation(generation), frame(frame) {}

  raw::RawImage image;
  std::uint64_t generation = 0;
  // The whole photo when `image` is a reduced copy of it. The frame-wide models are made from
  // it: the haze estimate reacts to small changes in its input, and a model of the reduced copy
  // could lay a veil on the preview that the full-size develop does not have. The models are
  // read at each pixel's place in the frame, so they fit any size of the same photo.
  std::optional<raw::RawImage> frame;

  const raw::RawImage& frame_image() const { return frame ? *frame : image; }
};

// Where a driver switches paths; tests lower them to reach the band path with small images.
struct DriverLimits {
  std::uint64_t single_pass = SINGLE_PASS_LIMIT;
  std::optional<std::uint32_t> max_side;  // the context's when none
  // Bands and tiles only: the pool is emptied before the first, each band's or tile's textures
  // are destroyed after it rather than waiting in the pool for a later develop, their memory
  // kept for the next one's textures until the run ends (hal::SpareScope), and records its steps
  // are done with go while it runs.
  bool lean = false;
  // On a device whose textures are the host's memory, default limits become lean bands above
  // this many pixels. A develop that no later one takes anything from (the open's preview from
  // its reduced copy) asks for HOST_BAND_PIXELS: its whole chain at once would only add to the
  // open's peak.
  std::uint64_t host_single_pass = HOST_SINGLE_PASS_LIMIT;
  // The pixels of such a lean band, for an image larger than this; a smaller one takes bands
  // of HOST_BAND_PIXELS still, since a single pass would keep its records.
  std::uint64_t host_band = HOST_FULL_BAND_PIXELS;
};

// The limits a develop of w x h on `c` runs with when the caller gave `asked`: the defaults
// become lean bands (of `asked.host_band` pixels when w x h is larger, else HOST_BAND_PIXELS) on
// a host-memory device above `asked.host_single_pass`; limits a caller chose are kept.
DriverLimits effective_limits(const GpuContext& c, const DriverLimits& asked, std::uint64_t w,
                              std::uint64_t h);

std::expected<DevelopOutput, GpuError> render(const RawInput& raw, const RawAnalysis& analysis,
                                              const Shot& shot, const ::develop::Develop& develop,
                                              std::uint8_t space, float scale,
                                              const DriverLimits& limits = {});

// The driver of background jobs (export, merge, film-scan worker): the same steps, the output
// always in sRGB and as floats that are not clamped (values below 0, above 1, NaN as they come),
// alpha 1.
std::expected<JobOutput, GpuError> render_job(const RawInput& raw, const RawAnalysis& analysis,
                                              const Shot& shot, const ::develop::Develop& develop,
                                              float scale, const DriverLimits& limits = {});

// The recent outputs, oldest first, at most three after an insertion.
std::mutex& recent_outputs_mutex();
std::vector<std::pair<ContextRef, std::shared_ptr<Texture>>>& recent_outputs();
void keep_output(ContextRef context, std::shared_ptr<Texture> texture);
// Outputs of this context and exactly the lists' frame size that nobody else holds go to the
// free lists as scratch space.
void reclaim_outputs(BatchTextures& textures);

// Empties the develop's process-wide caches of GPU results (the recent outputs and the image
// before the last step), for idle trimming; textures still held elsewhere live on there.
void trim_caches();

// How a banded image is developed.
struct BandPlan {
  enum class Kind : std::uint8_t { Bands, Tiles, TooLarge };
  Kind kind = Kind::Bands;
  std::uint64_t rows = 0;                         // Bands: core rows per band
  std::uint64_t tile_width = 0, tile_height = 0;  // Tiles
};
BandPlan band_plan(std::uint64_t width, std::uint64_t height, std::uint64_t overlap,
                   std::uint64_t max_side, std::uint64_t single_pass = SINGLE_PASS_LIMIT);
// The bands' first rows in the order they are developed: bands of one padded height together.
std::vector<std::uint64_t> band_starts(std::uint64_t height, std::uint64_t rows,
                                       std::uint64_t margin);
// The capture-sharpening margin of a band, in pixels.
std::uint64_t capture_margin(const RawAnalysis& analysis, const ::develop::Develop& develop,
                             float scale);

// The pixels a Gaussian blur of deviation sigma reads on each side, as the develop runs its blurs:
// one pass of ceil(3 sigma) up to sigma 3, three box passes above.
std::uint64_t blur_reach(float sigma);

// The rows each band borrows from its neighbours above and below, so that every spatial step
// (noise, sharpening, texture and clarity, the tone curve's local model, fringes, auto-mask
// brushes) computes the band's own rows exactly as on the whole image. `base` is the lens and
// capture-sharpening margin.
std::uint64_t band_overlap(const ::develop::Develop& develop, std::uint64_t width,
                           std::uint64_t height, std::uint64_t base, float scale);

// Records of the lists' frame size and R32Float records go to the free lists; others are
// destroyed.
void move_textures(BatchTextures& textures, std::vector<Texture> records);
// Every record of the four free lists, in the order Batch::finish takes them.
std::vector<Texture> pool_free_lists(BatchTextures& textures);

// The tiled renderer of images beyond what bands can do: tiles of at most tile_w x tile_h,
// row by row from the top, each grown by `overlap` pixels on every side (cut at the photo's
// edges) so that every stage reads the neighbourhood it needs and seams do not show. The result
// starts opaque black; nothing partial is returned after an error. A tile texture with a side
// beyond the device's (or `limits.max_side`) gives TooLarge.
std::expected<DevelopOutput, GpuError> render_bands(
    const RawInput& raw, const RawAnalysis& analysis, const Shot& shot,
    const ::develop::Develop& develop, std::uint8_t space, float scale, std::uint64_t tile_w,
    std::uint64_t tile_h, std::uint64_t overlap, const DriverLimits& limits = {});
// Its twin for render_job: floats in sRGB.
std::expected<JobOutput, GpuError> render_job_bands(const RawInput& raw,
                                                    const RawAnalysis& analysis, const Shot& shot,
                                                    const ::develop::Develop& develop, float scale,
                                                    std::uint64_t tile_w, std::uint64_t tile_h,
                                                    std::uint64_t overlap,
                                                    const DriverLimits& limits = {});

}  // namespace gpu::develop
