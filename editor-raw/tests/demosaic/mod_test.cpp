#include "demosaic/mod.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "../capped_child.hpp"
#include "job.hpp"
#include "mosaics.hpp"

namespace {

using demosaic::Cfa;
using demosaic::Plane;
using demosaic::Rgb;
using demosaic::RgbPlane;
using Image = std::vector<std::array<std::uint16_t, 4>>;

TEST(DemosaicCfa, AcceptsOnlyFullPatternsOfAKnownKind) {
  auto bayer = mosaics::bayer_table();
  auto with_three = bayer;
  with_three[7] = 3;
  auto no_blue = bayer;
  for (auto& e : no_blue)
    if (e == 2) e = 1;
  struct Case {
    const std::uint8_t* table;
    std::int32_t kind;
    bool valid;
  };
  const Case cases[] = {
      {bayer.data(), 2, true},       {mosaics::xtrans_table().data(), 6, true},
      {bayer.data(), 6, true},  // the kind sets the period; the table is taken as it is
      {with_three.data(), 2, false}, {no_blue.data(), 2, false},
      {bayer.data(), 4, false},      {bayer.data(), -2, false},
      {nullptr, 2, false},
  };
  for (const auto& c : cases) {
    const auto cfa = Cfa::make(c.table, c.kind);
    EXPECT_EQ(cfa.has_value(), c.valid) << c.kind;
    if (cfa) {
      EXPECT_EQ(cfa->period, static_cast<std::uint32_t>(c.kind));
    }
  }
}

TEST(DemosaicHooks, SamplesAreRoundedHalfAwayAndClamped) {
  const std::pair<float, std::uint16_t> cases[] = {
      {1.00001f, 65535},   {-0.2f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0},
      {0.5f, 32768},       {0.0f, 0},  {std::numeric_limits<float>::infinity(), 65535},
      {1.0f / 65535.0f, 1}};
  for (const auto& [v, expected] : cases) EXPECT_EQ(demosaic::to_u16(v), expected) << v;
  // Around every half step the rule of std::round on the product, clamped.
  const auto rounded = [](float v) -> std::uint16_t {
    const float s = std::round(v * 65535.0f);
    return !(s > 0.0f) ? 0 : s >= 65535.0f ? 65535 : static_cast<std::uint16_t>(s);
  };
  for (std::uint32_t k = 0; k < 65536; k += 7)
    for (const float v0 :
         {(static_cast<float>(k) + 0.5f) / 65535.0f, static_cast<float>(k) / 65535.0f})
      for (const float v : {std::nextafter(v0, 0.0f), v0, std::nextafter(v0, 2.0f)})
        ASSERT_EQ(demosaic::to_u16(v), rounded(v)) << v;
  const RgbPlane result = {{1.00001f, -1.0f, std::numeric_limits<float>::quiet_NaN()}};
  Image img(1, {7, 7, 7, 7});
  demosaic::write_image(result, mosaics::raw(img), 1);
  EXPECT_EQ(img[0], (std::array<std::uint16_t, 4>{65535, 0, 0, 0}));
}

TEST(DemosaicHooks, BlendIsThePlainAverageAndKeepsChannelThree) {
  Image img = {{1000, 0, 65535, 1234}, {5, 6, 7, 8}};
  const RgbPlane result = {{0.5f, 1.0f, 1.0f}};  // shorter than the image
  demosaic::blend_into_image(result, mosaics::raw(img), img.size());
  EXPECT_EQ(img[0], (std::array<std::uint16_t, 4>{16884, 32768, 65535, 1234}));
  EXPECT_EQ(img[1], (std::array<std::uint16_t, 4>{5, 6, 7, 8}));
}

TEST(DemosaicHooks, OneShotDemosaicsOrDeclines) {
  const auto table = mosaics::bayer_table();
  const auto cfa = mosaics::bayer_cfa();
  struct Case {
    std::uint32_t w, h;
    std::int32_t kind;
    bool table;
    std::int32_t result;
  };
  const Case cases[] = {
      {16, 16, 2, true, 0}, {15, 100, 2, true, 1}, {100, 15, 2, true, 1},
      {16, 16, 4, true, 1}, {16, 16, 2, false, 1}, {0x80000010u, 16, 2, true, 1},
  };
  for (const auto& c : cases) {
    const std::size_t w = std::min<std::uint32_t>(c.w, 64), h = std::min<std::uint32_t>(c.h, 100);
    Image img = mosaics::image_of(mosaics::scene(w, h), w, h, cfa);
    const Image before = img;
    const auto* t = c.table ? table.data() : nullptr;
    EXPECT_EQ(demosaic::hook_demosaic(mosaics::raw(img), c.w, c.h, t, c.kind, nullptr), c.result)
        << c.w << "x" << c.h;
    if (c.result != 0) {
      EXPECT_EQ(img, before);
      EXPECT_EQ(demosaic::hook_start(mosaics::raw(img), c.w, c.h, t, c.kind), nullptr);
    } else {
      for (const auto& p : img) ASSERT_EQ(p[3], 0);
    }
  }
  EXPECT_EQ(demosaic::hook_demosaic(nullptr, 16, 16, table.data(), 2, nullptr), 1);
}

TEST(DemosaicHooks, ASetCancelFlagLeavesTheImageAsItWas) {
  const std::size_t w = 20, h = 18;
  const auto cfa = mosaics::xtrans_cfa();
  Image img = mosaics::image_of(mosaics::scene(w, h), w, h, cfa);
  const Image before = img;
  const std::int32_t flag = 1;
  EXPECT_EQ(
      demosaic::hook_demosaic(mosaics::raw(img), w, h, mosaics::xtrans_table().data(), 6, &flag),
      0);
  EXPECT_EQ(img, before);
}

// Memory running out inside the hook (here the mosaic's plane, in a child process whose address
// space is capped just above what it uses) must decline and leave the image as it was, never end
// the program. Each kind of mosaic goes through its own form.
TEST(DemosaicHooks, AFailedAllocationDeclinesWithTheImageAsItWas) {
  struct Case {
    const char* what;
    Cfa cfa;
    std::array<std::uint8_t, 36> table;
    std::int32_t kind;
  };
  const Case cases[] = {{"Bayer", mosaics::bayer_cfa(), mosaics::bayer_table(), 2},
                        {"X-Trans", mosaics::xtrans_cfa(), mosaics::xtrans_table(), 6}};
  const std::size_t w = 2048, h = 2048;  // a plane of 16 MB
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Image img = mosaics::image_of(mosaics::uniform(w, h, 0.25f), w, h, c.cfa);
    int status = 0;
    const auto answer = capped_child::run<std::array<std::int32_t, 2>>(
        [&] {
          const Image before = img;
          capped_child::cap_address_space(8u << 20);
          const std::int32_t code =
              demosaic::hook_demosaic(mosaics::raw(img), w, h, c.table.data(), c.kind, nullptr);
          return std::array<std::int32_t, 2>{code, img == before ? 1 : 0};
        },
        status);
    ASSERT_TRUE(answer) << "the child ended without an answer, status " << status;
    EXPECT_EQ((*answer)[0], 1) << "declined";
    EXPECT_EQ((*answer)[1], 1) << "the image as it was";
  }
}

