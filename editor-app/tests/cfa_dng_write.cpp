// Writes one small synthetic camera raw file (a Bayer DNG of the raw tests' scene) for the window
// tests, which have no camera of their own:
//   cfa-dng-write OUT.dng WIDTH HEIGHT SEED [GAIN EXPOSURE_TIME]
// A different seed makes a different photo (its noise differs); the same seed with other gains
// and exposure times makes the frames of one exposure bracket, at f/4 and ISO 100.
#include <charconv>
#include <cstdio>
#include <fstream>
#include <string_view>

#include "../../editor-raw/tests/cfa_dng.hpp"

namespace {

template <typename T>
bool parse(std::string_view s, T& out) {
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

}  // namespace

int main(int argc, char** argv) {
  cfa_dng::Options o;
  const bool bracket = argc == 7;
  if ((argc != 5 && !bracket) || !parse(argv[2], o.width) || !parse(argv[3], o.height) ||
      !parse(argv[4], o.seed) || o.width < 2 || o.height < 2 || o.width > 8192 || o.height > 8192 ||
      (bracket && (!parse(argv[5], o.gain) || !parse(argv[6], o.exposure_time) || !(o.gain > 0) ||
                   !(o.exposure_time > 0)))) {
    std::fputs("usage: cfa-dng-write OUT.dng WIDTH HEIGHT SEED [GAIN EXPOSURE_TIME]\n", stderr);
    return 2;
  }
  if (bracket) {
    o.f_number = 4.0;
    o.iso = 100;
  }
  const std::vector<std::uint8_t> bytes = cfa_dng::make(o);
  std::ofstream out(argv[1], std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "cfa-dng-write: could not write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
