// The number of members of an aggregate, counted at compile time, so that a table describing a
// record's members can be held to the record: a member added without its row stops the build.
#pragma once

#include <cstddef>

namespace aggregate {

namespace detail {

// Converts to any member's type; the braces of T take one of these per member.
struct AnyMember {
  template <class T>
  operator T() const;
};

}  // namespace detail

template <class T, class... A>
consteval std::size_t member_count() {
  if constexpr (requires { T{A{}..., detail::AnyMember{}}; })
    return member_count<T, A..., detail::AnyMember>();
  else
    return sizeof...(A);
}

}  // namespace aggregate
