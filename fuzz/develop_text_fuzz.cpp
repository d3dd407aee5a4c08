// libFuzzer entry for the develop text readers: any byte string must read without a fault, and
// reading and writing must settle: after one round trip (which trims mask names and labels and
// drops what the writer leaves out) the text reads back and writes out unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "develop/mod.hpp"
#include "develop/text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)develop::GeomOp::parse(text);
  (void)develop_text::parse_bw(text);
  const auto settle = [](const std::string& t) {
    return develop_text::write(develop_text::parse_fields(t));
  };
  const std::string written = settle(settle(std::string(text)));
  if (settle(written) != written) __builtin_trap();
  const auto doc = develop_text::parse(text);
  if (!doc) return 0;
  const auto settle_doc = [](const develop::DevelopDocument& d) {
    const std::string whole = develop_text::write_document(d, "f", 0);
    const auto again = develop_text::parse(whole);
    if (!again) __builtin_trap();  // the writer's first line is always valid
    return *again;
  };
  const std::string whole = develop_text::write_document(settle_doc(settle_doc(*doc)), "f", 0);
  if (develop_text::write_document(settle_doc(*develop_text::parse(whole)), "f", 0) != whole)
    __builtin_trap();
  return 0;
}
