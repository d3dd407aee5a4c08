// The application's role folders are layered: the shell (the window, its renderers, their
// textures and input queue) at the bottom, the toolkit over it, then the App record and its
// logic, then the canvas, then what works on them: opening and saving files, the tools, the
// dialogs (which start tools and open files), the library (which runs dialogs), and the panels,
// which bring all of these into the window; main.cpp alone sits above everything. An include that
// runs back up makes a lower layer unbuildable and untestable without a higher one, so each one
// fails here by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;

// Lowest first; a folder includes only itself and the folders below it.
const std::map<std::string, int> RANKS = {
    {"shell", 0}, {"ui", 1},      {"app", 2},     {"canvas", 3}, {"files", 4},
    {"tools", 5}, {"dialogs", 6}, {"library", 7}, {"panels", 8}, {"main.cpp", 9},
};

std::optional<int> rank_of(const fs::path& rel) {
  const auto it = RANKS.find(rel.begin()->string());
  if (it == RANKS.end()) return std::nullopt;
  return it->second;
}

bool is_source(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".hpp" || ext == ".cpp" || ext == ".inc" || ext == ".h";
}

// Quoted includes resolve against the including file's folder first, then the source root; the
// core's headers and system headers are not the application's and never resolve here.
std::optional<fs::path> resolve(const fs::path& root, const fs::path& rel, const std::string& inc) {
  for (const fs::path& base : {rel.parent_path(), fs::path{}}) {
    const fs::path cand = (base / inc).lexically_normal();
    if (fs::is_regular_file(root / cand)) return cand;
  }
  return std::nullopt;
}

struct Findings {
  std::vector<std::string> upward;    // "from includes to"
  std::vector<std::string> unranked;  // sources outside every role folder
  std::size_t files = 0;
};

Findings check(const fs::path& root) {
  Findings f;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const fs::path rel = entry.path().lexically_relative(root);
    ++f.files;
    const auto from = rank_of(rel);
    if (!from) {
      f.unranked.push_back(rel.string());
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      const auto start = line.find_first_not_of(" \t");
      if (start == std::string::npos || line.compare(start, 8, "#include") != 0) continue;
      const auto open = line.find('"');
      const auto close = open == std::string::npos ? open : line.find('"', open + 1);
      if (close == std::string::npos) continue;
      const auto target = resolve(root, rel, line.substr(open + 1, close - open - 1));
      if (!target) continue;
      const auto to = rank_of(*target);
      if (to && *to > *from) f.upward.push_back(rel.string() + " includes " + target->string());
    }
  }
  return f;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

TEST(AppLayering, NoIncludeRunsBackUpAndEverySourceHasARole) {
  const Findings f = check(EDITOR_APP_SRC);
  // A wrong root would pass vacuously.
  ASSERT_GT(f.files, 100u);
  EXPECT_TRUE(f.upward.empty()) << "includes that run back up:\n" << joined(f.upward);
  EXPECT_TRUE(f.unranked.empty()) << "sources outside the role folders:\n" << joined(f.unranked);
}

TEST(AppLayering, APlantedUpwardIncludeIsNamed) {
  const testenv::TempDir dir;
  testenv::write_file(dir.path / "shell/window.hpp", "#include <vector>\n");
  testenv::write_file(dir.path / "app/state.hpp", "#include \"shell/window.hpp\"\n");
  testenv::write_file(dir.path / "panels/layers.cpp",
                      "#include \"app/state.hpp\"\n#include \"gpu/view.hpp\"\n");
  testenv::write_file(dir.path / "main.cpp", "#include \"panels/layers.cpp\"\n");
  EXPECT_TRUE(check(dir.path).upward.empty());

  testenv::write_file(dir.path / "app/state.hpp",
                      "#include \"shell/window.hpp\"\n  #include \"panels/layers.cpp\"\n");
  testenv::write_file(dir.path / "stray.cpp", "\n");
  const Findings f = check(dir.path);
  ASSERT_EQ(f.upward.size(), 1u) << joined(f.upward);
  EXPECT_EQ(f.upward[0], "app/state.hpp includes panels/layers.cpp");
  EXPECT_EQ(f.unranked, std::vector<std::string>{"stray.cpp"});
}

}  // namespace
