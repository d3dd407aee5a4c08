// Feeds arbitrary bytes to the library's quick PSD reader (the composite at preview size) through
// a file in memory. Besides crashes and sanitizer reports it checks that every failure carries a
// message and that a preview that reads is one layer of the preview's size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psd/preview.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "psd_preview_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("psd_preview_fuzz", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create failed");
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    require(n > 0, "write failed");
    done += static_cast<std::size_t>(n);
  }
  const auto got = psd::read_preview("/proc/self/fd/" + std::to_string(fd));
  close(fd);
  if (!got) {
    require(!got.error().message.empty(), "an error without a message");
    return 0;
  }
  require(got->layers.size() == 1, "not one layer");
  const auto* px = got->layers[0].pixels();
  require(px && px->width() == got->width && px->height() == got->height, "layer size");
  return 0;
}
