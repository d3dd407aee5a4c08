// A scratch folder of a test's own, made by mkdtemp.
//
// Names built from the process id are not unique enough: a death test's child is killed
// before its clean-up and leaves its folder behind, and on a busy machine a later test can be
// given the same process id and trip over it.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace scratch {

struct Dir {
  std::filesystem::path path;

  explicit Dir(const std::string& prefix = "editor-test") {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp " + pattern);
    path = pattern;
  }
  ~Dir() {
    std::error_code ec;
    // A test may have taken write permission away to provoke a failure.
    std::filesystem::permissions(path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path, ec);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;

  std::filesystem::path operator/(const std::string& name) const { return path / name; }
};

}  // namespace scratch
