// Three overlapping photos of the test scene from a camera turned by known yaws with a small
// roll and uneven exposure, with their working copies and feature points: the shared fixture of
// the pair-matching and alignment tests. Made once per process.
#pragma once

#include <cstdint>
#include <vector>

#include "pano/features.hpp"
#include "pano/mod.hpp"
#include "scene.hpp"

namespace pano_test {

struct Views {
  static constexpr double FOCAL = 400.0;
  static constexpr std::uint64_t WIDTH = 480, HEIGHT = 320;
  std::vector<Mat3> rotations;
  std::vector<pano::PanoPhoto> photos;
  std::vector<pano::WorkImage> work;
  std::vector<std::vector<pano::features::Feature>> features;
  std::vector<double> scales;
};

// `extra` adds a fourth photo of an unrelated scene.
inline Views make_views(bool extra) {
  static const Scene scene;
  Views v;
  const double yaws[] = {-0.45, 0.0, 0.45};
  const double rolls[] = {0.02, -0.01, 0.015};
  const float exposures[] = {1.0f, 0.7f, 1.4f};
  for (int i = 0; i < 3; ++i) {
    v.rotations.push_back(view_rotation(yaws[i], rolls[i]));
    v.photos.push_back(
        render(scene, v.rotations.back(), Views::FOCAL, Views::WIDTH, Views::HEIGHT, exposures[i]));
  }
  if (extra) {
    static const Scene elsewhere(4242);
    v.rotations.push_back(view_rotation(0.0, 0.0));
    v.photos.push_back(
        render(elsewhere, v.rotations.back(), Views::FOCAL, Views::WIDTH, Views::HEIGHT));
  }
  for (const auto& p : v.photos) {
    v.work.push_back(work_of(p));
    v.features.push_back(
        pano::features::detect(v.work.back().gamma, v.work.back().width, v.work.back().height));
    v.scales.push_back(1.0);
  }
  return v;
}

inline const Views& three_views() {
  static const Views v = make_views(false);
  return v;
}

inline const Views& four_views() {
  static const Views v = make_views(true);
  return v;
}

}  // namespace pano_test
