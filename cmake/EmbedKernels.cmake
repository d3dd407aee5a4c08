# Writes OUT, a C++ source holding every kernel and library text of DIR as a string table, so
# that the program never reads its kernel sources from the source tree at run time.
# Run as: cmake -DDIR=... -DOUT=... -P EmbedKernels.cmake
file(GLOB files "${DIR}/*.comp" "${DIR}/*.glsl")
list(SORT files)
set(body "// Generated from the kernel sources at build time; do not edit.\n#include \"gpu/embedded.hpp\"\n\nnamespace gpu::embedded {\n\nconst std::vector<Source>& sources() {\n  static const std::vector<Source> table = {\n")
foreach(f IN LISTS files)
  get_filename_component(name "${f}" NAME_WE)
  file(READ "${f}" text)
  string(FIND "${text}" ")krn\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${f} contains the raw-string delimiter")
  endif()
  string(APPEND body "      {\"${name}\", R\"krn(${text})krn\"},\n")
endforeach()
string(APPEND body "  };\n  return table;\n}\n\n}  // namespace gpu::embedded\n")
file(WRITE "${OUT}.tmp" "${body}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
