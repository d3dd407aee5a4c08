// A develop record's white balance set from a white point. Kept apart from the record itself,
// whose text form is also built without the colour modules.
#include <algorithm>

#include "develop/mod.hpp"
#include "num.hpp"
#include "whitebalance.hpp"

namespace develop {

Develop with_white_balance(const Develop& d, float tint_offset, double x, double y) {
  const auto tt =
      whitebalance::temperature_tint_from_xy(static_cast<float>(x), static_cast<float>(y));
  Develop out = d;
  out.temperature = std::clamp(num::round_half_away(tt.temperature), 2000.0f, 15000.0f);
  // A tint that rounds to zero from below is stored and shown as 0, not "-0".
  out.tint = std::clamp(num::round_half_away(tt.tint - tint_offset), -150.0f, 150.0f) + 0.0f;
  return out;
}

}  // namespace develop
