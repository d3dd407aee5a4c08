// The DNG profile tables of a raw file (hue/saturation maps and the look table), read once at
// decode time from the file's first TIFF directory. The tables come from outside input and are
// later indexed by the GPU develop stage without further checks, so everything about their shape
// is validated here: a table that does not pass is absent, never partly read.
//
// Pure functions of their arguments; any thread may call them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "io/ifd.hpp"

namespace io::dng {

inline constexpr std::uint16_t DNG_VERSION = 50706;
inline constexpr std::uint16_t HUE_SAT_MAP_DIMS = 50937;
inline constexpr std::uint16_t HUE_SAT_MAP_DATA_1 = 50938;
inline constexpr std::uint16_t HUE_SAT_MAP_DATA_2 = 50939;
inline constexpr std::uint16_t LOOK_TABLE_DIMS = 50981;
inline constexpr std::uint16_t LOOK_TABLE_DATA = 50982;
inline constexpr std::uint16_t HUE_SAT_MAP_ENCODING = 51107;
inline constexpr std::uint16_t LOOK_TABLE_ENCODING = 51108;

// A profile table: hues x sats x vals triples of (hue shift in degrees, saturation scale, value
// scale), with hues >= 1, sats >= 2 and at most 1,048,576 cells, every value finite.
struct HueSatMap {
  std::vector<std::array<float, 3>> entries;
  std::uint64_t hues = 0, sats = 0, vals = 0;
  bool srgb = false;  // the table's encoding tag reads 1
  bool operator==(const HueSatMap&) const = default;
};

// The first directory of a TIFF file ("II*\0" or "MM\0*", at least 8 bytes) as the decode-time
// processing reads it: at most 4,096 entries of types 1 to 12, entries whose values lie outside
// the file passed over; a directory cut off by the end of the file gives nothing.
std::optional<ifd::Directory> first_directory(std::span<const std::uint8_t> file);

// The values of one entry as 32-bit floats, at most 1,048,576 of them. ASCII entries give
// nothing; rationals with a zero denominator read as 0; doubles are narrowed.
std::optional<std::vector<float>> tag_floats(const ifd::Entry& entry);

// The table described by the dims, data and encoding tags of a directory, or nothing when it is
// missing or malformed.
std::optional<HueSatMap> hue_sat_map(const ifd::Directory& dir, std::uint16_t dims_tag,
                                     std::uint16_t data_tag, std::uint16_t encoding_tag);

}  // namespace io::dng
