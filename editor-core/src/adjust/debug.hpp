// Debug forms of the adjustment records, for logs and test messages only: the record's name,
// then its fields in declaration order inside braces ("Film {stock: Some(3), ...}"); lists in
// square brackets, absent optional parts as None, kinds by their variant names.
#pragma once

#include <string>

#include "adjust/mod.hpp"

namespace adjust {

std::string debug_text(const Adjustments& a);
std::string debug_text(const Grade& g);
std::string debug_text(const Film& f);
std::string debug_text(const scan::Scan& s);
std::string debug_text(const Curve& c);
std::string debug_text(const LevelsChannel& l);

}  // namespace adjust
