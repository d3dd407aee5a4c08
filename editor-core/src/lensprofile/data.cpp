// The gzipped lens database, carried inside the program by the assembler (a byte array of this
// size would cost seconds of compile time for nothing).
#include "lensprofile/mod.hpp"

#ifndef LENSDB_GZ_PATH
#error "the build names the lens database file, as a string literal, in LENSDB_GZ_PATH"
#endif

__asm__(
    ".pushsection .rodata.verdalux_lensdb,\"a\",@progbits\n"
    ".balign 16\n"
    "verdalux_lensdb_begin:\n"
    ".incbin \"" LENSDB_GZ_PATH
    "\"\n"
    "verdalux_lensdb_end:\n"
    ".popsection\n");

extern "C" const unsigned char verdalux_lensdb_begin[], verdalux_lensdb_end[];

namespace lensprofile {

std::span<const unsigned char> embedded_data() {
  return {verdalux_lensdb_begin, verdalux_lensdb_end};
}

}  // namespace lensprofile
