// Feeds arbitrary bytes to the PSD layer info reader with its channel data: the first five bytes
// choose the canvas (width, height) and its depth and colour mode, the rest is a layer info block
// (count, records, then every layer's channels). Besides crashes and sanitizer reports it checks
// that every failure carries a message and that every layer's rasters have the canvas size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psd/read.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "psd_layers_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint64_t w = data[0] << 8 | data[1], h = data[2] << 8 | data[3];
  const bool sixteen = (data[4] & 1) != 0;
  const auto mode = static_cast<std::uint8_t>((data[4] >> 1) & 3);
  const int fd = memfd_create("psd_layers_fuzz", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create failed");
  for (std::size_t done = 5; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    require(n > 0, "write failed");
    done += static_cast<std::size_t>(n);
  }
  // The budget keeps a run under the fuzzer's memory limit; passing it is an answer, not a fault.
  const auto got = psd::read_layer_info_file("/proc/self/fd/" + std::to_string(fd), w, h, mode,
                                             sixteen, std::uint64_t{1} << 30, false);
  close(fd);
  if (!got) {
    require(!got.error().message.empty(), "an error without a message");
    return 0;
  }
  require(got->size() <= 32767 * 2, "more layers than records");
  for (const auto& l : *got) {
    if (const auto* px = l.pixels()) require(px->width() == w && px->height() == h, "layer size");
    if (l.mask) require(l.mask->width() == w && l.mask->height() == h, "mask size");
  }
  return 0;
}
