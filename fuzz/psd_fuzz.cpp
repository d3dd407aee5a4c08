// Feeds arbitrary bytes to the PSD reader through a file in memory (the reader reads files, never
// whole buffers). Besides crashes and sanitizer reports it checks that every failure carries a
// message and that a document that reads has the size its header promised, with every layer's
// rasters of that size.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "psd/read.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "psd_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("psd_fuzz", MFD_CLOEXEC);
  require(fd >= 0, "memfd_create failed");
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    require(n > 0, "write failed");
    done += static_cast<std::size_t>(n);
  }
  // The budget keeps a run under the fuzzer's memory limit; passing it is an answer, not a fault.
  const auto got =
      psd::read_document("/proc/self/fd/" + std::to_string(fd), "Layer", std::uint64_t{1} << 30);
  close(fd);
  if (!got) {
    require(!got.error().message.empty(), "an error without a message");
    return 0;
  }
  const document::DocumentContent& doc = got->doc;
  require(doc.width >= 1 && doc.height >= 1, "an empty document");
  require(!doc.layers.empty(), "no layer");
  for (const auto& l : doc.layers) {
    if (const auto* px = l.pixels())
      require(px->width() == doc.width && px->height() == doc.height, "layer size");
    if (l.mask)
      require(l.mask->width() == doc.width && l.mask->height() == doc.height, "mask size");
    if (l.parent)
      require(std::any_of(doc.layers.begin(), doc.layers.end(),
                          [&](const auto& g) { return g.id == *l.parent && g.is_group(); }),
              "a parent that is not a group of the document");
  }
  return 0;
}
