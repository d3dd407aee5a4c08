// libFuzzer entry for the preferences reader: any byte string must give a record or an error,
// and every record read must write out and read back to the same record and the same text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "notation.hpp"
#include "settings.hpp"
#include "store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)notation::parse(text);
  (void)store::Store::decode(text);
  const auto read = settings::Settings::deserialize(text);
  if (!read) return 0;
  const auto written = read->serialize();
  if (!written) __builtin_trap();
  const auto again = settings::Settings::deserialize(*written);
  if (!again || !settings::same_bits(*read, *again)) __builtin_trap();
  const auto rewritten = again->serialize();
  if (!rewritten || *rewritten != *written) __builtin_trap();
  return 0;
}
