// The plane filters haze estimation is made of: minimum filtering, geodesic distance on a log
// image, weighted local averages, area and block-minimum resampling, bilinear enlargement, and a
// fast edge-preserving weighted-least-squares smoother. Planes are row-major vectors of floats or
// of RGB triples. Each filter returns a fresh plane and never modifies its inputs. Any thread may
// call them; the parallel loops use the caller's pool. When a `Scratch` is supplied, the filter
// takes its output and temporary planes from it and returns the temporaries afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace haze {

using Rgb = std::array<float, 3>;

// [SECTION] shared arithmetic

// Luminance of a linear colour.
inline float luma(const Rgb& c) {
  return 0.28804f * c[0] + 0.711874f * c[1] + 0.000086f * c[2];
}
// t^2 (3 - 2t) after clamping t to [0, 1] (a NaN gives 0).
float smooth(float t);
// A float turned into a count: rounded half away from zero, negative or NaN giving 0.
std::size_t count_of(float v);

// [SECTION] scratch planes

// Float planes an estimate has finished with, handed out again to later requests of the same
// size. The program lowers glibc's mmap threshold, so every large plane would otherwise be a
// fresh mapping, faulted in and unmapped again, and an estimate makes hundreds of them. Safe to
// share between threads; the planes it keeps are freed with it.
class Scratch {
 public:
  // A plane of n floats; its contents are whatever its last user left.
  std::vector<float> take(std::size_t n);
  // Keeps p for a later take of its size; an empty plane is dropped.
  void give(std::vector<float>&& p);
  // Planes kept for reuse.
  std::size_t kept() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<float>> free_;
};

// [SECTION] filters

// Minimum over the (2r+1)^2 square, clipped at the borders; a NaN never lowers it.
std::vector<float> min_filter(std::span<const float> plane, std::size_t w, std::size_t h,
                              std::size_t r, Scratch* scratch = nullptr);

// Distance from the seed pixels (non-zero flags) where colour steps up to 0.02 summed log units
// are free; +inf where no seed is reached.
std::vector<float> geodesic_distance(std::span<const std::uint8_t> seed, std::span<const Rgb> log,
                                     std::size_t w, std::size_t h, Scratch* scratch = nullptr);

// Three passes of the clipped box mean of radius k.
std::vector<float> blur3(std::span<const float> plane, std::size_t w, std::size_t h, std::size_t k,
                         Scratch* scratch = nullptr);

// The blurred weights and weighted colour channels; dividing a channel by `weight` gives the
// weighted mean colour around a pixel.
struct WeightedMeans {
  std::vector<float> weight, r, g, b;
};
WeightedMeans weighted_means(std::span<const float> weights, std::span<const Rgb> colours,
                             std::size_t w, std::size_t h, float fraction,
                             Scratch* scratch = nullptr);

// Each output pixel averages the input area it covers, weighted by overlap.
std::vector<Rgb> area_resample(std::span<const Rgb> plane, std::size_t w, std::size_t h,
                               std::size_t nw, std::size_t nh);

// Each output pixel is the per-channel minimum of the input block it covers (non-finite
// values count as 0).
std::vector<float> halve_min(std::span<const float> plane, std::size_t w, std::size_t h,
                             std::size_t nw, std::size_t nh, Scratch* scratch = nullptr);
std::vector<Rgb> halve_min(std::span<const Rgb> plane, std::size_t w, std::size_t h, std::size_t nw,
                           std::size_t nh);

// Bilinear upsampling with pixel centres aligned, clamped at the borders.
std::vector<float> upsample(std::span<const float> plane, std::size_t w, std::size_t h,
                            std::size_t nw, std::size_t nh, Scratch* scratch = nullptr);

// A confidence plane and the floor added to its smoothed copy before dividing.
struct Confidence {
  std::span<const float> plane;
  float floor = 0.0f;
};

// Approximates (I + lambda L_w) u = f with three rounds of row and column solves. wx holds the
// weight between (x, y) and (x+1, y), wy between (x, y) and (x, y+1).
std::vector<float> smooth_wls(std::span<const float> data, std::optional<Confidence> confidence,
                              std::span<const float> wx, std::span<const float> wy, float lambda,
                              std::size_t w, std::size_t h, Scratch* scratch = nullptr);

// One line of length n solved in place: edge weights e (n - 1 of them, at least) and lambda.
void solve_line(std::span<float> u, std::span<const float> e, float lambda);

}  // namespace haze
