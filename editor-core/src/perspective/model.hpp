// Straightening as geometry: we pretend the photo was taken by a camera we can swing around,
// and express the fix as the 3 x 3 matrix that swing produces. The angles come either from
// lines the user laid over the picture or from lines found in it.
//
// Coordinates here are size-free (centre at 0, half the diagonal as 1, y pointing down), which
// is why a thumbnail and the original take the very same angles. Pure functions throughout.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace perspective {

// Row-major 3 x 3 matrix acting on (x, y, 1); results are divided by their last component.
using Homography = std::array<double, 9>;
inline constexpr Homography IDENTITY{1, 0, 0, 0, 1, 0, 0, 0, 1};
// A mapped point whose last component is not above this has swung behind the viewer.
inline constexpr double MIN_DENOMINATOR = 1e-9;
// Matrices this close to singular are refused rather than inverted.
inline constexpr double MIN_DETERMINANT = 1e-14;

enum class Mode : std::uint8_t { Off = 0, Auto = 1, Level = 2, Vertical = 3, Full = 4, Guided = 5 };

struct Settings {
  double pitch = 0.0, yaw = 0.0, roll = 0.0;  // automatic angles, radians
  float vertical = 0.0f;                      // tilt by hand, -100..100; 100 is 30 degrees
  float horizontal = 0.0f;                    // turn left or right by hand, -100..100
  float rotate = 0.0f;                        // degrees of rotation by hand, clockwise positive
  float aspect = 0.0f;                        // -100..100, positive widens
  float scale = 100.0f;                       // percent, 50..150
  float offset_x = 0.0f, offset_y = 0.0f;     // -100..100 of half the frame
  std::uint8_t fill = 1;                      // scale up until no corner shows empty
  friend bool operator==(const Settings&, const Settings&) = default;
};

// True when applying the settings would leave the picture untouched.
bool is_neutral(const Settings& s);

// Two end points in the size-free coordinates above.
struct Segment {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  friend bool operator==(const Segment&, const Segment&) = default;
};
using Guide = Segment;

// What the solver straightens: a segment, which way it ought to run, and how much it counts.
struct Line {
  Segment seg;
  double weight = 1.0;
  bool horizontal = false;
};

struct Angles {
  double pitch = 0.0, yaw = 0.0, roll = 0.0;
  friend bool operator==(const Angles&, const Angles&) = default;
};

// Matrix times point; nothing once the point has swung behind the viewer.
std::optional<std::array<double, 2>> map_point(const Homography& h, double x, double y);
Homography multiply(const Homography& a, const Homography& b);
double determinant(const Homography& h);
// Nothing for a near-singular matrix (MIN_DETERMINANT).
std::optional<Homography> inverse(const Homography& h);

// The picture as seen after swinging the camera: a0 tilts, a1 pans, a2 spins (spin applied
// first). The picture centre stays put.
Homography rotation_homography(double a0, double a1, double a2);

// Settings to matrix, in size-free coordinates, original to corrected.
Homography correction_transform(const Settings& s, double width, double height);

// The same, in pixel units of a width x height picture (integers on pixel edges).
Homography pixel_homography(const Settings& s, double width, double height);

// Pixel units to size-free units and back.
std::array<double, 2> to_normalised(double x, double y, double width, double height);
std::array<double, 2> from_normalised(double x, double y, double width, double height);

// Finds the swing that makes the given lines run level or plumb, robust to stray lines and
// limited to moderate angles; only the flagged angles move, the others stay 0.
Angles solve_angles(std::span<const Line> lines, bool pitch, bool yaw, bool roll, double lambda);

// Angles from the user's guide lines (up to four). A single guide can only straighten the
// horizon; more of them also fix converging verticals or horizontals.
Angles from_guides(std::span<const Guide> guides);

// Angles for one of the line-driven modes; zero for Off and Guided.
Angles auto_angles(Mode mode, std::span<const Segment> lines);

// Dispatches on the mode: nothing, the guides, or the found lines.
Angles mode_angles(Mode mode, std::span<const Guide> guides, std::span<const Segment> lines);

}  // namespace perspective
