// Feeds arbitrary bytes to the PackBits decoder and encoder: the first two bytes are the wanted
// output size. Checks that the decoder gives exactly that size (or fails with a message) and
// that every row packed by the writer unpacks to itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "psd/read.hpp"
#include "psd/write.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "psd_packbits_fuzz: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t wanted = static_cast<std::size_t>(data[0] << 8 | data[1]);
  const std::span<const std::uint8_t> rest(data + 2, size - 2);
  const auto got = psd::unpack_bits(rest, wanted);
  if (got)
    require(got->size() == wanted, "unpacked to another size than asked");
  else
    require(got.error().message == "packbits", "an unexpected error");
  const auto packed = psd::pack_bits(rest);
  require(packed.size() <= rest.size() + (rest.size() + 127) / 128, "packing grew too much");
  for (std::size_t i = 0; i < packed.size();) {  // no marker byte 128 is ever written
    const std::uint8_t h = packed[i];
    require(h != 128, "a no-op header");
    i += h < 128 ? h + 2u : 2u;
  }
  const auto back = psd::unpack_bits(packed, rest.size());
  require(back && std::equal(back->begin(), back->end(), rest.begin(), rest.end()),
          "a packed row does not unpack to itself");
  return 0;
}
