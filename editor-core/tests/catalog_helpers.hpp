// Shared pieces of the catalogue's tests: a log catcher, file writers and a catalogue installed
// in the process-wide slot for the length of a test.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/db.hpp"
#include "hooks.hpp"
#include "scratch.hpp"

namespace cattest {

namespace fs = std::filesystem;

// Lines logged through the core's hook since the last take().
inline std::mutex& log_lock() {
  static std::mutex m;
  return m;
}
inline std::vector<std::string>& log_lines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void catch_log() {
  static const bool set = hooks::set_log_hook([](std::string_view m) {
    std::lock_guard g(log_lock());
    log_lines().emplace_back(m);
  });
  (void)set;
}
inline std::vector<std::string> take_log() {
  std::lock_guard g(log_lock());
  return std::exchange(log_lines(), {});
}

inline void put(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Runs one statement on a catalogue and returns its first column as text for every row.
inline std::vector<std::string> column(const catalog::Locked& locked, catalog::Catalog& c,
                                       std::string_view sql) {
  std::vector<std::string> out;
  auto st = catalog::Statement::prepare(locked, c, sql);
  EXPECT_TRUE(st.has_value()) << sql;
  if (!st) return out;
  while (true) {
    auto row = st->step();
    EXPECT_TRUE(row.has_value()) << sql;
    if (!row || !*row) break;
    out.push_back(st->type(0) == SQLITE_NULL
                      ? std::string("NULL")
                      : (st->type(0) == SQLITE_INTEGER ? std::to_string(*st->integer(0))
                                                       : st->text(0).value_or("?")));
  }
  return out;
}

inline std::string one(const catalog::Locked& locked, catalog::Catalog& c, std::string_view sql) {
  const auto rows = column(locked, c, sql);
  return rows.empty() ? std::string("<none>") : rows.front();
}

// A fresh catalogue in a scratch folder, installed for the process; emptied again at the end.
struct Installed {
  scratch::Dir dir{"catalog"};
  fs::path file = dir / "catalog.sqlite";
  Installed() {
    auto c = catalog::Catalog::open(file);
    EXPECT_TRUE(c.has_value());
    const catalog::Locked locked = catalog::lock();
    installed = &locked.catalog().emplace(std::move(*c));
  }
  ~Installed() {
    const catalog::Locked locked = catalog::lock();
    locked.catalog().reset();
  }
  // The installed connection; statements on it still take the lock's token.
  catalog::Catalog& db() { return *installed; }
  catalog::Catalog* installed = nullptr;
};

}  // namespace cattest
