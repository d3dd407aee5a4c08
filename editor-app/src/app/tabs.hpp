// The open documents and their tabs: opening, selecting, closing and storing what a closed
// document leaves. UI thread.
#pragma once

#include <cstdint>
#include <filesystem>

#include "app/state.hpp"

namespace app {

// The largest composite of a whole document the library's thumbnail is made from (a gigabyte:
// 67 million pixels at 16 bytes); past it the reduced copy serves (App::thumbnail_source).
inline constexpr std::uint64_t THUMB_COMPOSITE_MAX_BYTES = std::uint64_t{1} << 30;

// Whether two paths name the same file component by component (a trailing separator or a
// "." component makes no difference).
bool same_path(const fs::path& a, const fs::path& b);

}  // namespace app
