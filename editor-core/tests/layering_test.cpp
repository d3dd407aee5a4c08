// The core's modules include each other without cycles. A module is a top-level folder of
// editor-core/src (raster/, gpu/, …) or a single file pair (color.hpp/.cpp). A cycle between
// modules means neither can be understood, tested or rebuilt without the other, so every new
// include that closes one fails here, naming the includes that make it up.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;

// One include between two different modules, with the file that writes it.
struct Edge {
  std::string to;
  std::string from_file;
  std::string included;
};

using Graph = std::map<std::string, std::vector<Edge>>;

std::string module_of(const fs::path& rel) {
  auto it = rel.begin();
  const fs::path first = *it;
  if (++it != rel.end()) return first.string();
  std::string name = first.filename().string();
  return name.substr(0, name.find('.'));
}

bool is_source(const fs::path& p) {
  const std::string ext = p.extension().string();
  return ext == ".hpp" || ext == ".cpp" || ext == ".inc" || ext == ".h";
}

// Quoted includes resolve against the including file's folder first, then the source root (the
// include path the build gives); anything else (system and library headers) is not ours.
std::optional<fs::path> resolve(const fs::path& root, const fs::path& rel, const std::string& inc) {
  for (const fs::path& base : {rel.parent_path(), fs::path{}}) {
    const fs::path cand = (base / inc).lexically_normal();
    if (fs::is_regular_file(root / cand)) return cand;
  }
  return std::nullopt;
}

Graph include_graph(const fs::path& root) {
  static const std::regex include_re(R"re(^\s*#\s*include\s*"([^"]+)")re");
  Graph g;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || !is_source(entry.path())) continue;
    const fs::path rel = entry.path().lexically_relative(root);
    const std::string from = module_of(rel);
    g[from];
    std::ifstream in(entry.path());
    std::string line;
    std::smatch m;
    while (std::getline(in, line)) {
      // The regular expression is slow unoptimised; most lines cannot match it.
      if (line.find("include") == std::string::npos) continue;
      if (!std::regex_search(line, m, include_re)) continue;
      const auto target = resolve(root, rel, m[1].str());
      if (!target) continue;
      const std::string to = module_of(*target);
      if (to != from) g[from].push_back({to, rel.string(), target->string()});
    }
  }
  return g;
}

// The first cycle found by a depth-first walk, as the includes along it; empty when none.
std::vector<std::string> find_cycle(const Graph& g) {
  enum class Mark { New, Open, Done };
  std::map<std::string, Mark> mark;
  std::vector<std::pair<std::string, const Edge*>> path;
  std::vector<std::string> cycle;
  auto visit = [&](auto& self, const std::string& v) -> bool {
    mark[v] = Mark::Open;
    const auto it = g.find(v);
    if (it != g.end()) {
      for (const Edge& e : it->second) {
        path.emplace_back(v, &e);
        const Mark m = mark[e.to];
        if (m == Mark::Open) {
          auto start = std::find_if(path.begin(), path.end(),
                                    [&](const auto& step) { return step.first == e.to; });
          for (; start != path.end(); ++start)
            cycle.push_back(start->first + " -> " + start->second->to + " (" +
                            start->second->from_file + " includes " + start->second->included +
                            ")");
          return true;
        }
        if (m == Mark::New && self(self, e.to)) return true;
        path.pop_back();
      }
    }
    mark[v] = Mark::Done;
    return false;
  };
  for (const auto& [v, edges] : g)
    if (mark[v] == Mark::New && visit(visit, v)) break;
  return cycle;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += "  " + l + "\n";
  return s;
}

TEST(Layering, CoreModulesIncludeEachOtherWithoutCycles) {
  const fs::path root = EDITOR_CORE_SRC;
  const Graph g = include_graph(root);
  // A wrong root would pass vacuously: the core has dozens of modules with links between them.
  ASSERT_GT(g.size(), 30u) << root;
  ASSERT_FALSE(g.at("document").empty());
  const auto cycle = find_cycle(g);
  EXPECT_TRUE(cycle.empty()) << "include cycle between modules:\n" << joined(cycle);
}

TEST(Layering, ModulesAreTopLevelFoldersOrFileStems) {
  const struct {
    const char* rel;
    const char* module;
  } cases[] = {{"raster/map.cpp", "raster"},
               {"gpu/kernels/common.glsl", "gpu"},
               {"color.hpp", "color"},
               {"color.cpp", "color"},
               {"notation_escapes.inc", "notation_escapes"}};
  for (const auto& c : cases) EXPECT_EQ(module_of(c.rel), c.module) << c.rel;
}

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

TEST(Layering, APlantedCycleIsFoundWithItsIncludes) {
  const scratch::Dir dir("layering");
  // low <- mid <- top is fine; the folder part low/back.hpp closing the loop to top is not.
  write(dir / "low/mod.hpp", "#include \"low/back.hpp\"\n");
  write(dir / "low/back.hpp", "#include <vector>\n#include \"top.hpp\"\n");
  write(dir / "mid.hpp", "#include \"low/mod.hpp\"\n");
  write(dir / "top.hpp", "#include \"mid.hpp\"\n#include \"missing.hpp\"\n");
  write(dir / "alone.cpp", "#include \"mid.hpp\"\n");
  const Graph g = include_graph(dir.path);
  const auto cycle = find_cycle(g);
  ASSERT_EQ(cycle.size(), 3u) << joined(cycle);
  const std::string text = joined(cycle);
  EXPECT_NE(text.find("low/back.hpp includes top.hpp"), std::string::npos) << text;
  EXPECT_NE(text.find("top.hpp includes mid.hpp"), std::string::npos) << text;

  // Cutting the back include leaves a layered graph.
  write(dir / "low/back.hpp", "#include <vector>\n");
  EXPECT_TRUE(find_cycle(include_graph(dir.path)).empty());
}

}  // namespace