// The one-shot Bayer pass stores straight into the image; it must equal the float result
// written the ordinary way, with green on the diagonals (the weight kept in the green plane)
// and on one row (the weight in a plane of its own).
TEST(DemosaicHooks, BothBayerFormsAgree) {
  const std::size_t w = 33, h = 21;
  std::array<std::uint8_t, 36> green_row{};
  for (std::size_t i = 0; i < 36; ++i) green_row[i] = i / 6 % 2 == 0 ? 1 : i % 2 == 0 ? 0 : 2;
  for (const auto& table : {mosaics::bayer_table(), green_row}) {
    const auto cfa = *demosaic::Cfa::make(table.data(), 2);
    Image img = mosaics::image_of(mosaics::scene(w, h), w, h, cfa);
    const Plane plane = demosaic::mosaic_plane(mosaics::raw(img), w, h, cfa);
    for (std::size_t i = 0; i < plane.size(); ++i)
      ASSERT_EQ(plane[i], static_cast<float>(img[i][cfa.colour(i % w, i / w)]) / 65535.0f);
    Image expected(w * h, {9, 9, 9, 9});
    demosaic::write_image(*demosaic::demosaic(plane, w, h, cfa), mosaics::raw(expected), w * h);
    ASSERT_EQ(demosaic::hook_demosaic(mosaics::raw(img), w, h, table.data(), 2, nullptr), 0);
    EXPECT_EQ(img, expected);
  }
}

TEST(DemosaicHooks, DemosaicDeclinesWrongSizes) {
  const auto cfa = mosaics::bayer_cfa();
  EXPECT_FALSE(demosaic::demosaic(Plane(16 * 16 - 1, 0.0f), 16, 16, cfa));
  EXPECT_FALSE(demosaic::demosaic(Plane(15 * 20, 0.0f), 15, 20, cfa));
  EXPECT_TRUE(demosaic::demosaic(Plane(16 * 16, 0.0f), 16, 16, cfa));
}

RgbPlane on_threads(unsigned threads, const Plane& plane, std::size_t w, std::size_t h,
                    const Cfa& cfa) {
  auto done =
      job::run_on(job::make_job(), threads, [&] { return *demosaic::demosaic(plane, w, h, cfa); });
  return std::move(done.value);
}

TEST(DemosaicHooks, OneAndEightThreadsGiveTheSameBits) {
  struct Case {
    std::size_t w, h;
    bool xtrans;
  };
  const Case cases[] = {{513, 29, false}, {37, 53, false}, {513, 29, true}, {101, 77, true}};
  for (const auto& c : cases) {
    const auto cfa = c.xtrans ? mosaics::xtrans_cfa() : mosaics::bayer_cfa();
    const Plane plane = mosaics::scene(c.w, c.h, 11);
    const auto one = on_threads(1, plane, c.w, c.h, cfa);
    const auto eight = on_threads(8, plane, c.w, c.h, cfa);
    ASSERT_EQ(one.size(), c.w * c.h);
    EXPECT_TRUE(std::memcmp(one.data(), eight.data(), one.size() * sizeof(Rgb)) == 0)
        << c.w << "x" << c.h << (c.xtrans ? " X-Trans" : " Bayer");
  }
}

