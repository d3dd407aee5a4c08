#include "library/mod.hpp"

#include <cstdint>

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace library {
namespace {

// The 21 Latin-1 letters whose accent the search ignores, with their plain letters.
char plain_letter(UChar32 c) {
  switch (c) {
    case U'à':
    case U'á':
    case U'â':
    case U'ä':
      return 'a';
    case U'è':
    case U'é':
    case U'ê':
    case U'ë':
      return 'e';
    case U'ì':
    case U'í':
    case U'î':
    case U'ï':
      return 'i';
    case U'ñ':
      return 'n';
    case U'ò':
    case U'ó':
    case U'ô':
    case U'ö':
      return 'o';
    case U'ù':
    case U'ú':
    case U'û':
    case U'ü':
      return 'u';
    default:
      return 0;
  }
}

}  // namespace

std::string fold_text(std::string_view text) {
  std::string lower;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(lower);
  std::string out;
  out.reserve(lower.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(lower.data());
  const auto n = static_cast<std::int32_t>(lower.size());
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (const char plain = plain_letter(c))
      out.push_back(plain);
    else
      out.append(lower, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
  return out;
}

}  // namespace library
