// The dust repair of a scanned film photo: a scan may come with a dust plane (one value per
// pixel marking dust and scratches). The repair is costly and needed once per photo, so it is
// made on first use by whichever develop asks first, on a thread of its own; later askers wait
// for it and share the list of repaired pixels. Callable from any thread.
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

// One run: an empty list without a plane or with a plane of the wrong length, else the repair on
// a thread named "dust" inside a worker pool of its own; a failed start or a fault logs
// "dust: the repair could not be made; the scan is shown without it" and gives an empty list.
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
