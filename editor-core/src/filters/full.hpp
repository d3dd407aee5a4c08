// The filter applied at full size in the background ("filter at full size"), with the pieces
// that keep its result honest: a key of the setting, so that a full-size preview of older
// settings is never taken for the current one; a wait for that preview that ends on a deadline
// or on cancellation; and a revision of the target, so that a result is installed only into the
// layer it was computed from.
//
// filter_full runs on a job's worker (it blocks while it waits); the rest is pure.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "chan.hpp"
#include "filters/driver.hpp"

namespace filters {

// Equal for settings that Filter::eq finds equal; fields a kind does not read are left out.
std::uint64_t settings_key(const Filter& f);

// Identity of the target's content (its tiles), to be compared before a result replaces it.
std::uint64_t target_revision(const FilterTarget& t);

// What a full-size preview sends: the key of the setting it ran and its result (none when it
// gave up or was stopped).
struct FullPreview {
  std::uint64_t key = 0;
  std::optional<FilterTarget> result;
};

struct FullInput {
  std::optional<chan::Receiver<FullPreview>> preview;  // a full-size preview still running
  FilterTarget target;
  std::optional<raster::Rgba16Raster> source;  // Apply Image
  std::optional<raster::MaskRaster> selection;
  Filter filter;
  std::uint64_t width = 0, height = 0;  // the target's full size
  Channels channels = ALL_CHANNELS;
  // How long the preview may keep the job waiting before it filters the layer itself.
  std::chrono::milliseconds wait_limit{30'000};
};

// Waits for the preview when one runs and takes its result when it carries the same setting key;
// otherwise (no preview, a closed channel, an empty message, another key, the deadline) filters
// the target itself at scale 1 and brings a result of another size to the target's size.
// Nothing when the current job is cancelled (during the wait or the filtering) or when Apply
// Image has no source: a cancelled pass is never handed on.
std::optional<FilterTarget> filter_full(FullInput in);

}  // namespace filters
