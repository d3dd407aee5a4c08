// The LUT tab of the colour-grading window: which .cube table the grade uses, its import and
// removal, its intensity and what values it expects. Edits the working grade's LUT reference in
// place; the import itself (dialog, reading) is the window body's, reached through the flag.
// UI thread only, except the pure helper.
#pragma once

#include <memory>
#include <string>

#include "adjust/mod.hpp"
#include "cube.hpp"
#include "text.hpp"

namespace gradeui {

// The status line: none, missing from the registry, or the table's kind with its title.
std::string lut_status(text::Lang lang, const adjust::LutRef& ref, const cube::Cube* table);

// The tab: the card (title, import and remove, status, intensity) beside the space choice.
void lut_tab(text::Lang lang, adjust::LutRef& ref, const cube::Cube* table, bool& import);

}  // namespace gradeui
