#include "io/ifd.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "notation.hpp"

namespace io::ifd {

namespace {

std::uint16_t rd16(const std::uint8_t* p, Order o) {
  return o == Order::Little ? static_cast<std::uint16_t>(p[0] | p[1] << 8)
                            : static_cast<std::uint16_t>(p[0] << 8 | p[1]);
}

std::uint32_t rd32(const std::uint8_t* p, Order o) {
  const std::uint32_t a = p[0], b = p[1], c = p[2], d = p[3];
  return o == Order::Little ? (a | b << 8 | c << 16 | d << 24) : (a << 24 | b << 16 | c << 8 | d);
}

std::uint64_t rd64(const std::uint8_t* p, Order o) {
  const std::uint64_t lo = rd32(p, o), hi = rd32(p + 4, o);
  return o == Order::Little ? (hi << 32 | lo) : (lo << 32 | hi);
}

// True when [at, at + len) lies inside a file of `size` bytes, without overflow.
bool inside(std::uint64_t at, std::uint64_t len, std::uint64_t size) {
  return at <= size && len <= size - at;
}

}  // namespace

std::optional<AnyHeader> read_any_header(std::span<const std::uint8_t> file) {
  if (file.size() < 8) return std::nullopt;
  Order o;
  if (file[0] == 'I' && file[1] == 'I')
    o = Order::Little;
  else if (file[0] == 'M' && file[1] == 'M')
    o = Order::Big;
  else
    return std::nullopt;
  return AnyHeader{Header{o, rd32(file.data() + 4, o)}, rd16(file.data() + 2, o) == 42};
}

std::optional<Header> read_header(std::span<const std::uint8_t> file) {
  const auto any = read_any_header(file);
  if (!any || !any->tiff) return std::nullopt;
  return any->header;
}

std::uint32_t type_size(std::uint16_t type) {
  static constexpr std::uint32_t SIZES[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
  return type < 14 ? SIZES[type] : 0;
}

double Entry::value(std::uint32_t i) const {
  const std::uint8_t* p = bytes.data() + std::size_t{i} * type_size(type);
  switch (type) {
    case 1:
    case 2:
    case 7:
      return p[0];
    case 6:
      return static_cast<std::int8_t>(p[0]);
    case 3:
      return rd16(p, order);
    case 8:
      return static_cast<std::int16_t>(rd16(p, order));
    case 4:
    case 13:
      return rd32(p, order);
    case 9:
      return static_cast<std::int32_t>(rd32(p, order));
    case 5: {
      const std::uint32_t num = rd32(p, order), den = rd32(p + 4, order);
      return static_cast<double>(num) / (den == 0 ? 1.0 : static_cast<double>(den));
    }
    case 10: {
      const auto num = static_cast<std::int32_t>(rd32(p, order));
      const auto den = static_cast<std::int32_t>(rd32(p + 4, order));
      return static_cast<double>(num) / static_cast<double>(std::max(den, 1));
    }
    case 11:
      return std::bit_cast<float>(rd32(p, order));
    case 12:
      return std::bit_cast<double>(rd64(p, order));
    default:
      return 0;
  }
}

std::vector<double> Entry::values() const {
  std::vector<double> out(count);
  for (std::uint32_t i = 0; i < count; ++i) out[i] = value(i);
  return out;
}

std::optional<Directory> read(std::span<const std::uint8_t> file, Order order, std::uint64_t offset,
                              const Limits& limits) {
  const std::uint64_t size = file.size();
  if (!inside(offset, 2, size)) return std::nullopt;
  const std::uint64_t claimed = rd16(file.data() + offset, order);
  std::uint64_t n = claimed;
  if (n > limits.max_entries) {
    if (!limits.first_entries_only) return std::nullopt;
    n = limits.max_entries;
  }
  // n is at most 65,535, so neither the product nor the sum can overflow.
  const std::uint64_t first_entry = offset + 2;
  if (!inside(first_entry, 12 * n, size)) return std::nullopt;

  Directory dir;
  dir.entries.reserve(static_cast<std::size_t>(n));
  std::uint64_t values = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    const std::uint8_t* e = file.data() + first_entry + 12 * i;
    Entry entry;
    entry.tag = rd16(e, order);
    entry.type = rd16(e + 2, order);
    entry.count = rd32(e + 4, order);
    entry.order = order;
    if (entry.type < 1 || entry.type > limits.max_type || type_size(entry.type) == 0 ||
        entry.count > limits.max_count) {
      dir.skipped.push_back(entry.tag);
      continue;
    }
    values += entry.count;
    if (values > limits.max_values) return std::nullopt;
    // count <= max_count fits 32 bits and the size is at most 8: the product fits 64 bits, but
    // a caller may raise max_count, so it is checked all the same.
    std::uint64_t len = 0;
    if (__builtin_mul_overflow(std::uint64_t{entry.count}, type_size(entry.type), &len))
      return std::nullopt;
    const std::uint64_t at = len <= 4 ? first_entry + 12 * i + 8 : rd32(e + 8, order);
    if (!inside(at, len, size)) {
      if (!limits.skip_outside_values) return std::nullopt;
      values -= entry.count;
      dir.skipped.push_back(entry.tag);
      continue;
    }
    entry.bytes = file.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(len));
    dir.entries.push_back(entry);
  }
  const std::uint64_t next_at = first_entry + 12 * claimed;
  if (inside(next_at, 4, size)) dir.next = rd32(file.data() + next_at, order);
  return dir;
}

