// The PSD reader draws vector masks with the selection's polygon fill and asks the document for
// raw develop keys; both bring in far more of the core than the reader needs. These stand-ins
// keep the fuzzers small: an empty coverage and no develop key.
#include <vector>

#include "document/mod.hpp"
#include "selection.hpp"

namespace selection {
std::vector<float> polygon_coverage(std::span<const Path>, std::size_t width, std::size_t height) {
  return std::vector<float>(width * height, 0.0f);
}
}  // namespace selection

namespace document {
std::optional<std::uint64_t> develop_key(const RawSource&, std::uint8_t, std::uint8_t,
                                         std::uint64_t, std::uint64_t) {
  return std::nullopt;
}
}  // namespace document
