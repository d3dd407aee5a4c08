/*
 * Reduces a photo's settings to those the black-and-white model depends on, turns its white levels
 * into a headroom and a text, and hashes a filled BwModelKey into one number.
 */
#include "gpu/develop/bwkey.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "hash.hpp"

namespace gpu::develop {

::develop::Develop bw_model_settings(const ::develop::Develop& d) {
  ::develop::Develop r = d;
  for (float* v :
       {&r.contrast, &r.shadows, &r.whites, &r.blacks, &r.texture, &r.clarity, &r.noise_luma,
        &r.noise_color, &r.sharpen, &r.capture, &r.capture_radius, &r.vibrance, &r.saturation})
    *v = 0.0f;
  for (auto& band : r.hsl) band = {0.0f, 0.0f, 0.0f};
  // A fixed radius, whatever the photo has, so that two photos' settings cannot differ by it.
  r.sharpen_radius = 1.0f;
  r.defringe = ::develop::Defringe{};
  r.defringe.view = false;
  r.masks = masks_for_controls(d.masks.list(), BW_MODEL_CONTROLS);
  return r;
}

std::uint64_t BwModelKey::hash(const BwModelKey& key) {
  hash::SipHasher13 h(0, 0);
  const auto text = [&](const std::string& s) {
    h.write(s);
    // The closing byte keeps neighbouring texts apart: "ab", "c" and "a", "bc" feed different
    // bytes to the hash.
    h.write_u8(0xFF);
  };
  h.write_u64(key.content);
  h.write_u64(key.width);
  h.write_u64(key.height);
  text(key.develop_text);
  text(key.shot_text);
  h.write_f32(key.headroom);
  text(key.white_levels);
  h.write_u8(key.haze ? 1 : 0);
  return h.finish();
}

float headroom_of(const RawAnalysis& analysis) {
  if (!analysis.camera) return 1.0f;
  // Levels 1.8, 1.2 and 1.5 give 1.2; a lowest level of 0.9 gives 1.
  const float low = std::min({analysis.white[0], analysis.white[1], analysis.white[2]});
  return std::clamp(low, 1.0f, 1'000'000.0f);
}

std::string white_levels_text(const RawAnalysis& analysis) {
  return fmt::format("[{}, {}, {}]", analysis.white[0], analysis.white[1], analysis.white[2]);
}

}  // namespace gpu::develop
