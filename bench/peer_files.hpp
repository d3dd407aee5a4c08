// Files for the peers that benchmarks run beside the editor's own code (ImageMagick's convert
// and the like): a scratch folder per benchmark program, and pictures written as binary PPM,
// which such a peer reads with no decoding work to speak of.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace bench_files {

// A folder of its own under the system's temporary folder, made on the first call; `prefix`
// names the benchmark. The folder is left behind for a look at what the peer wrote.
inline std::filesystem::path make_scratch(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Writes a w x h binary PPM at `out` whose pixel (x, y) is the 8-bit colour `rgb(x, y)`.
template <class Rgb>
void write_ppm(const std::filesystem::path& out, std::uint64_t w, std::uint64_t h, Rgb rgb) {
  std::ofstream f(out, std::ios::binary);
  f << "P6\n" << w << " " << h << "\n255\n";
  std::string row(w * 3, '\0');
  for (std::uint64_t y = 0; y < h; ++y) {
    for (std::uint64_t x = 0; x < w; ++x) {
      const std::array<std::uint8_t, 3> c = rgb(x, y);
      for (std::size_t k = 0; k < 3; ++k) row[x * 3 + k] = static_cast<char>(c[k]);
    }
    f.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

}  // namespace bench_files
