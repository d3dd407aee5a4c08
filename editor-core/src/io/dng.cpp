/*
 * Turns the DNG profile tags of a TIFF-based file into checked float tables. first_directory tests
 * the header and leaves the directory walk to ifd::read. hue_sat_map then looks its entries up by
 * tag, widens or narrows their values to floats through tag_floats, and settles the table's shape
 * before it copies a cell. No state is kept between calls, and a failure comes back as an empty
 * optional without a reason.
 */
#include "io/dng.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace io::dng {

namespace {

// Bounds the vector tag_floats allocates, since an entry's count comes from the file.
constexpr std::uint64_t MAX_VALUES = 1048576;
constexpr std::uint64_t MAX_CELLS = 1048576;

// Gathers the bytes from the most significant down, so little-endian input is walked from its end:
// 2A 00 with n = 2 reads 00, then 2A, and gives 42. The caller must have n readable bytes, n at
// most 8.
std::uint64_t read_uint(const std::uint8_t* p, unsigned n, ifd::Order order) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) {
    const unsigned at = order == ifd::Order::Little ? n - 1 - i : i;
    v = (v << 8) | p[at];
  }
  return v;
}

// With duplicate tags the first entry wins. The pointer aims into dir.entries and lives no longer
// than that vector stays unchanged.
const ifd::Entry* find(const ifd::Directory& dir, std::uint16_t tag) {
  for (const auto& e : dir.entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

}  // namespace

std::optional<ifd::Directory> first_directory(std::span<const std::uint8_t> file) {
  if (file.size() < 8) return std::nullopt;
  ifd::Order order;
  if (std::memcmp(file.data(), "II*\0", 4) == 0)
    order = ifd::Order::Little;
  else if (std::memcmp(file.data(), "MM\0*", 4) == 0)
    order = ifd::Order::Big;
  else
    return std::nullopt;
  const std::uint64_t offset = read_uint(file.data() + 4, 4, order);
  ifd::Limits limits;
  limits.max_type = 12;
  limits.max_count = UINT32_MAX;
  limits.max_values = UINT64_MAX;
  limits.first_entries_only = true;
  limits.skip_outside_values = true;
  return ifd::read(file, order, offset, limits);
}

std::optional<std::vector<float>> tag_floats(const ifd::Entry& entry) {
  const std::uint32_t size = ifd::type_size(entry.type);
  if (entry.type == 2 || entry.type < 1 || entry.type > 12 || size == 0) return std::nullopt;
  // Clamping the count first keeps n * size, the product of 2^20 at most and a 32-bit size, from
  // overflowing 64 bits.
  const std::uint64_t n = std::min<std::uint64_t>(entry.count, MAX_VALUES);
  // The walker bounds `bytes` to the entry's values; a shorter span means values past the end.
  if (entry.bytes.size() < n * size) return std::nullopt;
  std::vector<float> out(static_cast<std::size_t>(n));
  for (std::uint32_t i = 0; i < n; ++i) {
    double v = entry.value(i);
    if (entry.type == 5 || entry.type == 10) {
      // The walker reads a zero (or, signed, negative) denominator as 1; these tables read a
      // zero one as 0 and divide by a negative one.
      const std::uint8_t* p = entry.bytes.data() + 8 * std::size_t{i};
      // Read unsigned for the zero test; a signed rational reinterprets it, so 3 over FFFFFFFE
      // divides by -2 and gives -1.5.
      const std::uint64_t den = read_uint(p + 4, 4, entry.order);
      if (den == 0)
        v = 0;
      else if (entry.type == 10)
        v = static_cast<double>(static_cast<std::int32_t>(read_uint(p, 4, entry.order))) /
            static_cast<std::int32_t>(den);
    }
    out[i] = static_cast<float>(v);
  }
  return out;
}

std::optional<HueSatMap> hue_sat_map(const ifd::Directory& dir, std::uint16_t dims_tag,
                                     std::uint16_t data_tag, std::uint16_t encoding_tag) {
  const ifd::Entry* dims_entry = find(dir, dims_tag);
  const ifd::Entry* data_entry = find(dir, data_tag);
  if (!dims_entry || !data_entry) return std::nullopt;
  const auto dims = tag_floats(*dims_entry);
  if (!dims || dims->size() < 2) return std::nullopt;
  // Negative (and NaN) divisions count as 0; a third division of 0 counts as 1.
  const auto division = [](float v) -> std::uint64_t {
    if (!(v > 0)) return 0;
    // Casting a float beyond 64 bits is undefined, so huge divisions saturate and the cell limit
    // below turns them away.
    return v >= 1.8e19f ? UINT64_MAX : static_cast<std::uint64_t>(v);
  };
  HueSatMap map;
  map.hues = division((*dims)[0]);
  map.sats = division((*dims)[1]);
  map.vals = dims->size() >= 3 ? std::max<std::uint64_t>(division((*dims)[2]), 1) : 1;
  if (map.hues < 1 || map.sats < 2) return std::nullopt;
  std::uint64_t cells = 0;
  if (__builtin_mul_overflow(map.hues, map.sats, &cells) ||
      __builtin_mul_overflow(cells, map.vals, &cells) || cells > MAX_CELLS)
    return std::nullopt;
  const auto data = tag_floats(*data_entry);
  // The cell limit has already passed, so 3 * cells cannot wrap. A 90 x 30 x 1 table needs 8,100
  // floats; surplus values are ignored.
  if (!data || data->size() < 3 * cells) return std::nullopt;
  map.entries.resize(static_cast<std::size_t>(cells));
  for (std::size_t i = 0; i < cells; ++i) {
    for (std::size_t k = 0; k < 3; ++k) {
      const float v = (*data)[3 * i + k];
      if (!std::isfinite(v)) return std::nullopt;
      map.entries[i][k] = v;
    }
  }
  if (const ifd::Entry* enc = find(dir, encoding_tag)) {
    const auto e = tag_floats(*enc);
    // A missing or unreadable encoding tag leaves srgb false and does not cost the table.
    map.srgb = e && !e->empty() && (*e)[0] == 1.0f;
  }
  return map;
}

}  // namespace io::dng
