// The layer records of a PSD layer info block: the rectangle, channel list, blending, mask data,
// blending ranges and name of each layer, and its additional information blocks (names, group
// dividers, vector masks, the program's own blocks, and the keys of features only counted).
// Shared by the PSD reader's parts; not for other callers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/mod.hpp"
#include "io/mod.hpp"
#include "psd/reader.hpp"
#include "select/selection.hpp"

namespace psd {

// One entry of a record's channel list: -1 transparency, -2 the user mask, -3 the real user
// mask, 0 and up the colour planes; the length counts the compression word.
struct ChannelInfo {
  std::int16_t id = 0;
  std::uint64_t length = 0;
};

// A layer mask's rectangle, the value outside it and whether it is switched off.
struct MaskData {
  Rect rect;
  std::uint8_t default_colour = 255;
  bool disabled = false;
};

// One layer record as stored: what the layer builder needs, and the features it only counts.
struct LayerRecord {
  Rect rect;
  std::vector<ChannelInfo> channels;
  std::string blend;
  std::uint8_t opacity = 255, flags = 0;
  bool clipping = false;
  std::optional<MaskData> mask;
  std::optional<MaskData> real_mask;  // its default colour is the background
  std::optional<std::uint8_t> mask_density, vector_density, fill_opacity;
  std::optional<float> mask_feather, vector_feather;
  bool blend_ranges = false;
  std::string name;
  std::optional<std::uint32_t> section;  // 1 open group, 2 collapsed group, 3 divider
  std::optional<std::string> section_key;
  std::optional<std::vector<selection::Path>> vector_mask;
  bool vector_invert = false;
  bool fill_layer = false, adjustment_layer = false, effects = false, artboard = false,
       text = false, smart_object = false, layer_options = false, vector_mask_off = false;
  std::optional<std::string> adjust_text, scan_text, raw_text, mask_parts_text;
  std::optional<std::vector<std::uint8_t>> raw_file;
};

// Reads one record; vector masks are read against the canvas `f`.
std::expected<LayerRecord, io::FileError> read_layer_record(PsdReader& r, const Frame& f);

// The blend mode whose key is exactly `key`; normal when none is.
document::BlendMode blend_mode_from_key(std::string_view key);

// The features of a record this program shows differently, one count per layer.
void count_features(const LayerRecord& rec, PsdWarnings& w);

}  // namespace psd
