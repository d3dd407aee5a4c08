// LibRaw's parse of a file run first in a child process. LibRaw reads a raw file's directories,
// maker notes and thumbnails with parsers that crash on some damaged files (out-of-bounds reads
// and writes); run in the program's own process, such a file would end the program. The child
// (the `verdalux-rawcheck` program) parses the same bytes as the program is about to, and a child
// that dies, or outlives its deadline, marks the file as damaged before the program reads it.
#pragma once

#include <cstdint>
#include <span>

namespace pa {

enum class Parse {
  survived,   // LibRaw's parse returned, whatever it said of the file
  crashed,    // the child died by a signal, failed a sanitizer's check or missed its deadline
  unchecked,  // no child could be started (the check program missing): read as before
};

enum class CheckFor {
  open,       // the open's parse
  thumbnail,  // the parse, then the embedded thumbnail's unpacking and conversion
};

// The bytes are handed to the child in a sealed memory file (a copy: about 10 ms in all for a
// 7.5 MB raw, the child's start included). A parse that survived is remembered for the same bytes
// (their length and a hash under a key of this process: 3 ms for those 7.5 MB), since one open asks
// from several ways in: its info, thumbnail, handle and preview.
Parse parse_in_child(std::span<const std::uint8_t> file, CheckFor what);
// Whether LibRaw must not be given these bytes: their colour filter pattern tags fail the check
// LibRaw's parser needs (pa_cfa.hpp), or LibRaw's parse of them crashed the check program.
bool refused(std::span<const std::uint8_t> file, CheckFor what);
// The same for a regular file open in `fd` (its descriptor is handed to the child).
Parse parse_file_in_child(int fd, CheckFor what);

// The check program run, or null when none is found: beside the running program, in the
// installed program's libexec folder, or where the build put it.
const char* check_program();

// The child's exit status for "the check could not read its input" (the file goes unchecked).
inline constexpr int CHECK_NO_INPUT = 3;

}  // namespace pa
