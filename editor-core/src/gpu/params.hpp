// Kernel parameter blocks: each kernel's `prm` (and the part window `win`) is a C++ struct of
// 32-bit fields, and the GLSL struct of the same name is generated from it when a kernel is
// assembled, so the two sides cannot drift apart. A block lists its fields once with
// GPU_PARAMS, which checks at compile time that the listing covers the struct exactly, in
// order and without padding: then std430 lays the GLSL struct out byte for byte as C++ does
// (32-bit scalars, arrays of them and nested blocks all align to 4). Named flag bits and codes
// reach the kernels the same way, through the constants list of params.cpp.
//
// Also the blocks the kernel libraries read: a colour mode and space (`lib_mode`) and a gamut
// fit (`lib_prm`). Pure declarations; usable from any thread.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace gpu::params {

struct Field {
  std::string_view name;
  std::string_view type;   // GLSL type of one element
  std::size_t count = 0;   // array length; 0 for a single value
  std::size_t offset = 0;  // bytes from the start of the block
  std::size_t size = 0;    // bytes
};

template <std::size_t N>
struct Layout {
  std::string_view name;
  std::size_t size = 0;
  std::array<Field, N> fields;
};

// What argument-dependent lookup falls back to for types that are not blocks.
void params_layout(...) = delete;

// A kernel parameter block: a type that GPU_PARAMS declared.
template <class T>
concept Block = requires(const T* p) {
  params_layout(p);
};

// The layout of a block, found through the `params_layout` that GPU_PARAMS defines beside it.
template <Block T>
constexpr auto layout_of() {
  return params_layout(static_cast<const T*>(nullptr));
}

template <class T>
struct ArrayOf : std::false_type {};
template <class E, std::size_t N>
struct ArrayOf<std::array<E, N>> : std::true_type {
  using Element = E;
  static constexpr std::size_t count = N;
};

template <class T>
constexpr std::string_view type_name() {
  if constexpr (std::is_same_v<T, float>)
    return "float";
  else if constexpr (std::is_same_v<T, std::int32_t>)
    return "int";
  else if constexpr (std::is_same_v<T, std::uint32_t>)
    return "uint";
  else
    return layout_of<T>().name;  // a nested block
}

template <class T>
constexpr Field field(std::string_view name, std::size_t offset) {
  if constexpr (ArrayOf<T>::value)
    return {name, type_name<typename ArrayOf<T>::Element>(), ArrayOf<T>::count, offset, sizeof(T)};
  else
    return {name, type_name<T>(), 0, offset, sizeof(T)};
}

template <class S, std::size_t N>
constexpr Layout<N> make_layout(std::string_view name, const std::array<Field, N>& fields) {
  static_assert(std::is_standard_layout_v<S> && std::is_trivially_copyable_v<S>);
  return {name, sizeof(S), fields};
}

// The fields follow each other without gaps and end where the struct ends: none is missing
// from the listing, none is out of order and the compiler added no padding.
template <std::size_t N>
constexpr bool packed(const Layout<N>& l) {
  std::size_t at = 0;
  for (const auto& f : l.fields) {
    if (f.offset != at || f.size == 0 || f.size % 4 != 0) return false;
    at += f.size;
  }
  return at == l.size;
}

// "struct Name {\n  type field;\n  type field[n];\n};\n"
template <std::size_t N>
std::string glsl_struct(const Layout<N>& l) {
  // Appended piece by piece: g++ 12 at -O3 warns falsely about the overlap of a string made by
  // "[" + std::string (-Wrestrict).
  std::string s = "struct ";
  s.append(l.name).append(" {\n");
  for (const auto& f : l.fields) {
    s.append("  ").append(f.type).append(" ").append(f.name);
    if (f.count) s.append("[").append(std::to_string(f.count)).append("]");
    s.append(";\n");
  }
  return s.append("};\n");
}

// A named constant shared with the kernels ("const uint NAME = 4u;").
struct Constant {
  std::string_view name;
  std::string_view type;
  std::int64_t value = 0;
};

template <class T>
constexpr Constant constant(std::string_view name, T value) {
  return {name, type_name<std::remove_cv_t<T>>(), static_cast<std::int64_t>(value)};
}

}  // namespace gpu::params

