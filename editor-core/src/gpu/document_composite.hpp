// What a document's composite gives: the colour raster and, for CMYK documents, the K lane;
// and the fallback composite used when the GPU composite fails. Callable from any thread on a
// private copy of the layer stack.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>

#include "document/mod.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"

namespace gpu {
enum class GpuError : std::uint8_t;
class GpuContext;
}  // namespace gpu

namespace document {

struct CompositeImage {
  // Straight RGBA in the document mode's stored encoding (CMYK as 1 - C, 1 - M, 1 - Y).
  raster::RgbaRaster color;
  // CMYK documents only: 1 - K in the three colour channels with the K lane's own alpha.
  std::optional<raster::RgbaRaster> k;
};

struct CompositeOptions {
  bool region = false;  // only the parts meeting the rectangle, rounded out to 256
  std::uint64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // False for a one-off composite of tiles no later composite will see (an export's RAW layers,
  // developed at full size for it alone): it neither takes the kept layer textures nor leaves
  // its own behind, so it evicts nothing the view keeps and holds nothing once it returns.
  bool keep = true;
};

// The composite of the visible layers in [first, end) on the GPU, cut into parts that fit the
// device: the colour lane when `color` is set, and the K lane of a CMYK document. A device lost
// during the first attempt gets one more attempt on a new context.
std::expected<CompositeImage, gpu::GpuError> composite_gpu(const DocumentContent& doc,
                                                           std::size_t first, std::size_t end,
                                                           bool color,
                                                           const CompositeOptions& options = {});

// The colour composite of a whole document as rows converted from its one layer's pixels as
// they are read, where the composite is those pixels and the device's kernels run as native code
// (an RGB document of one plain pixel layer, see composite_gpu): the same floats, without the
// whole picture made at once. None for any other document or device.
std::optional<raster::RowSource> composite_rows(const DocumentContent& doc);

// The options of an export's composite: a document with RAW layers was developed at full size
// for the export alone, so its composite keeps no layer textures (see `keep`).
CompositeOptions export_options(const DocumentContent& doc);

// The composite of a rectangle for colour pickers, of the rectangle's size once cut to the
// document: the visible layers composited for it alone. None when nothing of it lies in the
// document or the GPU composite fails.
std::optional<CompositeImage> composite_for_sampling(const DocumentContent& doc,
                                                     const raster::Rect& rect);

// The layer textures the GPU composite keeps between calls, one set per part window, for the
// context they were made on: a later composite uploads only the tiles that are no longer the
// same shared tiles. The set is dropped when the context changes (after a loss), trimmed to a
// budget least recently used first, and released on request.
struct CompositeUploads {
  std::size_t parts = 0;
  std::uint64_t bytes = 0;
};
CompositeUploads composite_uploads();
void release_composite_uploads();

// The composite used when the GPU composite fails: logs "GPU: a composite failed ({})" with the
// failure's name and gives a fully transparent raster of the document's size (one zero tile in
// every slot); a CMYK document's K plane shares those tiles. Never fails.
CompositeImage blank_canvas(const DocumentContent& source, gpu::GpuError failure);

// The flat picture previews and tools work from: the colour of the layers [first, end) composited
// on the GPU over the whole image (the end clamped to the layer count, the first to the end), or,
// when the GPU cannot make it, blank_canvas's transparent raster with its log line. A CMYK
// source's K plane is dropped. Never fails: the caller cannot tell a blank result from a
// composite.
raster::RgbaRaster composite_or_blank(const DocumentContent& source, std::size_t first,
                                      std::size_t end);

// What tools that sample the visible image read of a CMYK document: the colour lane of the
// whole stack composited on the GPU (a blank raster of the document's size, with the failure
// logged, when the GPU fails). None for any other mode: those tools read the usual image.
std::optional<raster::RgbaRaster> cmyk_composite(const Document& doc);

namespace detail {
// Called with the context at the start of every composite attempt; tests lose a device with it.
inline std::function<void(gpu::GpuContext&)> composite_attempt_probe;
}  // namespace detail

}  // namespace document
