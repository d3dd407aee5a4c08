// Distinctive points of a grey plane and their matching between two photos.
//
// Corners come from a determinant-over-trace response of the smoothed structure tensor, are
// spread over the picture by adaptive suppression, and are described by an 8 x 8 patch turned
// to the local gradient and normalised to zero mean and unit deviation, so that a change of
// exposure or a turn of the camera leaves the description alike. Matching is mutual nearest
// neighbours with a ratio test. Everything is single precision; every parallel loop writes its
// results by index, so the output does not depend on the thread count.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace pano::features {

struct Feature {
  std::array<float, 64> descriptor{};  // entry r * 8 + k holds patch row r, column k
  float x = 0.0f, y = 0.0f;            // pixel column and row of the corner
};

struct NearestTwo {
  std::uint64_t index = 0;           // position of the nearest feature in the other set
  float best = 0.0f, second = 0.0f;  // smallest and second-smallest squared distances
};

struct Match {
  std::uint64_t a = 0, b = 0;  // index in set a, index in set b
  bool operator==(const Match&) const = default;
};

// The plane smoothed by a Gaussian of deviation sigma, edges repeated (radius ceil(3 sigma)).
std::vector<float> gaussian_blur(std::span<const float> plane, std::uint64_t width,
                                 std::uint64_t height, float sigma);

// The features of one plane, at most 1,500; none when a side is under 64 or nothing stands out.
std::vector<Feature> detect(std::span<const float> plane, std::uint64_t width,
                            std::uint64_t height);

// For each feature of `query`, in order, the nearest and second-nearest of `other`.
std::vector<NearestTwo> nearest_two(std::span<const Feature> query, std::span<const Feature> other);

// Mutual nearest neighbours passing the ratio test, ascending by the index in a.
std::vector<Match> match_features(std::span<const Feature> a, std::span<const Feature> b);

}  // namespace pano::features
