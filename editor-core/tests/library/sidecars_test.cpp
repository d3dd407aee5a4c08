/*
 * Checks that a photo's develop settings and marks stay in step between the sidecar file beside it
 * and its catalogue row. Some tests call the library directly after changing a file; others send
 * messages to the shared DEVELOPMENTS writer and wait for a Flush to be answered before looking at
 * the outcome. Each test gets its own installed catalogue and scratch folder. The catalogue lock
 * is taken in short scopes that end before the library, which works on the catalogue itself, is
 * called.
 */
#include "library/sidecars.hpp"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include <fmt/format.h>
#include "catalog/fingerprint.hpp"
#include "catalog/statements.hpp"
#include "develop/text.hpp"

#include "catalog_helpers.hpp"
#include "io/sidecar.hpp"

namespace {

namespace fs = std::filesystem;
using namespace cattest;
using develop::DevelopDocument;

DevelopDocument with_settings(const std::string& fingerprint, float exposure) {
  DevelopDocument d;
  d.fingerprint = fingerprint;
  d.develop.exposure = exposure;
  // The settings count as present only with this flag; a sidecar that holds nothing but a rating
  // reads back with it false.
  d.has_develop = true;
  return d;
}

struct Sidecars : ::testing::Test {
  Installed cat;
  scratch::Dir photos{"photos"};
  // Throws when no fingerprint can be had, so the file must be written first.
  std::string fp(const fs::path& p) { return catalog::file_fingerprint(p).value(); }
};

TEST_F(Sidecars, ARewrittenFileTakesItsRowAndSidecarAlong) {
  put(photos / "a.jpg", "aaaa");
  // Taken before the file is overwritten, since both the row and the sidecar have to start out
  // with the outdated value.
  const std::string old = fp(photos / "a.jpg");
  {
    const catalog::Locked locked = catalog::lock();
    ASSERT_TRUE(catalog::register_photo(locked, cat.db(), photos / "a.jpg", old, 5));
  }
  auto doc = with_settings(old, 0.75f);
  doc.rating = 4;
  doc.label = "red";
  ASSERT_TRUE(develop_text::write_sidecar(photos / "a.jpg", doc));
  put(photos / "a.jpg", "rewritten");
  const auto before = catalog::REVISION.load();
  library::refresh_fingerprint(photos / "a.jpg");
  // Exactly one step for the changed row; the sidecar's own rewrite does not count.
  EXPECT_EQ(catalog::REVISION.load(), before + 1);
  const std::string now = fp(photos / "a.jpg");
  EXPECT_EQ(one(catalog::lock(), cat.db(), "SELECT fingerprint FROM photos"), now);
  const auto side = develop_text::read_sidecar(photos / "a.jpg");
  ASSERT_TRUE(side.has_value());
  EXPECT_EQ(side->fingerprint, now);
  EXPECT_FLOAT_EQ(side->develop.exposure, 0.75f);
  EXPECT_EQ(side->rating, 4);
  EXPECT_EQ(side->label, "red");

  // Not in the catalogue: the sidecar still follows, whatever it carried.
  put(photos / "b.jpg", "bbbb");
  ASSERT_TRUE(develop_text::write_sidecar(photos / "b.jpg", with_settings("1 0", 1.0f)));
  library::refresh_fingerprint(photos / "b.jpg");
  // Unchanged since the first half: b.jpg has no row, so only its sidecar was updated.
  EXPECT_EQ(catalog::REVISION.load(), before + 1);
  EXPECT_EQ(develop_text::read_sidecar(photos / "b.jpg")->fingerprint, fp(photos / "b.jpg"));
}

TEST_F(Sidecars, MarksFollowTheRules) {
  put(photos / "a.jpg", "aaaa");
  const std::string f = fp(photos / "a.jpg");
  const fs::path side = develop_text::sidecar_path(photos / "a.jpg");
  // A rating above the range is stored as the highest one: 7 reads back as 5.
  ASSERT_TRUE(library::write_sidecar_marks(photos / "a.jpg", f, true, 7, std::nullopt));
  auto doc = develop_text::read_sidecar(photos / "a.jpg");
  ASSERT_TRUE(doc.has_value());
  EXPECT_EQ(doc->rating, 5);
  EXPECT_FALSE(doc->has_develop);
  // With the rating back to 0, an empty label and no develop settings, nothing is left to keep, so
  // the sidecar is deleted rather than left behind empty.
  ASSERT_TRUE(library::write_sidecar_marks(photos / "a.jpg", f, true, 0, std::string()));
  EXPECT_FALSE(fs::exists(side));
}

TEST_F(Sidecars, DevelopmentsStoreInOrderAndFlushAfter) {
  put(photos / "a.jpg", "aaaa");
  const std::string f = fp(photos / "a.jpg");
  {
    const catalog::Locked locked = catalog::lock();
    ASSERT_TRUE(catalog::register_photo(locked, cat.db(), photos / "a.jpg", f, 5));
  }
  // The callbacks hold these by reference and run while the writer handles the messages, hence the
  // mutex around the list.
  std::mutex m;
  std::vector<std::string> calls;
  // Two stores for the same photo: both must be answered, in sending order, and the later settings
  // must win in both places.
  for (const float e : {1.0f, 2.0f}) {
    library::DEVELOPMENTS().send({library::DevelopmentsMessage::Store{
        photos / "a.jpg", with_settings(f, e),
        [&, e](library::SidecarResult s, library::StoreResult c) {
          std::lock_guard g(m);
          calls.push_back(fmt::format("{} {} {}", e, s.has_value(), c.has_value()));
        }}});
  }
  // Messages are handled in order, so the answer to this one means both stores before it are
  // finished.
  auto [reply, wait] = chan::make<std::monostate>();
  library::DEVELOPMENTS().send({library::DevelopmentsMessage::Flush{std::move(reply)}});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (wait.try_recv().status != chan::Status::Message) {
    // The deadline turns a stuck writer into a failed test instead of an endless wait.
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  {
    std::lock_guard g(m);
    EXPECT_EQ(calls, (std::vector<std::string>{"1 true true", "2 true true"}));
  }
  EXPECT_FLOAT_EQ(develop_text::read_sidecar(photos / "a.jpg")->develop.exposure, 2.0f);
  const catalog::Locked locked = catalog::lock();
  EXPECT_FLOAT_EQ(
      develop_text::parse(one(locked, cat.db(), "SELECT develop FROM photos"))->develop.exposure,
      2.0f);
}

// Stores one document for `photo` through the writer and returns both outcomes once handled.
std::string stored_outcomes(const fs::path& photo) {
  std::mutex m;
  std::string outcome;
  library::DEVELOPMENTS().send({library::DevelopmentsMessage::Store{
      photo, with_settings("1 00", 0.5f), [&](library::SidecarResult s, library::StoreResult c) {
        std::lock_guard g(m);
        outcome = fmt::format("{} {}", s.has_value(), c.has_value());
      }}});
  auto [reply, wait] = chan::make<std::monostate>();
  // The callback refers to this function's locals. Waiting for the flush makes sure it has run
  // before they go out of scope.
  library::DEVELOPMENTS().send({library::DevelopmentsMessage::Flush{std::move(reply)}});
  (void)wait.recv();
  std::lock_guard g(m);
  return outcome;
}

// With no sidecar possible (its folder is gone), only a photo the catalogue lists counts as
// stored: an unlisted one kept its settings nowhere.
TEST_F(Sidecars, AFailedSidecarIsStoredOnlyWhenTheCatalogueListsThePhoto) {
  // This folder is never created, so no sidecar can be written into it, yet registering a path
  // inside it works because the fingerprint is passed in.
  const fs::path gone = photos / "gone";
  {
    const catalog::Locked locked = catalog::lock();
    ASSERT_TRUE(catalog::register_photo(locked, cat.db(), gone / "listed.CR2", "1 00", 5));
  }
  // The first word is the sidecar's outcome, the second the catalogue's.
  EXPECT_EQ(stored_outcomes(gone / "listed.CR2"), "false true");
  EXPECT_EQ(stored_outcomes(gone / "unlisted.CR2"), "false false");
  put(photos / "here.CR2", "x");
  // This photo is not listed either, but its settings are safe in the sidecar, so the second
  // outcome is a success too.
  EXPECT_EQ(stored_outcomes(photos / "here.CR2"), "true true") << "a written sidecar is enough";
}

}  // namespace