Fields to_fields(const Directory& dir) {
  Fields out;
  out.reserve(dir.entries.size());
  for (const auto& e : dir.entries) out.push_back(Field{e.tag, e.values()});
  return out;
}

std::optional<Fields> read_fields(std::span<const std::uint8_t> file, Order order,
                                  std::uint64_t offset, const Limits& limits) {
  auto dir = read(file, order, offset, limits);
  if (!dir) return std::nullopt;
  return to_fields(*dir);
}

const Field* find(const Fields& fields, std::uint16_t tag) {
  for (const auto& f : fields)
    if (f.tag == tag) return &f;
  return nullptr;
}

std::optional<double> first(const Fields& fields, std::uint16_t tag) {
  const Field* f = find(fields, tag);
  if (f == nullptr || f->values.empty()) return std::nullopt;
  return f->values.front();
}

std::string text(const Fields& fields, std::uint16_t tag) {
  const Field* f = find(fields, tag);
  if (f == nullptr) return {};
  std::vector<std::uint8_t> codes;
  for (double v : f->values) {
    // NaN compares false both ways and lands on 0, which ends the text like any 0.
    const double c = v > 255 ? 255 : v > 0 ? v : 0;
    const auto code = static_cast<std::uint8_t>(c);
    if (code == 0) break;
    codes.push_back(code);
  }
  // Our own DNGs write their names as UTF-8, and so do some programs; a run of bytes that is
  // well-formed UTF-8 is taken as such, since Latin-1 text almost never is (a letter from 0xC0
  // up followed by a code from 0x80 to 0xBF). Anything else is Latin-1, one character a byte.
  std::string out;
  const std::string_view bytes(reinterpret_cast<const char*>(codes.data()), codes.size());
  if (notation::valid_utf8(bytes)) {
    out.assign(bytes);
  } else {
    for (const std::uint8_t c : codes) {
      if (c < 0x80) {
        out.push_back(static_cast<char>(c));
      } else {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
      }
    }
  }
  // White space of Latin-1, now in UTF-8: the ASCII controls 9 to 13, space, NEL (U+0085) and
  // no-break space (U+00A0).
  const auto lead = [&](std::size_t at) -> std::size_t {
    const auto c = static_cast<std::uint8_t>(out[at]);
    if ((c >= 9 && c <= 13) || c == 32) return 1;
    if (c == 0xC2 && at + 1 < out.size()) {
      const auto d = static_cast<std::uint8_t>(out[at + 1]);
      if (d == 0x85 || d == 0xA0) return 2;
    }
    return 0;
  };
  std::size_t a = 0, b = out.size();
  while (a < b) {
    const std::size_t n = lead(a);
    if (n == 0) break;
    a += n;
  }
  while (b > a) {
    if (lead(b - 1) == 1) {
      --b;
    } else if (b - a >= 2 && lead(b - 2) == 2) {
      b -= 2;
    } else {
      break;
    }
  }
  out = out.substr(a, b - a);
  return out;
}

}  // namespace io::ifd
