/*
 * Follows a raw file from its process number to a decoded image: the key that identifies a decode,
 * the memory it may use, when a session starts a thread for it and what that thread sends back.
 * The session tests run no decode, because the harness world queues each thread body and the
 * queue's length shows whether a request started one. The thread function is tested apart from
 * them, called directly with one thing broken per case.
 */
#include "session/decode.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "io/mod.hpp"
#include "scratch.hpp"
#include "session/harness.hpp"

namespace {

using harness::World;

TEST(DecodeKind, FromProcess) {
  // The kinds do not rise with the process: 0 and 1 give 2, 2 gives 0, 3 and 4 give 1. The 200
  // shows that a value far above the others still gets a kind, the same as 3 and 4.
  const std::pair<std::uint8_t, std::uint32_t> table[] = {{0, 2}, {1, 2}, {2, 0},
                                                          {3, 1}, {4, 1}, {200, 1}};
  for (const auto& [process, kind] : table) EXPECT_EQ(session::decode_kind(process), kind);
}

TEST(DecodeKey, EqualityNeedsKindFileAndLife) {
  auto a = std::make_shared<document::DecodeSlot>();
  auto b = std::make_shared<document::DecodeSlot>();
  // The fields are kind, quality and file, so k1 differs from k0 in kind alone and kb in file
  // alone.
  const session::DecodeKey k0{0, 3, a}, k1{1, 3, a}, kb{0, 3, b};
  EXPECT_TRUE(k0.matches(session::DecodeKey{0, 3, a}));
  EXPECT_FALSE(k0.matches(k1));
  EXPECT_FALSE(k0.matches(kb));
  // Quality counts only for the decoder's own interpolation.
  EXPECT_TRUE(k0.matches(session::DecodeKey{0, 2, a}));
  EXPECT_FALSE(session::DecodeKey(2, 3, a).matches(session::DecodeKey{2, 2, a}));
  // This pointer was the slot's last owner, so the keys do not keep a file alive. Once it is gone,
  // a key no longer matches even itself.
  a.reset();
  EXPECT_FALSE(k0.matches(k0));
}

TEST(DecodeBudget, FromMeminfo) {
  // The division by 10 comes before the multiplication by 8, so 16000000 kB gives 13107200000
  // bytes, four fifths of the total. Text without a MemTotal line, empty or not, gives a fixed
  // base; 6442450944 is 6 GiB.
  EXPECT_EQ(session::memory_base_from("MemTotal:       16000000 kB\nMemFree: 1 kB\n"),
            16000000ull * 1024 / 10 * 8);
  EXPECT_EQ(session::memory_base_from("MemFree: 1 kB\n"), 6442450944ull);
  EXPECT_EQ(session::memory_base_from(""), session::FALLBACK_MEMORY_BASE);
  EXPECT_EQ(session::decode_budget(1000, 200), 800u);
  EXPECT_EQ(session::decode_budget(1000, 900), 250u);   // never below a quarter
  // 1000 - 5000 would wrap to a huge number in unsigned arithmetic, so the floor has to hold for a
  // second argument above the first too.
  EXPECT_EQ(session::decode_budget(1000, 5000), 250u);  // never 0
}

TEST(CheckDimensions, DecodeCases) {
  using io::FileErrorKind;
  struct Case {
    std::uint64_t w, h, budget;
    std::optional<io::FileError> error;
  };
  // A side of exactly 30000 passes, and 30001 fails even with the largest budget. For 200x200,
  // 1520000 bytes over 40000 pixels is 38 each, 8 more than the 30 passed in; at that rate 100x100
  // needs 380000 and fits.
  const Case cases[] = {
      {30000, 30000, UINT64_MAX, std::nullopt},
      {30001, 1, UINT64_MAX, io::FileError{"30001x1 over 30000 px", FileErrorKind::TooLarge}},
      {100, 100, 1000000, std::nullopt},
      {200, 200, 1000000,
       io::FileError{"200x200 needs 1520000 bytes, budget 1000000", FileErrorKind::TooLarge}},
      {0, 5, 1000000, io::FileError{"0x5", FileErrorKind::Corrupt}},
  };
  for (const Case& c : cases) {
    const auto r = raster::check_dimensions(c.w, c.h, 30, c.budget);
    if (c.error) {
      EXPECT_EQ(r.error(), *c.error);
    } else {
      EXPECT_TRUE(r) << c.w << "x" << c.h;
    }
  }
}

class Requests : public ::testing::Test {
 protected:
  World world;
  // Has to stay below world: the services hold a pointer to it, and members are destroyed in
  // reverse order, so the session goes first.
  session::DevelopSession s{world.services()};
  document::RawSource source_of(std::shared_ptr<document::DecodeSlot> f, std::uint8_t process = 4) {
    document::RawSource r;
    r.decode = std::move(f);
    r.develop.process = process;
    return r;
  }
};

TEST_F(Requests, OneThreadPerFileAndKindAndNoneForADeadFile) {
  auto f = harness::held_file();
  s.request_decode(source_of(f), world.notifier());
  ASSERT_EQ(world.spawned.size(), 1u);
  EXPECT_EQ(world.spawned[0].name, "raw");
  s.request_decode(source_of(f), world.notifier());                     // duplicate
  s.request_decode(source_of(harness::held_file()), world.notifier());  // busy with another
  EXPECT_EQ(world.spawned.size(), 1u);

  // A second session has nothing under way, so when no thread starts below, the file's state is
  // the reason and not a busy session. The count stays at 1 because both sessions share the
  // world's queue.
  session::DevelopSession t{world.services()};
  auto dead = std::make_shared<document::DecodeSlot>();
  dead->source_readable = false;
  t.request_decode(source_of(dead), world.notifier());
  EXPECT_EQ(world.spawned.size(), 1u);
  EXPECT_FALSE(t.decode);
  ASSERT_EQ(t.failed_decodes.size(), 1u);
  EXPECT_TRUE(t.failed_decodes[0].matches(session::decode_key(source_of(dead))));
  // A file already decoded is not asked for again.
  t.install_decoded(session::decode_key(source_of(f)), std::make_shared<raw::Decoded>());
  t.request_decode(source_of(f), world.notifier());
  EXPECT_EQ(world.spawned.size(), 1u);
}

// The active RAW layer's decode is asked for again when the session holds none (forgotten by a
// conversion that Undo took back), and not while one is held.
TEST_F(Requests, TheActiveRawLayersDecodeIsKeptAtHand) {
  auto f = harness::held_file();
  const document::Document doc = harness::raw_document(3, 64, 48, f);
  s.install_decoded(session::decode_key(*doc.content.layers[0].raw),
                    std::make_shared<raw::Decoded>());
  s.keep_active_decoded(doc, world.notifier());
  EXPECT_TRUE(world.spawned.empty());
  s.forget_source(*doc.content.layers[0].raw);
  s.keep_active_decoded(doc, world.notifier());
  ASSERT_EQ(world.spawned.size(), 1u);
  EXPECT_EQ(world.spawned[0].name, "raw");
  s.keep_active_decoded(doc, world.notifier());  // already under way
  EXPECT_EQ(world.spawned.size(), 1u);
}

// Each step of the thread can fail; every failure is one empty message and one notify.
TEST(DecodeThread, FailsAtEachStep) {
  scratch::Dir dir;
  const auto other = dir / "other.raw";
  std::ofstream(other) << "not the recorded file";
  struct Case {
    const char* name;
    std::function<void(session::DecodeJob&, session::DecodeSteps&)> setup;
    bool ok;
  };
  const auto no_bytes = [](session::DecodeJob& j, session::DecodeSteps&) { j.bytes.reset(); };
  const std::vector<Case> cases = {
      {"ok", [](auto&, auto&) {}, true},
      {"no file", no_bytes, false},
      {"another file",
       [&](session::DecodeJob& j, session::DecodeSteps&) {
         // Without bytes the job has just the path to read from. The file there exists, but its
         // content does not match the recorded fingerprint, so it must not be decoded in place of
         // the right one.
         j.bytes.reset();
         j.path = other;
         j.fingerprint = "1 0000000000000000";
       },
       false},
      {"metadata",
       [](session::DecodeJob&, session::DecodeSteps& s) {
         s.read_info = [](const raw::Bytes&) {
           return std::expected<session::ImageSize, std::string>(std::unexpected("no"));
         };
       },
       false},
      {"size",
       [](session::DecodeJob&, session::DecodeSteps& s) {
         // The read itself succeeds here; the zero width has to fail the job, as check_dimensions
         // refuses 0x5 above.
         s.read_info = [](const raw::Bytes&) {
           return std::expected<session::ImageSize, std::string>(session::ImageSize{0, 5});
         };
       },
       false},
      {"decoder",
       [](session::DecodeJob&, session::DecodeSteps& s) {
         s.decode = [](const raw::SharedBytes&, std::uint32_t, std::uint32_t,
                       auto) -> std::expected<raw::Decoded, std::string> {
           return std::unexpected("bad");
         };
       },
       false},
      {"decoder throws",
       [](session::DecodeJob&, session::DecodeSteps& s) {
         s.decode = [](const raw::SharedBytes&, std::uint32_t, std::uint32_t,
                       auto) -> std::expected<raw::Decoded, std::string> {
           // Running out of memory arrives as an exception, not as an error value. Leaving a real
           // thread's body, it would end the process, so it has to become an ordinary failed
           // answer.
           throw std::bad_alloc();
         };
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    session::DecodeSteps steps = w.services().decode;
    auto [tx, rx] = chan::make<session::DecodeAnswer>();
    session::DecodeJob job;
    job.sender = std::move(tx);
    job.kind = 1;
    job.file = harness::held_file();
    job.bytes = job.file->bytes;
    job.notify = w.notifier();
    c.setup(job, steps);
    session::decode_thread(std::move(job), steps);
    EXPECT_EQ(w.notified, 1);
    // The thread function ran on this thread, so its answer is already waiting. The status
    // separates a null answer, which reports a failure, from a channel whose sender went away
    // without a message.
    auto got = rx.try_recv();
    ASSERT_EQ(got.status, chan::Status::Message);
    auto* answer = &*got.value;
    EXPECT_EQ(*answer != nullptr, c.ok);
    if (c.ok) {
      EXPECT_EQ((*answer)->kind, 1u);
    }
  }
}

}  // namespace
