// Feeds arbitrary bytes to the TIFF directory walker: the header, IFD0 and every directory it
// reaches through SubIFDs, ExifIFD and the next-directory chain, under both the DNG reader's
// limits and the narrower decode-time ones. Besides crashes and sanitizer reports it checks that
// every kept entry's values lie inside the file and that the limits hold.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <vector>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> file(data, size);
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
