// What the black-and-white model depends on: the settings of the small develop that feeds it, and
// the key that caches both the model and that develop. Controls that do not alter the light
// reaching the conversion are left out, so dragging one of them never invalidates the model. Pure
// value functions, safe on any thread.
#pragma once

#include <cstdint>
#include <string>

#include "develop/mod.hpp"
#include "gpu/develop/inputs.hpp"

namespace gpu::develop {

// The mask controls the reduced develop keeps: temperature, tint, exposure, highlights, filter.
inline constexpr std::uint8_t BW_MODEL_CONTROLS[] = {TEMPERATURE, TINT, EXPOSURE, HIGHLIGHTS,
                                                     FILTER};

// The photo's settings with everything downstream of the black-and-white conversion reset, and only
// the BW_MODEL_CONTROLS of each mask kept.
::develop::Develop bw_model_settings(const ::develop::Develop& d);

// Fields in the order they are hashed.
struct BwModelKey {
  std::uint64_t content = 0;  // the decoded raw's content key
  std::uint64_t width = 0, height = 0;
  std::string develop_text;
  std::string shot_text;
  float headroom = 1.0f;
  std::string white_levels;
  bool haze = false;  // a haze model is handed in for the dehaze step

  // SipHash-1-3 keyed with zeros over: each integer as 8 little-endian bytes, the headroom's 4
  // bytes, one byte for the haze flag, and each text's bytes closed by 0xFF.
  static std::uint64_t hash(const BwModelKey& key);
};

// The lowest white level clamped to [1, 1e6] when the analysis carries camera colour, else 1.
float headroom_of(const RawAnalysis& analysis);
// "[a, b, c]", each level in its shortest form.
std::string white_levels_text(const RawAnalysis& analysis);

}  // namespace gpu::develop
