// A check of a TIFF-based raw file's colour filter pattern tags before LibRaw reads the file:
// LibRaw 0.20 crashes on small files whose pattern dimension tag has an unknown type, values
// outside the file or a dimension beyond its 16 x 16 table, or is missing beside a 6 x 6 pattern. A
// file failing the check is refused as damaged.
#pragma once

#include <cstdint>
#include <span>

namespace pa {

// False when the file's first directory is cut off by its end, or when a directory of the file
// (its chain and sub-directories) holds a pattern dimension
// tag that is not two numbers from 1 to 16, a pattern of another length than they say (or, with
// no dimensions, of another than 2 x 2), or either tag with values the file does not hold. True for
// any file that is not TIFF-based. With `whole` false the bytes are the file's beginning only: what
// lies beyond them is not judged.
bool cfa_tags_sound(std::span<const std::uint8_t> file, bool whole = true);

}  // namespace pa
