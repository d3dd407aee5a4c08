// Removing dust from scanned film. Some scans carry an extra plane that flags dusty or scratched
// pixels. Repairing them is expensive and only needs doing once per photo, so the first develop
// that wants it starts the work on a separate thread, and any develop asking meanwhile waits for
// the same result and shares the repaired-pixel list. Safe from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "raw/image.hpp"

namespace raw {

// The repair itself (colours of all pixels, the dust plane, width, height → repaired pixels);
// a fault is thrown.
using ScanRepair = std::function<std::vector<RepairedPixel>(
    std::span<const Rgb> colours, std::span<const float> plane, std::uint64_t width,
    std::uint64_t height)>;

// Runs the repair once. With no dust plane, or one whose size does not match, the list is empty.
// Otherwise the work happens on a thread called "dust" with its own worker pool; if that thread
// cannot start or the repair fails, it logs "dust: the repair could not be made; the scan is shown
// without it" and the list is empty.
std::vector<RepairedPixel> dust_repair_once(std::optional<std::vector<float>> plane,
                                            const RawImage& image, const ScanRepair& repair);

// The once-made repair of one decoded photo.
class DustRepair {
 public:
  DustRepair() = default;
  explicit DustRepair(std::vector<float> plane) : pending_(std::move(plane)) {}
  DustRepair(const DustRepair&) = delete;
  DustRepair& operator=(const DustRepair&) = delete;

  // The repaired pixels; the first call makes them (the plane is consumed, so a failed repair is
  // not tried again) and concurrent callers wait for that call.
  std::span<const RepairedPixel> get(const RawImage& image, const ScanRepair& repair);

 private:
  std::optional<std::vector<float>> pending_;  // taken inside call_once only
  std::once_flag once_;
  std::vector<RepairedPixel> result_;
};

}  // namespace raw