// Internal: calls m(S, field) for each field, separated by commas (up to 64 fields).
#define GPU_PARAMS_PARENS ()
#define GPU_PARAMS_EXPAND(...) \
  GPU_PARAMS_EXPAND3(GPU_PARAMS_EXPAND3(GPU_PARAMS_EXPAND3(GPU_PARAMS_EXPAND3(__VA_ARGS__))))
#define GPU_PARAMS_EXPAND3(...) \
  GPU_PARAMS_EXPAND2(GPU_PARAMS_EXPAND2(GPU_PARAMS_EXPAND2(GPU_PARAMS_EXPAND2(__VA_ARGS__))))
#define GPU_PARAMS_EXPAND2(...) \
  GPU_PARAMS_EXPAND1(GPU_PARAMS_EXPAND1(GPU_PARAMS_EXPAND1(GPU_PARAMS_EXPAND1(__VA_ARGS__))))
#define GPU_PARAMS_EXPAND1(...) __VA_ARGS__
#define GPU_PARAMS_EACH(m, S, ...) \
  __VA_OPT__(GPU_PARAMS_EXPAND(GPU_PARAMS_EACH_NEXT(m, S, __VA_ARGS__)))
#define GPU_PARAMS_EACH_NEXT(m, S, a, ...) \
  m(S, a) __VA_OPT__(, GPU_PARAMS_EACH_AGAIN GPU_PARAMS_PARENS(m, S, __VA_ARGS__))
#define GPU_PARAMS_EACH_AGAIN() GPU_PARAMS_EACH_NEXT
#define GPU_PARAMS_FIELD(S, m) ::gpu::params::field<decltype(S::m)>(#m, offsetof(S, m))

// Declares struct S, in the namespace where it is defined, a kernel parameter block with these
// fields in this order; the GLSL struct takes the same name and field names.
#define GPU_PARAMS(S, ...)                                                  \
  constexpr auto params_layout(const S*) {                                  \
    return ::gpu::params::make_layout<S>(                                   \
        #S, std::array{GPU_PARAMS_EACH(GPU_PARAMS_FIELD, S, __VA_ARGS__)}); \
  }                                                                         \
  static_assert(::gpu::params::packed(::gpu::params::layout_of<S>()),       \
                #S ": list every field, in order; the block must have no padding")

namespace gpu {

// A document's colour mode and RGB space, as the colour module's `mode::gpu_block` gives it.
struct SpacePrm {
  float mode = 0.0f;   // the colour mode number
  float power = 0.0f;  // the space's transfer power; 0 for the sRGB curve
  std::array<float, 9> to_xyz{};
  std::array<float, 9> from_xyz{};
};
GPU_PARAMS(SpacePrm, mode, power, to_xyz, from_xyz);

// A gamut fit into a target space, as `color::GamutFit::gpu_block` gives it.
struct GamutFitPrm {
  std::array<float, 3> luma{};  // the target's luminance weights
  float reach = 0.0f;           // the compression's chroma limit
  float scale = 0.0f;           // makes the compression map the reach onto the gamut's edge
  std::array<float, 9> to_lms{};
  std::array<float, 9> from_lms{};
};
GPU_PARAMS(GamutFitPrm, luma, reach, scale, to_lms, from_lms);

// A block from the float array the colour module builds it as.
template <class T, std::size_t N>
T block_from(const std::array<float, N>& values) {
  static_assert(sizeof(T) == sizeof(values), "the array must have the block's length");
  return std::bit_cast<T>(values);
}

namespace params {

// A block as the kernels see it.
struct BlockInfo {
  std::string_view name;
  std::size_t size = 0;  // bytes
  std::vector<Field> fields;
  std::string glsl;  // its GLSL struct
};

// Every kernel parameter block, nested blocks first.
const std::vector<BlockInfo>& blocks();
// Every constant shared with the kernels.
std::span<const Constant> constants();
// The GLSL structs of every block, then the constants; ends with a newline. Placed before a
// kernel's declarations.
const std::string& glsl_block();

}  // namespace params

}  // namespace gpu
