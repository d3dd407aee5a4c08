// Feeds arbitrary bytes to the PSD layer record reader: the first five bytes choose the canvas
// (width, height) and its depth and colour mode, the rest is a layer info block of which only
// the count and the records are read. Besides crashes and sanitizer reports it checks that every
// failure carries a message and that no more records come back than the count allows.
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
  std::fprintf(stderr, "psd_records_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 5) return 0;
  const std::uint64_t w = data[0] << 8 | data[1], h = data[2] << 8 | data[3];
  const bool sixteen = (data[4] & 1) != 0;
  const auto mode = static_cast<std::uint8_t>((data[4] >> 1) & 3);
  const int fd = memfd_create("psd_records_fuzz", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create failed");
  for (std::size_t done = 5; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    require(n > 0, "write failed");
    done += static_cast<std::size_t>(n);
  }
  // The budget keeps a run under the fuzzer's memory limit; passing it is an answer, not a fault.
  const auto got = psd::read_layer_info_file("/proc/self/fd/" + std::to_string(fd), w, h, mode,
                                             sixteen, std::uint64_t{1} << 30, true);
  close(fd);
  if (!got) {
    require(!got.error().message.empty(), "an error without a message");
    return 0;
  }
  // Records only: one empty layer per record, no more than the count allows.
  require(got->size() <= 32767, "more layers than records");
  return 0;
}
