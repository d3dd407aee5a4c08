// The settings of the reduced develop that feeds the frame's black-and-white model, and the
// cache key of that model and of the reduced develop. Only what changes the light the conversion
// sees is kept, so that moving an unrelated slider neither rebuilds the model nor changes it.
// Pure functions on values; callable from any thread.
#pragma once

#include <cstdint>
#include <string>

#include "develop/mod.hpp"
#include "gpu/develop/inputs.hpp"

namespace gpu::develop {

// The mask controls the reduced develop keeps: temperature, tint, exposure, highlights, filter.
inline constexpr std::uint8_t BW_MODEL_CONTROLS[] = {TEMPERATURE, TINT, EXPOSURE, HIGHLIGHTS,
                                                     FILTER};

// A copy of the photo's record with every control that acts after the black-and-white step set
// to neutral and the masks cut down to BW_MODEL_CONTROLS.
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

  // SipHash-1-3 with zero keys: integers as 8 bytes little-endian, the headroom as its 4 bytes,
  // the haze flag as one byte, each text as its bytes followed by 0xFF.
  static std::uint64_t hash(const BwModelKey& key);
};

// The lowest white level clamped to [1, 1e6] when the analysis carries camera colour, else 1.
float headroom_of(const RawAnalysis& analysis);
// "[a, b, c]", each level in its shortest form.
std::string white_levels_text(const RawAnalysis& analysis);

}  // namespace gpu::develop
