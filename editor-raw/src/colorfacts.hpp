// The part of a raw file's metadata that camera colour reads, handed to the core (which does
// not know the raw library's records).
#pragma once

#include "camcolor/mod.hpp"
#include "lib.hpp"

namespace editor_raw {

inline color::Mat3 to_core(const Mat3& m) {
  return color::Mat3{
      {m[0][0], m[0][1], m[0][2], m[1][0], m[1][1], m[1][2], m[2][0], m[2][1], m[2][2]}};
}

inline camcolor::MetaFacts color_facts(const RawMeta& meta) {
  camcolor::MetaFacts f;
  f.make = meta.make;
  f.model = meta.model;
  f.lens = meta.lens;
  f.private_text = meta.private_text;
  if (meta.profile) {
    camcolor::DngProfile p;
    for (std::size_t i = 0; i < 2; ++i) {
      p.color_matrix[i] = to_core(meta.profile->color_matrix[i]);
      p.calibration[i] = to_core(meta.profile->calibration[i]);
      p.forward_matrix[i] = to_core(meta.profile->forward_matrix[i]);
    }
    p.illuminant = meta.profile->illuminant;
    p.analog_balance = meta.profile->analog_balance;
    f.profile = p;
  }
  f.iso_speed = meta.iso_speed;
  f.shutter = meta.shutter;
  f.aperture = meta.aperture;
  f.focal_len = meta.focal_len;
  f.cam_mul = meta.cam_mul;
  f.pre_mul = meta.pre_mul;
  f.rgb_cam = to_core(meta.rgb_cam);
  f.baseline_exposure = meta.baseline_exposure;
  f.post_mul = meta.post_mul;
  f.raw_color = meta.raw_color;
  f.no_color = meta.no_color;
  return f;
}

}  // namespace editor_raw
