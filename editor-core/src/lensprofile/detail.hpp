// Text helpers the parts of the lens database module share; not for other modules.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace lensprofile::detail {

bool is_space(char32_t c);
// Pieces between runs of Unicode white space; empty pieces are dropped.
std::vector<std::string_view> split_space(std::string_view s);
// Without surrounding Unicode white space.
std::string_view trim(std::string_view s);
// A trimmed decimal number (sign, fraction, exponent); anything else is 0.
double number(std::string_view field);
bool valid_utf8(std::string_view s);
// Orders floats as the IEEE total order does.
std::int32_t total_order_key(float f);

}  // namespace lensprofile::detail
