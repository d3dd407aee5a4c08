// Panorama geometry in f64: the dense solver the panorama stages share, the pairwise
// homography (normalised linear fit, inlier test, RANSAC with a fixed generator), and the
// joint refinement of all cameras with the levelling that follows it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "pano/mod.hpp"

namespace pano::geom {

// Solves the n x n system (row-major `matrix`, right side `rhs`) by Gaussian elimination with
// partial pivoting; both are overwritten. None when a pivot is below 1e-14 or the solution is
// not finite; empty for n = 0.
std::optional<std::vector<double>> solve_linear(std::span<double> matrix, std::span<double> rhs,
                                                std::size_t n);

// The homography (bottom-right entry 1) mapping `source` onto `target` in the least-squares
// sense of the normalised linear equations, or none. Needs 4 correspondences; `target` must be
// at least as long as `source`.
std::optional<Mat3> fit_homography(std::span<const Point> source, std::span<const Point> target);

// 1 for each correspondence whose transfer lies strictly within `threshold` of its target
// (measured in the target only), 0 otherwise.
std::vector<std::uint8_t> inlier_mask(const Mat3& h, std::span<const Point> source,
                                      std::span<const Point> target, double threshold);

struct HomographyFit {
  Mat3 homography{};
  std::vector<std::uint8_t> mask;
};

// Robust homography from a to b with its inlier mask (threshold 4), drawn from a xorshift
// generator seeded by `seed`; none when no refit holds.
std::optional<HomographyFit> ransac_homography(std::span<const Point> a, std::span<const Point> b,
                                               std::uint64_t seed);

// ---------------------------------------------------------------------------------------------
// Camera refinement and levelling

// Four residuals per correspondence (a-to-b x, y, b-to-a x, y), in pair and point order; 1000
// for a point that lands behind the other camera.
std::vector<double> pair_residuals(std::span<const BundlePair> pairs,
                                   std::span<const PanoCamera> cameras, double focal);

struct Stepped {
  std::vector<PanoCamera> cameras;
  double focal = 0.0;
};

// Cameras and focal length after a parameter step of 3n + 1 entries (a rotation vector per
// camera, acting on the camera side, then the change of ln f); the fixed camera is copied.
Stepped apply_step(std::span<const PanoCamera> cameras, double focal, std::span<const double> step,
                   std::size_t fixed);

// Levenberg-Marquardt over all rotations but the fixed one and the shared focal length, under a
// Huber cost (2 pixels) on the symmetric reprojection errors. Leaves the input as it was when it
// cannot improve.
void refine_cameras(std::vector<PanoCamera>& cameras, double& focal,
                    std::span<const BundlePair> pairs, std::size_t fixed);

// Turns all cameras by one rotation so that the horizon is level (world -y up) and the mean
// viewing direction faces +z.
void level_cameras(std::span<PanoCamera> cameras);

}  // namespace pano::geom
