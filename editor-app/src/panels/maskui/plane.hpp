// What the red overlay is built from and kept as: the GPU coverage plane of a mask with brush
// parts (`Planes`, computed on a worker thread, since the auto mask of brush strokes depends on
// the photo's light and only the GPU develop applies it), and the overlay image keyed by what it
// shows (`OverlayCache`), rebuilt only when the mask, the layer's geometry, the sizes or the
// plane change.
//
// Both belong to the UI thread; a plane's worker only fills its answer and wakes the window.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "develop/mod.hpp"
#include "gpu/develop/maskplane.hpp"
#include "hooks.hpp"
#include "panels/maskui/mod.hpp"

namespace raw {
struct Decoded;
}

namespace maskui {

using PlaneRef = std::shared_ptr<const gpu::develop::CoveragePlane>;

// Whether a mask has a brush part (its overlay then comes from the GPU coverage plane).
bool has_brush(const Mask& m);

// The coverage planes the canvas asks for, one at a time. A request answers the plane made for
// the same source image, light and mask parts; while a newer one is being made it answers the
// last plane made for the same image and mask index (so the overlay does not blink after every
// stroke), none when there is no such plane. A request for something else starts a new plane
// once the running one has answered.
class Planes {
 public:
  struct Call {
    std::shared_ptr<const raw::Decoded> decoded;
    develop::Develop develop;
    std::size_t mask = 0;
  };
  using Compute = std::function<std::optional<PlaneRef>(const Call&)>;
  using DecodedFor = std::function<std::shared_ptr<const raw::Decoded>(const document::RawSource&)>;
  using Spawn = hooks::Spawner;

  Planes(DecodedFor decoded_for, Compute compute, Spawn spawn, std::function<void()> notify);
  // The program's planes: the develop session's decodes, the GPU develop, named threads.
  static Planes program(DecodedFor decoded_for);

  std::optional<PlaneRef> request(const document::RawSource& source, std::size_t mask);
  // How many planes were started (for tests).
  std::size_t started() const { return started_; }

 private:
  struct Shared {
    std::mutex lock;
    std::optional<std::uint64_t> done_key;
    PlaneRef done;
    bool running = false;
    // The last plane that was made, with the image (not kept alive by it) and mask index it was
    // made for.
    PlaneRef last;
    std::weak_ptr<const raw::Decoded> last_decoded;
    std::size_t last_mask = 0;
  };
  DecodedFor decoded_for_;
  Compute compute_;
  Spawn spawn_;
  std::function<void()> notify_;
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
  std::size_t started_ = 0;
};

// What an overlay shows.
struct OverlayInput {
  const Mask* mask = nullptr;
  std::span<const develop::GeomOp> geometry;
  std::uint64_t source_width = 0, source_height = 0;
  std::uint64_t doc_width = 0, doc_height = 0;
  PlaneRef plane;  // for a mask with brush parts
};

// The overlay last built: straight red with each pixel's alpha (the texture store takes
// unmultiplied colour), its key, and the stroke lists and plane the key names, held so that
// their addresses stay theirs while the key stands.
struct OverlayCache {
  std::uint64_t key = 0;
  bool built = false;
  OverlaySize size;
  std::vector<std::uint8_t> rgba;
  std::vector<std::shared_ptr<const std::vector<rawmask::Stroke>>> pinned;
  PlaneRef plane;
  std::size_t builds = 0;

  // Rebuilds the image when the input's key differs from the one kept; true when it did. The
  // pixels are computed in parallel on the worker pool.
  bool update(const OverlayInput& in);
  void clear();
};

}  // namespace maskui
