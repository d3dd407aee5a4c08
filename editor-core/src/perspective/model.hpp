// The perspective correction model: the settings record, the homography the settings define,
// the camera-rotation homography it is built from, the robust angle solver and the two ways of
// feeding it (the user's guide lines and the lines detected in the photo).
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

// Nine doubles, row by row; (x, y) maps to ((m0 x + m1 y + m2) / d, (m3 x + m4 y + m5) / d) with
// d = m6 x + m7 y + m8, defined only where d > 1e-9.
using Homography = std::array<double, 9>;
inline constexpr Homography IDENTITY{1, 0, 0, 0, 1, 0, 0, 0, 1};
// Below this the denominator of a mapped point counts as behind the projection.
inline constexpr double MIN_DENOMINATOR = 1e-9;
// Below this |determinant| a homography counts as singular: nothing is warped.
inline constexpr double MIN_DETERMINANT = 1e-14;

enum class Mode : std::uint8_t { Off = 0, Auto = 1, Level = 2, Vertical = 3, Full = 4, Guided = 5 };

struct Settings {
  double pitch = 0.0, yaw = 0.0, roll = 0.0;  // automatic angles, radians
  float vertical = 0.0f;                      // manual tilt, -100..100 (100 = 30 degrees)
  float horizontal = 0.0f;                    // manual sideways turn, -100..100
  float rotate = 0.0f;                        // manual roll in degrees, positive clockwise
  float aspect = 0.0f;                        // -100..100, positive widens
  float scale = 100.0f;                       // percent, 50..150
  float offset_x = 0.0f, offset_y = 0.0f;     // -100..100 of half the frame
  std::uint8_t fill = 1;                      // enlarge to leave no empty corners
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

// Point mapped through h; none when its denominator is at most 1e-9.
std::optional<std::array<double, 2>> map_point(const Homography& h, double x, double y);
Homography multiply(const Homography& a, const Homography& b);
double determinant(const Homography& h);
// The inverse by cofactors; none when |determinant| < 1e-14.
std::optional<Homography> inverse(const Homography& h);

// R = Rz(a2) Rx(a0) Ry(a1) seen by a camera of focal length twice the half diagonal, re-centred
// so that the image centre stays where it is.
Homography rotation_homography(double a0, double a1, double a2);

// The forward map from the normalised source image to the normalised corrected image.
Homography correction_transform(const Settings& s, double width, double height);

// The same correction on pixel coordinates (pixel edges at whole numbers).
Homography pixel_homography(const Settings& s, double width, double height);

// Normalised point of pixel position (x, y) in a w x h image, and back.
std::array<double, 2> to_normalised(double x, double y, double width, double height);
std::array<double, 2> from_normalised(double x, double y, double width, double height);

// Damped, robust least squares of the active angles (pitch, yaw, roll) so that every line
// becomes horizontal or vertical; inactive angles stay 0. Each angle is kept within +-40 deg.
Angles solve_angles(std::span<const Line> lines, bool pitch, bool yaw, bool roll, double lambda);

// Angles from up to four user guides: one guide only levels; a vertical one adds pitch, a
// horizontal one yaw, once there are two.
Angles from_guides(std::span<const Guide> guides);

// Angles fitted to the detected lines in one of the line modes (Auto, Level, Vertical, Full);
// any other mode gives zero.
Angles auto_angles(Mode mode, std::span<const Segment> lines);

// Angles of the mode: Off zero, Guided from the guides, the rest from the detected lines.
Angles mode_angles(Mode mode, std::span<const Guide> guides, std::span<const Segment> lines);

}  // namespace perspective
