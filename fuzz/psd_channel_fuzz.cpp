// Feeds arbitrary bytes to the PSD channel decoder (raw, PackBits, zip and zip with prediction):
// the first five bytes choose the rectangle and the depth, the rest is the stored channel.
// Besides crashes and sanitizer reports it checks that a decoded channel has exactly the
// rectangle's samples.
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
  std::fprintf(stderr, "psd_channel_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint64_t w = data[0] << 8 | data[1], h = data[2] << 8 | data[3];
  const bool sixteen = (data[4] & 1) != 0;
  const int fd = memfd_create("psd_channel_fuzz", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create failed");
  for (std::size_t done = 5; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    require(n > 0, "write failed");
    done += static_cast<std::size_t>(n);
  }
  // The budget keeps a run under the fuzzer's memory limit; passing it is an answer, not a fault.
  const auto got = psd::decode_channel_file("/proc/self/fd/" + std::to_string(fd), w, h, sixteen,
                                            std::uint64_t{1} << 30);
  close(fd);
  if (!got) {
    require(!got.error().message.empty(), "an error without a message");
    return 0;
  }
  require(got->size() == w * h, "a channel of another size than its rectangle");
  return 0;
}
