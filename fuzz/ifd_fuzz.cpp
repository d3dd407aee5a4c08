// Feeds arbitrary bytes to the TIFF directory walker: the header, IFD0 and every directory it
// reaches through SubIFDs, ExifIFD and the next-directory chain, under both the DNG reader's
// limits and the narrower decode-time ones, and the DNG profile tables read from the first
// directory at decode time. Besides crashes and sanitizer reports it checks that
// every kept entry's values lie inside the file and that the limits hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

#include "io/dng.hpp"
#include "io/ifd.hpp"

namespace {

void require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "ifd_fuzz: %s\n", what);
  std::abort();
}

void walk(std::span<const std::uint8_t> file, io::ifd::Order order, std::uint64_t offset,
          const io::ifd::Limits& limits, std::set<std::uint64_t>& seen, int depth) {
  if (depth > 8 || !seen.insert(offset).second) return;
  const auto dir = io::ifd::read(file, order, offset, limits);
  if (!dir) return;
  require(dir->entries.size() <= limits.max_entries, "too many entries");
  std::uint64_t values = 0;
  for (const auto& e : dir->entries) {
    require(e.type >= 1 && e.type <= limits.max_type, "a skipped type was kept");
    require(e.count <= limits.max_count, "a skipped count was kept");
    require(e.bytes.size() == std::uint64_t{e.count} * io::ifd::type_size(e.type), "wrong size");
    require(e.bytes.empty() || (e.bytes.data() >= file.data() &&
                                e.bytes.data() + e.bytes.size() <= file.data() + file.size()),
            "values outside the file");
    values += e.count;
    const auto v = e.values();
    require(v.size() == e.count, "value count");
    if (e.tag == 330 || e.tag == 34665)
      for (double at : v)
        if (at >= 0 && at < static_cast<double>(file.size()))
          walk(file, order, static_cast<std::uint64_t>(at), limits, seen, depth + 1);
  }
  require(values <= limits.max_values, "too many values");
  const auto fields = io::ifd::to_fields(*dir);
  (void)io::ifd::text(fields, 271);
  if (dir->next != 0) walk(file, order, dir->next, limits, seen, depth + 1);
}

// The decode-time tables: whatever comes back must be safe for the develop stage to index.
void tables(std::span<const std::uint8_t> file) {
  namespace dng = io::dng;
  const auto dir = dng::first_directory(file);
  if (!dir) return;
  require(dir->entries.size() <= 4096, "decode-time walk read too many entries");
  for (const auto& e : dir->entries) (void)dng::tag_floats(e);
  const std::uint16_t sets[][3] = {
      {dng::HUE_SAT_MAP_DIMS, dng::HUE_SAT_MAP_DATA_1, dng::HUE_SAT_MAP_ENCODING},
      {dng::HUE_SAT_MAP_DIMS, dng::HUE_SAT_MAP_DATA_2, dng::HUE_SAT_MAP_ENCODING},
      {dng::LOOK_TABLE_DIMS, dng::LOOK_TABLE_DATA, dng::LOOK_TABLE_ENCODING}};
  for (const auto& t : sets) {
    const auto m = dng::hue_sat_map(*dir, t[0], t[1], t[2]);
    if (!m) continue;
    require(m->hues >= 1 && m->sats >= 2 && m->vals >= 1, "table divisions");
    require(m->entries.size() == m->hues * m->sats * m->vals, "table size");
    require(m->entries.size() <= 1048576, "table too large");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
  tables(file);
  const auto header = io::ifd::read_header(file);
  if (!header) return 0;
  io::ifd::Limits narrow;
  narrow.max_type = 12;
  for (const io::ifd::Limits& limits : {io::ifd::Limits{}, narrow}) {
    std::set<std::uint64_t> seen;
    walk(file, header->order, header->first, limits, seen, 0);
  }
  return 0;
}
