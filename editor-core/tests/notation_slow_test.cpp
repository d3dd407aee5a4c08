// Every 32-bit float pattern through the settings texts' decimal form and back. About five
// minutes on three cores; labelled slow and left out of the suite (ctest -L slow).
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "notation.hpp"

TEST(NotationDecimalSlow, EveryFloatReadsBackExactly) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<std::uint64_t> failures{0}, first_bad{0};
  std::vector<std::thread> pool;
  constexpr std::uint64_t ALL = std::uint64_t{1} << 32;
  for (unsigned t = 0; t < threads; ++t) {
    pool.emplace_back([&, t] {
      std::string text;
      for (std::uint64_t b = t; b < ALL; b += threads) {
        const auto v = std::bit_cast<float>(static_cast<std::uint32_t>(b));
        text.clear();
        notation::write_decimal(text, v);
        const auto back = notation::read_f32(text);
        const bool ok =
            back &&
            (std::isnan(v) ? std::isnan(*back) : std::bit_cast<std::uint32_t>(*back) == b) &&
            text.find('e') == std::string::npos;
        if (!ok && failures.fetch_add(1) == 0) first_bad = b;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(failures.load(), 0u) << "first failing pattern " << first_bad.load();
}
