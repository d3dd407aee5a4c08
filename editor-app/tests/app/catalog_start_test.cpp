// Start-up's catalogue: opened in the data directory before the first frame, then checked
// against the disk on the "catalog" thread.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "app/create.hpp"
#include "catalog/db.hpp"
#include "test_env.hpp"

namespace {

namespace fs = std::filesystem;
using testenv::TempDir;

TEST(CatalogStart, ANewDataDirectoryGetsACheckedCatalogue) {
  TempDir dir;
  const fs::path data = dir.path / "data";  // not there yet: the first run makes it
  const auto before = catalog::REVISION.load();
  app::open_catalog(data);
  {
    const catalog::Locked locked = catalog::lock();
    ASSERT_TRUE(locked.catalog().has_value());
  }
  EXPECT_TRUE(fs::is_regular_file(data / "catalog.sqlite"));
  // The check commits (and moves the revision) on its own thread.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (catalog::REVISION.load() == before) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const catalog::Locked locked = catalog::lock();
  locked.catalog().reset();
}

}  // namespace
