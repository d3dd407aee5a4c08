// Colour lookup tables. A Cube is either a 3-D lattice or three 1-D curves mapping an input domain
// to RGB, identified by a content id. Also here: the process-wide registry through which grade
// settings name cubes by id, tetrahedral interpolation, the validation used to rebuild a cube from
// stored bytes, and reading and writing the .cube text format.
//
// Cubes never change after construction and may be shared by threads; the registry has its own
// lock. .cube files come from outside, so the reader limits everything it stores and returns every
// malformed file as an error value.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cube {

using Rgb = std::array<float, 3>;

inline constexpr std::uint64_t MAX_SIZE_3D = 129;    // points per axis
inline constexpr std::uint64_t MAX_SIZE_1D = 65536;  // entries

struct Cube {
  std::string title;  // not part of the id
  std::uint64_t size = 0;
  bool is_3d = true;
  Rgb domain_min{0.0f, 0.0f, 0.0f};
  Rgb domain_max{1.0f, 1.0f, 1.0f};
  // 3-D: N^3 entries, (r, g, b) at r + N * (g + N * b), red fastest; 1-D: N entries.
  std::vector<Rgb> entries;
  std::uint64_t id = 0;  // content id, never 0 once built by from_parts
};

// 64-bit FNV-1a over size (8 bytes LE), the 3-D flag (1 byte), domain minimum and maximum and
// every entry (each float as 4 bytes LE); a hash of 0 becomes 1.
std::uint64_t content_id(std::uint64_t size, bool is_3d, const Rgb& domain_min,
                         const Rgb& domain_max, std::span<const Rgb> entries);

// Builds a cube and computes its id. The parts are taken as they are: callers check them first
// (parse_cube and rebuild do).
Cube from_parts(std::string title, std::uint64_t size, bool is_3d, const Rgb& domain_min,
                const Rgb& domain_max, std::vector<Rgb> entries);

// Samples the table at a colour: inputs are clamped to the domain's faces (a NaN channel reads as
// the lower face), 3-D tables interpolate tetrahedrally, 1-D tables per channel. The output is
// not clamped. Allocates nothing; `c` must be a well-formed cube (N >= 2, entry count matching).
Rgb sample(const Cube& c, const Rgb& rgb);

// ---------------------------------------------------------------------------------------------
// [SECTION] Registry

// Adds the cube unless one with the same id is registered (then the registered one stays) and
// returns the id either way. The registry never drops or refuses a cube: documents and settings
// refer to cubes only by id, and a grade whose cube is missing would be saved without it. What
// one cube holds is bounded by the readers' limits (points per side, bytes of the file or text).
std::uint64_t registry_insert(Cube c);

// The registered cube with that id; none for id 0 or an unknown id.
std::shared_ptr<const Cube> registry_get(std::uint64_t id);

// Bytes of entries held by the registry (for tests and diagnostics).
std::size_t registry_bytes();

// ---------------------------------------------------------------------------------------------
// [SECTION] Rebuilding from stored bytes

// Whether some component has minimum >= maximum (components tested in order; the first such one
// ends the test). NaN bounds do not count here: the finiteness checks catch them.
bool domain_reached(const Rgb& domain_min, const Rgb& domain_max);

// The little-endian f32 at the start of each whole chunk of `stride` bytes.
std::vector<float> collect_values(std::span<const std::byte> bytes, std::size_t stride = 4);

// The first three values of each whole chunk of `stride` values.
std::vector<Rgb> collect_triplets(std::span<const float> values, std::size_t stride = 3);

enum class RebuildError : std::uint8_t {
  BadSize,    // N < 2, or above 129 (3-D) or 65,536 (1-D)
  BadLength,  // the data is not exactly 12 bytes per entry
  BadDomain,  // a domain component whose minimum is not below its maximum, or not finite
  NotFinite,  // a value that is NaN or infinite
};
std::string_view to_string(RebuildError e);

// Checks stored table data (N, the 3-D flag, the domain, raw little-endian f32 RGB entries) and
// builds the cube. The caller registers it.
std::expected<Cube, RebuildError> rebuild(std::string title, std::uint64_t size, bool is_3d,
                                          const Rgb& domain_min, const Rgb& domain_max,
                                          std::span<const std::byte> data);

// ---------------------------------------------------------------------------------------------
// [SECTION] .cube text

enum class CubeErrorKind : std::uint8_t { NoSize, BadData };

struct CubeError {
  CubeErrorKind kind;
  std::size_t line = 0;  // 1-based line that failed, 0 when found at the end of the text
  std::string detail;    // what was wrong, for the log
};

// "NoSize" or "BadData".
std::string_view to_string(CubeErrorKind kind);
// "NoSize at line 3: ..." style text for the log.
std::string describe(const CubeError& e);

// The RGB triple of a text when exactly three of its white-space-separated tokens are finite
// decimal floats (other tokens, and non-finite numbers, are passed over).
std::optional<Rgb> parse_triplet(std::string_view text);

// Parses .cube text (UTF-8; invalid sequences read as U+FFFD). The title stays as written
// (possibly empty).
std::expected<Cube, CubeError> parse_cube(std::string_view text);

// .cube text of a 3-D table of N points per axis over 0..1: title (double quotes become
// apostrophes), size, domain, then one entry per line with six decimals.
std::string format_cube(std::string_view title, std::uint64_t n, std::span<const Rgb> entries);

// Largest .cube file read; far above any valid table (a 129-point file is about 60 MB).
inline constexpr std::uintmax_t MAX_FILE_BYTES = std::uintmax_t{512} << 20;

struct ReadError {
  std::string reason;  // the system's error text, "NoSize", "BadData" or "file too large"
  std::string detail;  // more for the log (line and cause), may be empty
};

// Reads and parses a .cube file; an empty title becomes the file name's stem.
std::expected<Cube, ReadError> read_file(const std::filesystem::path& path);

}  // namespace cube
