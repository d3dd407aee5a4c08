#include "library/mod.hpp"

#include <algorithm>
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
  // Most names are plain ASCII: they lower byte by byte, which keeps folding every path of a
  // large catalogue cheap.
  if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  // Each character lowers alone: ICU would make a word-final capital sigma the final form (ς),
  // so every capital sigma is made small (σ) before ICU sees it.
  std::string source(text);
  for (std::size_t at = source.find("\xCE\xA3"); at != std::string::npos;
       at = source.find("\xCE\xA3", at + 2)) {
    // Both are two bytes long: the sigma is rewritten in place.
    source[at] = '\xCF';
    source[at + 1] = '\x83';
  }
  std::string lower;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(source.data(), static_cast<std::int32_t>(source.size())))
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
