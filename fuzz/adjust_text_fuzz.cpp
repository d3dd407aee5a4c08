// libFuzzer entry for the adjustment text reader: any byte string must read without a fault,
// and after one round trip the text must read back and write out unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "adjust/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)adjust_text::base64_decode(text);
  const auto settle = [](std::string_view t) { return adjust_text::write(adjust_text::parse(t)); };
  const std::string written = settle(settle(text));
  if (settle(written) != written) __builtin_trap();
  return 0;
}
