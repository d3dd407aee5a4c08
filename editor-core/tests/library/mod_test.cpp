#include "library/mod.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FoldText, LowersAndDropsTheLatinOneAccentsOnly) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"ACCIÓN", "accion"},
      {"acción", "accion"},
      {"Ñandú ÀÉÌÒÙ äëïöü", "nandu aeiou aeiou"},
      {"ÂÊÎÔÛ", "aeiou"},
      {"Çà", "ça"},            // ç is no plain c
      {"Åsa Øre", "åsa øre"},  // nor are other accented letters
      {"İ", "i\u0307"},        // full lower-casing may lengthen the text
      {"ΣΟΦΙΑ", "σοφια"},
      {"ΟΔΟΣ", "οδοσ"},  // a word-final capital sigma lowers alone too
      {"ΟΔΟΣ ΣΑΣ.jpg", "οδοσ σασ.jpg"},
      {"οδος", "οδος"},  // a final small sigma stays
      {"Façade", "façade"},
      {"/Photos/IMG_01.CR2", "/photos/img_01.cr2"},
      {"EF 50mm f/1.8", "ef 50mm f/1.8"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library::fold_text(c.in), c.out) << c.in;
    // Keys are folded again when compared: that must not move them.
    EXPECT_EQ(library::fold_text(library::fold_text(c.in)), c.out) << c.in;
  }
}

}  // namespace
