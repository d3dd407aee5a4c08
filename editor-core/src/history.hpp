// A document's undo history: named snapshots from oldest to newest, the redo list, the redo list
// that the latest push displaced (kept so that push can be undone), a cap on entries and a byte
// budget limiting how much the undo list keeps alive. It is written generically over the snapshot
// type, so any snapshot that can walk its tiles works; documents plug in their own.
//
// A History lives on its document's thread (the UI thread) and takes no locks. The process-wide
// budget and the memory counters can be read from anywhere.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace history {

inline constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
inline constexpr std::size_t MAX_ENTRIES = 100;

template <class Snapshot>
struct Entry {
  Snapshot snapshot;
  std::optional<std::uint64_t> size;  // bytes only this entry keeps alive; none until measured
  std::string label;
  std::uint64_t serial = 0;  // serial of the state that restoring this snapshot gives
};

// Called once per tile a snapshot holds, with the tile's identity and its size in bytes.
using TileVisitor = std::function<void(std::uint64_t id, std::uint64_t bytes)>;

template <class Snapshot>
class History {
 public:
  using EntryT = Entry<Snapshot>;
  using Measure = std::function<void(const Snapshot&, const TileVisitor&)>;
  using PushHook = std::function<void(Snapshot&)>;

  std::vector<EntryT> entries;  // undo list, oldest first
  std::vector<EntryT> redo;     // undone entries, most recently undone last
  std::vector<EntryT> set_aside;
  std::size_t max_entries = MAX_ENTRIES;
  std::uint64_t current_serial = 0;
  std::uint64_t next_serial = 1;
  std::uint64_t budget = 0;
  Measure measure;  // without it nothing is trimmed by memory
  PushHook push_hook;

  // Records the state before a change under a label; the state after it gets a fresh serial.
  void push(std::string label, Snapshot snapshot) {
    if (push_hook) push_hook(snapshot);
    // The newest entry gets a newer neighbour and is measured against it again.
    if (!entries.empty()) entries.back().size.reset();
    entries.push_back(EntryT{std::move(snapshot), std::nullopt, std::move(label), current_serial});
    current_serial = next_serial++;
    if (entries.size() > max_entries) entries.erase(entries.begin());
    set_aside = std::move(redo);
    redo.clear();
    trim();
  }

  // Cancels the last push: its entry goes, its serial is current again and the redo list that
  // push set aside comes back. The entry is found by serial when given, so that a newer step
  // pushed meanwhile is never the one dropped; returns whether an entry was dropped.
  bool drop_last(std::optional<std::uint64_t> serial = std::nullopt) {
    if (entries.empty()) return false;
    if (serial && entries.back().serial != *serial) return false;
    current_serial = entries.back().serial;
    entries.pop_back();
    redo = std::move(set_aside);
    set_aside.clear();
    return true;
  }

  // One step back: `current` (the document's state now) goes onto the redo list and the
  // snapshot to restore is returned; none when there is nothing to undo.
  std::optional<Snapshot> undo(Snapshot current) {
    return step(entries, redo, std::move(current), false);
  }
  // One step forward, the mirror of undo.
  std::optional<Snapshot> redo_step(Snapshot current) {
    return step(redo, entries, std::move(current), true);
  }

  // Drops old entries beyond the budget; the two newest entries are never dropped.
  void trim() {
    if (!measure || entries.size() < 3) return;
    measure_sizes();
    std::uint64_t sum = 0;
    // From the second newest towards the oldest; the budget is first tested after adding the
    // third newest.
    for (std::size_t k = entries.size() - 1; k-- > 0;) {
      sum += entries[k].size.value_or(0);
      if (k + 2 < entries.size() && sum > budget) {
        entries.erase(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        return;
      }
    }
  }

  // Trims once as if the budget were `lower_budget` (never above the budget itself), under memory
  // pressure; the set-aside redo list goes too. The budget stays what the settings made it, so
  // that the history grows back to it once the pressure is over.
  void trim_to(std::uint64_t lower_budget) {
    set_aside.clear();
    if (!measure) return;
    const std::uint64_t kept = budget;
    budget = std::min(budget, lower_budget);
    trim();
    budget = kept;
  }

 private:
  void measure_sizes() {
    for (std::size_t k = 0; k + 1 < entries.size(); ++k) {
      if (entries[k].size) continue;
      std::unordered_set<std::uint64_t> newer, counted;
      measure(entries[k + 1].snapshot, [&](std::uint64_t id, std::uint64_t) { newer.insert(id); });
      std::uint64_t bytes = 0;
      measure(entries[k].snapshot, [&](std::uint64_t id, std::uint64_t b) {
        if (!newer.contains(id) && counted.insert(id).second) bytes += b;
      });
      entries[k].size = bytes;
    }
  }

  std::optional<Snapshot> step(std::vector<EntryT>& from, std::vector<EntryT>& to, Snapshot current,
                               bool forward) {
    if (from.empty()) return std::nullopt;
    EntryT e = std::move(from.back());
    from.pop_back();
    set_aside.clear();
    if (push_hook) push_hook(current);
    // A redo gives the newest undo entry a successor it has not been measured against.
    if (forward && !to.empty()) to.back().size.reset();
    to.push_back(EntryT{std::move(current), std::nullopt, e.label, current_serial});
    current_serial = e.serial;
    return std::move(e.snapshot);
  }
};

// Total memory from the text of /proc/meminfo: the first line longer than 8 bytes starting
// with "MemTotal:" decides; its value in kB times 1024. None when absent or not a plain
// unsigned decimal number (a leading '+' is accepted) or when it overflows.
std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo);

// The machine's total memory in bytes; none when /proc/meminfo cannot be read.
std::optional<std::uint64_t> mem_total();

// The machine's total memory, read once per run; 10 GiB when it cannot be read.
std::uint64_t budget_base();

// Memory the develop and file-loading code may use: (total / 10) * 8, read once per run;
// 6 GiB when the total cannot be read.
std::uint64_t memory_limit();

// The undo budget for a machine total and the user's history size in GiB:
// min(total / 4 when total > 4 GiB + 3 else 1 GiB, clamp(history_gib, 1, 64) GiB).
std::uint64_t budget_for(std::uint64_t total, std::uint64_t history_gib);

// The process-wide budget that new histories start with. Until start-up sets it, it is the
// budget for the default history size of 3 GiB.
std::uint64_t current_budget();
void set_current_budget(std::uint64_t bytes);

}  // namespace history