TEST(DemosaicHooks, StartAndFinishAverageTheJobIntoTheImage) {
  const std::size_t w = 64, h = 40;
  const auto cfa = mosaics::xtrans_cfa();
  Image img = mosaics::image_of(mosaics::scene(w, h), w, h, cfa);
  const auto own =
      *demosaic::demosaic(demosaic::mosaic_plane(mosaics::raw(img), w, h, cfa), w, h, cfa);
  void* job = demosaic::hook_start(mosaics::raw(img), w, h, mosaics::xtrans_table().data(), 6);
  ASSERT_NE(job, nullptr);
  // What LibRaw's pass would have left meanwhile; the job works on its own copy.
  for (auto& p : img) p = {1000, 2000, 3000, 77};
  float timings[2] = {-1, -1};
  demosaic::hook_finish(job, mosaics::raw(img), w, h, timings);
  EXPECT_GE(timings[0], 0.0f);
  EXPECT_GE(timings[1], 0.0f);
  for (std::size_t i = 0; i < img.size(); ++i) {
    for (int k = 0; k < 3; ++k) {
      const float expected =
          std::round(0.5f * static_cast<float>(1000 * (k + 1)) + 0.5f * 65535.0f * own[i][k]);
      ASSERT_EQ(img[i][k], static_cast<std::uint16_t>(std::clamp(expected, 0.0f, 65535.0f)));
    }
    ASSERT_EQ(img[i][3], 77);
  }
  // A result of another size is dropped: the image keeps LibRaw's values.
  void* other = demosaic::hook_start(mosaics::raw(img), w, h, mosaics::xtrans_table().data(), 6);
  Image small(w * (h - 1), {1, 2, 3, 4});
  float untouched[2] = {-1, -1};
  demosaic::hook_finish(other, mosaics::raw(small), w, h - 1, untouched);
  EXPECT_EQ(small[0], (std::array<std::uint16_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ(untouched[0], -1.0f);
  demosaic::hook_finish(nullptr, mosaics::raw(img), w, h, nullptr);
}

// The ids of this process's threads of the given name, lowest first.
std::vector<long> threads_named(const std::string& name) {
  std::vector<long> ids;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    if (comm == name) ids.push_back(std::stol(task.path().filename().string()));
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

bool has_thread(long id) {
  std::error_code ec;
  return std::filesystem::exists("/proc/self/task/" + std::to_string(id), ec);
}

// Polls until `cond` holds or a generous deadline passes.
template <class F>
bool wait_for(F&& cond) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (std::chrono::steady_clock::now() < deadline) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

TEST(DemosaicHooks, FinishWithoutImageAbandonsARunningJob) {
  const std::size_t w = 1600, h = 1200;
  const auto cfa = mosaics::xtrans_cfa();
  Image img = mosaics::image_of(mosaics::scene(w, h), w, h, cfa);
  // A new thread takes its maker's name, so the pool's workers that the demosaic thread makes
  // on demand are named after it too, and live on: the job's own thread is the first new one
  // of the name (thread ids grow).
  const auto before_start = threads_named("demosaic");
  void* job = demosaic::hook_start(mosaics::raw(img), w, h, mosaics::xtrans_table().data(), 6);
  ASSERT_NE(job, nullptr);
  long thread = 0;
  EXPECT_TRUE(wait_for([&] {
    for (const long id : threads_named("demosaic"))
      if (std::find(before_start.begin(), before_start.end(), id) == before_start.end())
        return (thread = id) != 0;
    return false;
  }));
  const Image before = img;
  const auto t0 = std::chrono::steady_clock::now();
  demosaic::hook_finish(job, nullptr, w, h, nullptr);
  const auto waited = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(img, before);
  // The thread goes on alone and ends by itself; the finish did not wait for it.
  EXPECT_TRUE(wait_for([&] { return !has_thread(thread); }));
  EXPECT_LT(waited, std::chrono::steady_clock::now() - t0);
}

TEST(DemosaicHooks, TablesByChoice) {
  EXPECT_EQ(demosaic::hooks_for(0), &demosaic::FULL_HOOKS);
  EXPECT_EQ(demosaic::hooks_for(1), &demosaic::ONE_SHOT_HOOKS);
  EXPECT_EQ(demosaic::hooks_for(2), nullptr);
  EXPECT_NE(demosaic::FULL_HOOKS.start, nullptr);
  EXPECT_NE(demosaic::FULL_HOOKS.finish, nullptr);
  EXPECT_EQ(demosaic::ONE_SHOT_HOOKS.start, nullptr);
  EXPECT_EQ(demosaic::ONE_SHOT_HOOKS.demosaic, demosaic::FULL_HOOKS.demosaic);
}

}  // namespace
