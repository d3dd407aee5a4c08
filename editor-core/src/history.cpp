/*
 * Derives the memory limits for undo histories and for loading from the machine's total in
 * /proc/meminfo. That total is read on first use and cached, a failed read included, so both
 * limits rest on one figure. The undo budget starts from it but sits in an atomic that can be
 * replaced later.
 */
#include "history.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <fstream>
#include <limits>
#include <sstream>

namespace history {

namespace {

std::string_view trim_ws(std::string_view s) {
  const auto ws = [](char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
  };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first non-digit without an error, so the end is compared too;
  // otherwise 12x would pass as 12.
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo) {
  constexpr std::string_view key = "MemTotal";
  while (!meminfo.empty()) {
    const std::size_t nl = meminfo.find('\n');
    std::string_view line = meminfo.substr(0, nl);
    // Without a newline the rest must be emptied here: npos + 1 wraps to 0, so substr would return
    // the same text and the loop would not end.
    meminfo = nl == std::string_view::npos ? std::string_view{} : meminfo.substr(nl + 1);
    if (line.size() <= 8 || !line.starts_with(key) || line[key.size()] != ':') continue;
    std::string_view rest = trim_ws(line.substr(key.size() + 1));
    if (rest.ends_with("kB")) rest = trim_ws(rest.substr(0, rest.size() - 2));
    const auto kb = parse_unsigned(rest);
    if (!kb || *kb > std::numeric_limits<std::uint64_t>::max() / 1024) return std::nullopt;
    return *kb * 1024;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> mem_total() {
  std::ifstream in("/proc/meminfo");
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return parse_mem_total(text.str());
}

namespace {
const std::optional<std::uint64_t>& total_once() {
  static const std::optional<std::uint64_t> total = mem_total();
  return total;
}
std::atomic<std::uint64_t>& budget_word() {
  static std::atomic<std::uint64_t> word{budget_for(budget_base(), 3)};
  return word;
}
}  // namespace

std::uint64_t budget_base() {
  return total_once().value_or(10 * GIB);
}

std::uint64_t memory_limit() {
  const auto& t = total_once();
  // Dividing first keeps the product within the total, so it cannot overflow.
  return t ? (*t / 10) * 8 : 6 * GIB;
}

std::uint64_t budget_for(std::uint64_t total, std::uint64_t history_gib) {
  // With a history size of 3, a 16 GiB machine gives min(4, 3) = 3 GiB and an 8 GiB one 2 GiB; the
  // result is never under 1 GiB.
  const std::uint64_t machine = total > 4 * GIB + 3 ? total / 4 : GIB;
  return std::min(machine, std::clamp<std::uint64_t>(history_gib, 1, 64) * GIB);
}

std::uint64_t current_budget() {
  return budget_word().load(std::memory_order_relaxed);
}
void set_current_budget(std::uint64_t bytes) {
  budget_word().store(bytes, std::memory_order_relaxed);
}

}  // namespace history
