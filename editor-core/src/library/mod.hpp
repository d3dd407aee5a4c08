// Text folding for searches and sorts over names the user reads: photo names in the catalogue,
// preset names, command labels and lens names all compare the same way.
// Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace library {

// The search and sort key of a text: full Unicode lower-casing of each character alone (no
// context: a capital sigma always becomes σ, never the final ς), then à á â ä, è é ê ë, ì í î ï,
// ñ, ò ó ô ö, ù ú û ü become their plain letters; every other character stays (so "ç" is not
// "c"). Folding a folded text changes nothing.
std::string fold_text(std::string_view text);

}  // namespace library
