// The number of members of an aggregate, counted at compile time, so that a table describing a
// record's members can be held to the record: a member added without its row stops the build.
#pragma once

#include <cstddef>
#include <source_location>
#include <string_view>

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

// A name of member pointer M that differs for every member, usable in constant expressions: the
// compiler's name of this function carries M. A table looks a member's row up by it, because
// comparing the addresses of two functions or variables is not a constant expression once the
// undefined-behaviour sanitizer is on.
template <auto M>
consteval std::string_view member_ident() {
  return std::source_location::current().function_name();
}

}  // namespace aggregate
