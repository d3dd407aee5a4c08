// The open documents and their tabs: opening, selecting, closing and storing what a closed
// document leaves. UI thread.
#pragma once

#include <filesystem>

#include "app/state.hpp"

namespace app {

// Whether two paths name the same file component by component (a trailing separator or a
// "." component makes no difference).
bool same_path(const fs::path& a, const fs::path& b);

}  // namespace app
