// What a perspective correction is: its settings, the projective map they stand for, the
// turned virtual camera underneath that map, the solver that finds the camera's angles, and
// its two sources of lines (guides the user drew, edges found in the photo).
//
// Points are measured from the middle of the picture in units of half its diagonal (x right,
// y down): the same angles then correct a thumbnail and the full photo alike. No state, no
// locks: any thread may call these.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace perspective {

// Nine doubles in row order. A point goes through the first two rows, divided by what the third
// row gives for it; only a third-row value above 1e-9 lands in front of the camera.
using Homography = std::array<double, 9>;
inline constexpr Homography IDENTITY{1, 0, 0, 0, 1, 0, 0, 0, 1};
// Below this the denominator of a mapped point counts as behind the projection.
inline constexpr double MIN_DENOMINATOR = 1e-9;
// Below this |determinant| a homography counts as singular: nothing is warped.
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

// Every number neutral (the fill byte does not matter): no correction, no warp.
bool is_neutral(const Settings& s);

// A segment in normalised coordinates.
struct Segment {
  double x0 = 0.0, y0 = 0.0, x1 = 0.0, y1 = 0.0;
  friend bool operator==(const Segment&, const Segment&) = default;
};
using Guide = Segment;

// The solver's input: a segment that should become horizontal or vertical, with its weight.
struct Line {
  Segment seg;
  double weight = 1.0;
  bool horizontal = false;
};

struct Angles {
  double pitch = 0.0, yaw = 0.0, roll = 0.0;
  friend bool operator==(const Angles&, const Angles&) = default;
};

// h applied to (x, y); nothing for a point that falls behind the camera (see above).
std::optional<std::array<double, 2>> map_point(const Homography& h, double x, double y);
Homography multiply(const Homography& a, const Homography& b);
double determinant(const Homography& h);
// The inverse by cofactors; none when |determinant| < 1e-14.
std::optional<Homography> inverse(const Homography& h);

// The camera turned by roll a2, then pitch a0, then yaw a1 (Rz Rx Ry), its focal length twice
// the half diagonal, and shifted back so the middle of the picture does not move.
Homography rotation_homography(double a0, double a1, double a2);

// Where a point of the photo lands once corrected, both in normalised coordinates.
Homography correction_transform(const Settings& s, double width, double height);

// The same correction in pixels, whole numbers falling on the pixels' borders.
Homography pixel_homography(const Settings& s, double width, double height);

// Normalised point of pixel position (x, y) in a w x h image, and back.
std::array<double, 2> to_normalised(double x, double y, double width, double height);
std::array<double, 2> from_normalised(double x, double y, double width, double height);

// Damped, outlier-resistant least squares over the angles in play (of pitch, yaw, roll) so every
// line becomes horizontal or vertical; inactive angles stay 0. Each angle is kept within +-40 deg.
Angles solve_angles(std::span<const Line> lines, bool pitch, bool yaw, bool roll, double lambda);

// Angles from up to four user guides: one guide only levels; a vertical one adds pitch, a
// horizontal one yaw, once there are two.
Angles from_guides(std::span<const Guide> guides);

// Angles fitted to the found lines by a mode that uses them (Auto, Level, Vertical or Full);
// any other mode gives zero.
Angles auto_angles(Mode mode, std::span<const Segment> lines);

// Angles of the mode: Off zero, Guided from the guides, the rest from the detected lines.
Angles mode_angles(Mode mode, std::span<const Guide> guides, std::span<const Segment> lines);

}  // namespace perspective
