// The kernel and library texts compiled into the program (generated at build time from
// gpu/kernels/*.comp and *.glsl).
#pragma once

#include <vector>

namespace gpu::embedded {

struct Source {
  const char* name;  // file name without its extension
  const char* text;
};

const std::vector<Source>& sources();

}  // namespace gpu::embedded
