// The black-and-white types preview: the photo developed small once in each of the eleven
// black-and-white types, so that the panel's grid shows the types on the photo. One job at a
// time runs on the thread "black and white types"; its result is picked up on the UI thread,
// turned into textures and kept until a result made for another key replaces it.
//
// The worker body runs on its thread with copies and shared read-only images only; everything
// else is UI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "chan.hpp"
#include "develop/mod.hpp"
#include "document/mod.hpp"
#include "gpu/mod.hpp"
#include "raster/mod.hpp"
#include "raw/image.hpp"
#include "ui/widgets.hpp"

namespace raw {
struct Decoded;
}

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace bwui {

// Longest side of a type preview.
inline constexpr std::uint64_t TYPES_SIDE = 192;
inline constexpr std::string_view TYPES_THREAD = "black and white types";

// The preview size of a frame: scaled by min(192 / longest side, 1), each side rounded and at
// least 1 pixel.
std::pair<std::uint64_t, std::uint64_t> types_size(std::uint64_t width, std::uint64_t height);

// Inputs that change the previews, not counting the black-and-white settings: all types are
// previewed on one shared colour develop, so dragging a black-and-white control does not start any
// job.
struct TypesKeyInput {
  const void* image = nullptr;  // the shared decoded image (its identity)
  const develop::Develop* develop = nullptr;
  std::span<const develop::GeomOp> geometry;
  std::uint64_t source_width = 0, source_height = 0;
  std::uint64_t raster_width = 0, raster_height = 0;  // 0, 0 without a pixel raster
};
std::uint64_t types_key(const TypesKeyInput& in);

// The job's answer: eleven RGBA8 images in type order, or none when a develop failed.
struct TypesReply {
  std::optional<std::vector<std::vector<std::uint8_t>>> images;
  std::uint64_t key = 0, width = 0, height = 0;
};

// Develops the source (whose record already holds one type's settings) from the decoded image
// reduced to `input`, at `scale` of full resolution, into width x height layer pixels.
using TypesDevelop = std::function<std::expected<raster::Rgba16Raster, gpu::GpuError>(
    const document::RawSource& source, const raw::Decoded& decoded, const raw::RawImage& input,
    float scale, std::uint64_t width, std::uint64_t height)>;

struct TypesRequest {
  chan::Sender<TypesReply> tx;
  document::RawSource source;
  std::shared_ptr<const raw::Decoded> decoded;
  std::uint64_t frame_width = 0, frame_height = 0;
  std::uint64_t key = 0;
  TypesDevelop develop;
  std::function<void()> repaint;
};

// The thread body: reduces the decoded light once, develops it once per type, sends one reply,
// then asks for a repaint.
void types_worker(TypesRequest req);

// 16-bit layer pixels as RGBA8 bytes, row by row.
std::vector<std::uint8_t> rgba8_of(const raster::Rgba16Raster& r);

// The preview's state, kept in the App between frames.
struct TypesState {
  struct Running {
    const void* image = nullptr;
    chan::Receiver<TypesReply> rx;
  };
  std::optional<Running> running;
  std::shared_ptr<const TypesReply> result;  // with images
  const void* result_image = nullptr;        // the decoded image the result was made from
  std::vector<ui::TextureId> textures;
  std::optional<std::uint64_t> textures_key;
  std::uint64_t jobs_started = 0;
};

// What the panel hands the preview each frame.
struct TypesInput {
  const document::RawSource* source = nullptr;
  std::shared_ptr<const raw::Decoded> decoded;  // none while the photo is not decoded
  std::uint64_t raster_width = 0, raster_height = 0;
  ui::TextureStore* textures = nullptr;  // none: no pictures, placeholders only
  TypesDevelop develop;                  // the GPU develop of the program when empty
  app::Ui* ui = nullptr;                 // for the delayed repaint while nothing is shown
};

// What the grid draws: textures (empty while there is none) and the sizes of a cell.
struct TypesView {
  std::vector<ui::TextureId> textures;
  float cell_width = 40, picture_width = 40, picture_height = 26.7f;
};

// The grid's cell for an available width: a third of it less the gaps (at least 40), and a
// picture of the shown result's aspect (2:3 without one), never taller than 1.2 widths.
TypesView cell_size(float available, float spacing, std::uint64_t image_w, std::uint64_t image_h);

// One frame of the upkeep: polls the running job, starts one when the shown result is not for
// the current key, and makes the textures of a new result.
TypesView types_preview(app::App& app, TypesState& st, const TypesInput& in, float available,
                        float spacing);

// The program's develop of a type: the GPU develop of the raw layer in sRGB.
TypesDevelop gpu_types_develop();

// [SECTION] the colours the mixer sees

// The frame's colours as they enter the black-and-white step (linear ProPhoto), reduced, made
// on the thread "black and white" for the canvas's hue under the pointer.
inline constexpr std::string_view HUE_THREAD = "black and white";
struct HueFrame {
  std::uint64_t key = 0, width = 0, height = 0;
  std::uint64_t source_width = 0, source_height = 0;  // the decoded photo's size
  std::vector<std::array<float, 3>> pixels;
};
using HueDevelop = std::function<std::optional<HueFrame>(const develop::Develop& develop,
                                                         const raw::Decoded& decoded)>;
struct HueState {
  struct Running {
    const void* image = nullptr;
    chan::Receiver<std::optional<HueFrame>> rx;
  };
  std::optional<Running> running;
  std::shared_ptr<const HueFrame> frame;
  const void* frame_image = nullptr;
};
// The program's frame: the reduced develop up to black and white with the brush references and
// haze model the frame's black-and-white model uses; none without `bw` or for a film scan.
std::optional<HueFrame> gpu_hue_frame(const develop::Develop& d, const raw::Decoded& decoded);
// The key: the decoded image's identity and the develop record, black and white left out.
std::uint64_t hue_key(const void* image, const develop::Develop& d);
// The last frame made for this decoded image (possibly for older settings), starting a job
// when none is running and the frame is not for `develop`; none before the first answer.
std::shared_ptr<const HueFrame> hue_frame(app::App& app, HueState& st,
                                          const develop::Develop& develop,
                                          std::shared_ptr<const raw::Decoded> decoded,
                                          const HueDevelop& make = {});

}  // namespace bwui
