/*
 * Turns develop settings, geometry steps, colour mode, working space and size into one 64-bit key.
 * settings_key first compares its inputs with the calling thread's recent entries and goes to
 * settings_key_uncached, which writes the settings as text and hashes them, only on a miss. Cache
 * and counters are per thread, so no lock is taken.
 */
#include "raw/key.hpp"

#include <deque>
#include <string_view>
#include <vector>

#include "develop/text.hpp"
#include "hash.hpp"

namespace raw {

namespace {

std::string_view mode_name(std::uint8_t mode) {
  switch (mode) {
    case 0:
      return "Rgb";
    case 1:
      return "Gray";
    case 2:
      return "Lab";
    case 3:
      return "Cmyk";
    default:
      return "Unknown";
  }
}

std::string_view space_name(std::uint8_t space) {
  switch (space) {
    case 0:
      return "Srgb";
    case 1:
      return "AdobeRgb";
    case 2:
      return "ProPhoto";
    case 3:
      return "DisplayP3";
    default:
      return "Unknown";
  }
}

struct Entry {
  develop::Develop develop;
  std::vector<develop::GeomOp> geometry;
  std::uint8_t mode = 0, space = 0;
  std::uint64_t width = 0, height = 0;
  std::uint64_t key = 0;
};

struct Cache {
  std::deque<Entry> entries;  // most recent first
  KeyCacheStats stats;
};

// Made on a thread's first call and destroyed when that thread ends.
Cache& cache() {
  thread_local Cache c;
  return c;
}

}  // namespace

bool geometry_eq(std::span<const develop::GeomOp> a, std::span<const develop::GeomOp> b,
                 std::size_t count) {
  if (a.size() < count || b.size() < count) return false;
  // Two steps match when they hold the same kind with equal values. A NaN is unequal even to
  // itself, so a step holding one misses the cache and is hashed anew.
  for (std::size_t i = 0; i < count; ++i)
    if (!(static_cast<const develop::GeomOp::variant&>(a[i]) ==
          static_cast<const develop::GeomOp::variant&>(b[i])))
      return false;
  return true;
}

std::uint64_t settings_key_uncached(const develop::Develop& d,
                                    std::span<const develop::GeomOp> geometry, std::uint8_t mode,
                                    std::uint8_t space, std::uint64_t width, std::uint64_t height) {
  hash::SipHasher13 h;
  h.write_u32(develop_text::ENGINE);
  h.write(develop_text::write(d));
  // Ends the text with a byte that UTF-8 never contains, so that text cannot run into what follows
  // and make two different inputs hash alike.
  h.write_u8(0xFF);
  // The diagnostic fringe view changes the pixels but is not part of the saved text.
  h.write_u8(d.defringe.view ? 1 : 0);
  for (const develop::GeomOp& op : geometry) {
    h.write(op.to_text());
    h.write_u8(0xFF);
  }
  h.write(mode_name(mode));
  h.write(space_name(space));
  h.write_u8(0xFF);
  h.write_u64(width);
  h.write_u64(height);
  const std::uint64_t k = h.finish();
  // Folds the two largest values, which the callers reserve, into 0.
  return k >= ~std::uint64_t{0} - 1 ? 0 : k;
}

std::uint64_t settings_key(const develop::Develop& d, std::span<const develop::GeomOp> geometry,
                           std::uint8_t mode, std::uint8_t space, std::uint64_t width,
                           std::uint64_t height) {
  Cache& c = cache();
  // A hit leaves the order alone: reordering would cost more than the few comparisons it saves.
  for (const Entry& e : c.entries) {
    // Cheap number comparisons come first and the whole develop record last, so most mismatches
    // end early.
    if (e.width == width && e.height == height && e.mode == mode && e.space == space &&
        e.geometry.size() == geometry.size() &&
        geometry_eq(e.geometry, geometry, geometry.size()) && e.develop.eq(d)) {
      ++c.stats.hits;
      return e.key;
    }
  }
  ++c.stats.misses;
  const std::uint64_t key = settings_key_uncached(d, geometry, mode, space, width, height);
  // As hits do not reorder, the entry dropped below is the one hashed longest ago, even if it was
  // used recently.
  c.entries.push_front(
      Entry{d, {geometry.begin(), geometry.end()}, mode, space, width, height, key});
  while (c.entries.size() > KEY_CACHE_SIZE) c.entries.pop_back();
  return key;
}

KeyCacheStats key_cache_stats() {
  return cache().stats;
}

}  // namespace raw
