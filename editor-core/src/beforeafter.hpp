// The "before" picture of the before/after view: the document as it was before its development,
// every raw layer developed again with neutral settings and every adjustment layer hidden,
// composited and brought to RGB. Runs inside a job on a worker of the job's pool; the document
// copy is the caller's own, the decoded raw data is shared read-only with the develop sessions.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "develop/mod.hpp"
#include "document/mod.hpp"
#include "gpu/composite_develop.hpp"
#include "gpu/document_composite.hpp"
#include "gpu/mod.hpp"
#include "raster/mod.hpp"
#include "raw/decoded.hpp"

namespace job {

// One raw layer to develop again: its index in the layer list and its decoded raw data (with
// its size and its dust repair).
struct BeforeRaw {
  std::size_t index = 0;
  std::shared_ptr<const raw::Decoded> decoded;
};

// The image, in the document's working-space RGB, together with the scale it was rendered at (1 for
// full size, otherwise the reduced copy's factor).
struct BeforeImage {
  raster::RgbaRaster image;
  float scale = 1.0f;
};

// The layer's develop record with every setting at its neutral value except the film-scan
// switch, the dust removal and the process version, which stay the layer's.
develop::Develop neutral_develop(const develop::Develop& d);

// The side of a reduced raw image: side x scale rounded to the nearest integer, at least 1.
std::uint64_t reduced_raw_side(std::uint64_t side, float scale);

// The two GPU steps, replaceable for tests. `develop` brings a raw source (the request with its
// neutral record) to layer pixels; `composite` composes layers [0, count) of the working copy.
struct BeforeAfterSteps {
  std::function<std::expected<gpu::composite::LayerPixels, gpu::GpuError>(
      const document::RawSource& request, const raw::Decoded& decoded, const raw::RawImage& input,
      std::uint64_t input_generation, std::uint8_t mode, std::uint8_t space, float scale,
      std::uint64_t width, std::uint64_t height)>
      develop;
  std::function<std::expected<document::CompositeImage, gpu::GpuError>(
      const document::DocumentContent& doc)>
      composite;
  // Where the failure lines go (the core's log).
  std::function<void(std::string_view)> log;
};
// The GPU develop and composite.
BeforeAfterSteps gpu_before_after_steps();

// The body of the compare job: develops the raw layers of `doc` (its own copy) again with the
// neutral record, at full size when `full` is 1 and otherwise on the copy reduced to the
// process-wide reduced-copy limit, hides every adjustment layer, composites and converts to RGB.
// Nothing when a develop or the composite failed (logged) or the job was cancelled.
std::optional<BeforeImage> before_after(document::DocumentContent doc,
                                        std::span<const BeforeRaw> raws, std::uint8_t full,
                                        const BeforeAfterSteps& steps = gpu_before_after_steps());

}  // namespace job
