/*
 * Loads, checks, stores, samples and writes colour lookup tables, either one curve per channel
 * (1-D) or a lattice of colours (3-D). Text goes through read_file and parse_cube, stored bytes
 * through rebuild; both check size, entry count, domain and finiteness before from_parts builds
 * the Cube and derives its id from the content. The registry is a process-wide list under one
 * mutex that keeps one table per id and hands out shared pointers to const cubes, so sample needs
 * no lock. format_cube writes 3-D entries back as text that parse_cube reads.
 */
#include "cube.hpp"

#include "num.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <mutex>
#include <system_error>

namespace cube {

// ---------------------------------------------------------------------------------------------
// [SECTION] Record, id and sampling

namespace {

// The standard 64-bit FNV-1a constants. Changing either one gives existing tables new ids, and
// settings that refer to a cube by its old id would no longer find it.
constexpr std::uint64_t FNV_OFFSET = 0xcbf29ce484222325ull;
constexpr std::uint64_t FNV_PRIME = 0x100000001b3ull;

struct Fnv1a {
  std::uint64_t h = FNV_OFFSET;
  // FNV-1a order: xor first, then multiply. The product wraps modulo 2^64, which is well defined
  // for unsigned values.
  void byte(std::uint8_t b) {
    h ^= b;
    h *= FNV_PRIME;
  }
  // Low byte first by shifting, so the hash does not depend on the byte order of the machine.
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  // Hashes the bit pattern rather than the value: 0.0 and -0.0 compare equal but lead to different
  // ids.
  void f32(float v) {
    const auto bits = std::bit_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(bits >> (8 * i)));
  }
  void rgb(const Rgb& c) {
    for (const float v : c) f32(v);
  }
};

}  // namespace

// The title is not an input, so renaming a table keeps its id. Size and kind go in ahead of the
// floats, so the same 8 entries hash differently as a 1-D table of 8 and as a 3-D table of 2
// points per axis.
std::uint64_t content_id(std::uint64_t size, bool is_3d, const Rgb& domain_min,
                         const Rgb& domain_max, std::span<const Rgb> entries) {
  Fnv1a f;
  f.u64(size);
  f.byte(is_3d ? 1 : 0);
  f.rgb(domain_min);
  f.rgb(domain_max);
  for (const Rgb& e : entries) f.rgb(e);
  // 0 means "no table" in the settings that refer to cubes.
  return f.h == 0 ? 1 : f.h;
}

// Checks nothing: parse_cube and rebuild validate first, and any other caller has to hand over a
// consistent set of parts.
Cube from_parts(std::string title, std::uint64_t size, bool is_3d, const Rgb& domain_min,
                const Rgb& domain_max, std::vector<Rgb> entries) {
  Cube c;
  // Must run before entries is moved from below, or the id would be that of an empty table.
  c.id = content_id(size, is_3d, domain_min, domain_max, entries);
  c.title = std::move(title);
  c.size = size;
  c.is_3d = is_3d;
  c.domain_min = domain_min;
  c.domain_max = domain_max;
  c.entries = std::move(entries);
  return c;
}

// Interpolates linearly per channel in a 1-D table and over a tetrahedron of four lattice points
// in a 3-D one. Input outside the domain is clamped to its nearest edge, so the table never
// extrapolates.
Rgb sample(const Cube& c, const Rgb& rgb) {
  // In the test below, the size limit for 3-D tables comes before n * n * n is formed, which keeps
  // the product from overflowing.
  const std::uint64_t n = c.size;
  // A record assembled by hand with a size that does not match its entries is left alone
  // rather than read out of bounds.
  if (n < 2 || (c.is_3d && n > MAX_SIZE_3D) || c.entries.size() != (c.is_3d ? n * n * n : n))
    return rgb;
  const float top = static_cast<float>(n - 1);
  // i is the lower lattice index per channel and f the fraction towards the next. With n = 33,
  // domain 0..1 and input 0.5, t is 16, so i = 16 and f = 0. Input 1.0 gives t = 32, which the cap
  // at n - 2 turns into i = 31 and f = 1, so i + 1 stays inside the table.
  std::array<std::uint64_t, 3> i{};
  Rgb f{};
  for (std::size_t k = 0; k < 3; ++k) {
    const float t =
        num::clamp_keep_nan((rgb[k] - c.domain_min[k]) / (c.domain_max[k] - c.domain_min[k]), 0.0f,
                            1.0f) *
        top;
    // A NaN t reads as the lower face (index 0); its fraction stays NaN.
    i[k] = std::min(num::sat_cast<std::uint64_t>(t), n - 2);
    f[k] = t - static_cast<float>(i[k]);
  }
  const auto& e = c.entries;
  // In a 1-D table each channel looks up its own column at its own index, so channels do not mix
  // and a NaN stays in the channel it came from.
  if (!c.is_3d) {
    Rgb out{};
    for (std::size_t k = 0; k < 3; ++k) {
      const float a = e[i[k]][k], b = e[i[k] + 1][k];
      out[k] = a + f[k] * (b - a);
    }
    return out;
  }
  // The corner offset by (x, y, z) from the lower one. Red varies fastest, then green, then blue,
  // which is the order of the data lines in the text format.
  const auto at = [&](std::uint64_t x, std::uint64_t y, std::uint64_t z) -> const Rgb& {
    return e[(i[0] + x) + n * ((i[1] + y) + n * (i[2] + z))];
  };
  // The order of the three fractions picks one of six tetrahedra, all sharing the diagonal from
  // c000 to c111. The path steps first along the axis with the largest fraction, then the middle
  // one, then the smallest; the weights are the differences between neighbours in that order and
  // sum to 1.
  const float fr = f[0], fg = f[1], fb = f[2];
  // Weights of c000, the two middle corners and c111 of the tetrahedron holding the point.
  float w0, w1, w2, w3;
  // For fr = 0.7, fg = 0.2, fb = 0.5 the weights are 0.3, 0.2, 0.3 and 0.2, with c1 at (1, 0, 0)
  // and c2 at (1, 0, 1).
  const Rgb *c1, *c2;
  if (fr > fg) {
    if (fg > fb) {
      w0 = 1 - fr, w1 = fr - fg, w2 = fg - fb, w3 = fb, c1 = &at(1, 0, 0), c2 = &at(1, 1, 0);
    } else if (fb >= fr) {
      w0 = 1 - fb, w1 = fb - fr, w2 = fr - fg, w3 = fg, c1 = &at(0, 0, 1), c2 = &at(1, 0, 1);
    } else {
      w0 = 1 - fr, w1 = fr - fb, w2 = fb - fg, w3 = fg, c1 = &at(1, 0, 0), c2 = &at(1, 0, 1);
    }
  } else if (fb > fg) {
    w0 = 1 - fb, w1 = fb - fg, w2 = fg - fr, w3 = fr, c1 = &at(0, 0, 1), c2 = &at(0, 1, 1);
  } else if (fb > fr) {
    w0 = 1 - fg, w1 = fg - fb, w2 = fb - fr, w3 = fr, c1 = &at(0, 1, 0), c2 = &at(0, 1, 1);
  } else {
    // Equal fractions end up here with w1 = w2 = 0, so they blend c000 and c111 alone. A NaN
    // fraction enters at least one weight in whichever branch is taken, so it makes all three
    // output channels NaN.
    w0 = 1 - fg, w1 = fg - fr, w2 = fr - fb, w3 = fb, c1 = &at(0, 1, 0), c2 = &at(1, 1, 0);
  }
  const Rgb& c000 = at(0, 0, 0);
  const Rgb& c111 = at(1, 1, 1);
  Rgb out{};
  for (std::size_t k = 0; k < 3; ++k)
    out[k] = w0 * c000[k] + w1 * (*c1)[k] + w2 * (*c2)[k] + w3 * c111[k];
  return out;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Registry

namespace {

// cubes and bytes change together and are read under lock. Ids in the list are unique because
// registry_insert searches before it adds.
struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<const Cube>> cubes;
  std::size_t bytes = 0;
};

// A function-local static is built on first use, and the language makes that construction
// thread-safe.
Registry& registry() {
  static Registry r;
  return r;
}

// Counts the entries alone; the title and the record itself are left out of registry_bytes.
std::size_t entry_bytes(const Cube& c) {
  return c.entries.size() * sizeof(Rgb);
}

}  // namespace

// Inserting a table that is already present changes nothing: the first one stays, with its own
// title, and the new one is dropped. The caller gets the id either way.
std::uint64_t registry_insert(Cube c) {
  Registry& r = registry();
  // Id and byte count are taken before c is moved into the list.
  const std::uint64_t id = c.id;
  const std::size_t bytes = entry_bytes(c);
  std::lock_guard guard(r.lock);
  for (const auto& have : r.cubes)
    if (have->id == id) return id;
  r.cubes.push_back(std::make_shared<const Cube>(std::move(c)));
  r.bytes += bytes;
  return id;
}

// The returned pointer shares ownership, so the cube stays valid after the lock is released. An
// unknown id gives null, as does 0, which stands for no table.
std::shared_ptr<const Cube> registry_get(std::uint64_t id) {
  if (id == 0) return nullptr;
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  for (const auto& have : r.cubes)
    if (have->id == id) return have;
  return nullptr;
}

std::size_t registry_bytes() {
  Registry& r = registry();
  std::lock_guard guard(r.lock);
  return r.bytes;
}

// ---------------------------------------------------------------------------------------------
// [SECTION] Rebuilding from stored bytes

bool domain_reached(const Rgb& domain_min, const Rgb& domain_max) {
  // A NaN bound compares false here and so is not reported; rebuild therefore tests the bounds for
  // finiteness as well.
  for (std::size_t k = 0; k < 3; ++k)
    if (domain_min[k] >= domain_max[k]) return true;
  return false;
}

// Reads the little-endian float at the start of each stride and skips the rest of it. A tail
// shorter than a stride is ignored: 10 bytes at stride 4 give the values at 0 and 4.
std::vector<float> collect_values(std::span<const std::byte> bytes, std::size_t stride) {
  std::vector<float> out;
  // Also rules out a zero stride, which would divide by zero below and never advance the loop.
  if (stride < 4) return out;
  out.reserve(bytes.size() / stride);
  // at never passes the size, so the unsigned subtraction cannot wrap, whereas at + stride could
  // for a huge stride.
  for (std::size_t at = 0; bytes.size() - at >= stride; at += stride) {
    std::uint32_t bits = 0;
    for (std::size_t b = 0; b < 4; ++b)
      bits |= static_cast<std::uint32_t>(std::to_integer<std::uint8_t>(bytes[at + b])) << (8 * b);
    out.push_back(std::bit_cast<float>(bits));
  }
  return out;
}

// Same scheme as collect_values, counted in floats: the first three of each stride form an entry,
// and an incomplete tail is dropped.
std::vector<Rgb> collect_triplets(std::span<const float> values, std::size_t stride) {
  std::vector<Rgb> out;
  if (stride < 3) return out;
  out.reserve(values.size() / stride);
  for (std::size_t at = 0; values.size() - at >= stride; at += stride)
    out.push_back({values[at], values[at + 1], values[at + 2]});
  return out;
}

std::string_view to_string(RebuildError e) {
  switch (e) {
    case RebuildError::BadSize:
      return "BadSize";
    case RebuildError::BadLength:
      return "BadLength";
    case RebuildError::BadDomain:
      return "BadDomain";
    case RebuildError::NotFinite:
      return "NotFinite";
  }
  // Reached for a value outside the enumerators, so that the function always returns a string.
  return "BadSize";
}

namespace {

// Entries a table of that size and kind holds, or nothing when the size is out of range.
std::optional<std::uint64_t> entry_count(std::uint64_t size, bool is_3d) {
  if (size < 2) return std::nullopt;
  // The limit is tested before the size is cubed, so the product cannot overflow.
  if (is_3d) return size <= MAX_SIZE_3D ? std::optional(size * size * size) : std::nullopt;
  return size <= MAX_SIZE_1D ? std::optional(size) : std::nullopt;
}

bool finite(const Rgb& c) {
  return std::isfinite(c[0]) && std::isfinite(c[1]) && std::isfinite(c[2]);
}

// The first channel whose minimum is not strictly below its maximum (NaN bounds included).
std::optional<std::size_t> bad_domain_channel(const Rgb& lo, const Rgb& hi) {
  for (std::size_t k = 0; k < 3; ++k)
    if (!(lo[k] < hi[k])) return k;
  return std::nullopt;
}

}  // namespace

// Checks run from cheap to costly: size and length are settled before any value is decoded or
// memory taken for them. The first failing check decides the error.
std::expected<Cube, RebuildError> rebuild(std::string title, std::uint64_t size, bool is_3d,
                                          const Rgb& domain_min, const Rgb& domain_max,
                                          std::span<const std::byte> data) {
  const auto count = entry_count(size, is_3d);
  if (!count) return std::unexpected(RebuildError::BadSize);
  // An entry is three 4-byte floats, 12 bytes. A 3-D table of size 2 needs exactly 8 * 12 = 96
  // bytes; 97 passes the division but fails the remainder.
  if (data.size() / 12 != *count || data.size() % 12 != 0)
    return std::unexpected(RebuildError::BadLength);
  if (domain_reached(domain_min, domain_max) || !finite(domain_min) || !finite(domain_max))
    return std::unexpected(RebuildError::BadDomain);
  const std::vector<float> values = collect_values(data, 4);
  if (!std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); }))
    return std::unexpected(RebuildError::NotFinite);
  return from_parts(std::move(title), size, is_3d, domain_min, domain_max,
                    collect_triplets(values, 3));
}

// ---------------------------------------------------------------------------------------------
// [SECTION] .cube text

namespace {

constexpr char32_t REPLACEMENT = 0xFFFD;

// Decodes one UTF-8 sequence at s[at]; invalid or truncated sequences give U+FFFD and consume
// the longest valid prefix (at least one byte), as lossy decoders do.
char32_t decode_at(std::string_view s, std::size_t& at) {
  // Needs at < s.size(). Every path below advances at by one or more, which is what lets the
  // callers' loops end.
  const auto b0 = static_cast<unsigned char>(s[at]);
  if (b0 < 0x80) {
    ++at;
    return b0;
  }
  std::size_t len;
  char32_t cp;
  // Narrowing the second byte refuses overlong forms, surrogates and values above U+10FFFF, so no
  // further range check on cp is needed.
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF)
    len = 2, cp = b0 & 0x1F;
  else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++at;
    return REPLACEMENT;
  }
  std::size_t k = 1;
  // E2 82 AC gives 0x2, then 0x82, then 0x20AC. If the third byte is the letter A instead, the
  // loop stops at k = 2 and A is left to be decoded on its own.
  for (; k < len && at + k < s.size(); ++k) {
    const auto b = static_cast<unsigned char>(s[at + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
    cp = (cp << 6) | (b & 0x3F);
  }
  at += k;
  return k == len ? cp : REPLACEMENT;
}

bool valid_utf8(std::string_view s) {
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t start = at;
    // A genuine U+FFFD in the text decodes to the same value as an error, so its three bytes are
    // compared to tell them apart.
    if (decode_at(s, at) == REPLACEMENT &&
        !(at - start == 3 && s.substr(start, 3) == "\xEF\xBF\xBD"))
      return false;
  }
  return true;
}

// Text that is already valid comes out byte for byte the same. Bad input can grow, as one invalid
// byte becomes three.
std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t at = 0; at < s.size();) {
    const std::size_t start = at;
    const char32_t cp = decode_at(s, at);
    if (cp == REPLACEMENT)
      out += "\xEF\xBF\xBD";
    else
      out.append(s.substr(start, at - start));
  }
  return out;
}

// Unicode White_Space.
bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The following helpers expect valid UTF-8.

// Length of the white-space character starting at s[at], or 0.
std::size_t space_len_at(std::string_view s, std::size_t at) {
  // Needs at < s.size(), with at on the first byte of a character.
  const auto b = static_cast<unsigned char>(s[at]);
  if (b < 0x80) return is_space(b) ? 1 : 0;  // the common case, without decoding
  std::size_t next = at;
  return is_space(decode_at(s, next)) ? next - at : 0;
}

// Start of the code point that ends just before `end`.
std::size_t char_start_before(std::string_view s, std::size_t end) {
  // Steps back over continuation bytes (10xxxxxx) to the lead byte. end must be above 0.
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) --at;
  return at;
}

// The result is a view into s and lives no longer than its storage. Text of nothing but white
// space gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e) {
    const std::size_t n = space_len_at(s, b);
    if (!n) break;
    b += n;
  }
  while (e > b) {
    const std::size_t start = char_start_before(s, e);
    if (!space_len_at(s, start)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

// Calls fn(token) for every run of non-white-space characters.
template <class Fn>
void for_each_token(std::string_view s, Fn&& fn) {
  std::size_t at = 0;
  while (at < s.size()) {
    while (at < s.size()) {
      const std::size_t n = space_len_at(s, at);
      if (!n) break;
      at += n;
    }
    const std::size_t start = at;
    // Non-ASCII characters are stepped over whole, because space_len_at must not be asked about
    // the middle of one.
    while (at < s.size() && !space_len_at(s, at)) {
      if (static_cast<unsigned char>(s[at]) < 0x80)
        ++at;
      else
        decode_at(s, at);
    }
    // Trailing white space leaves at == start, and no empty token is reported.
    if (at > start) fn(s.substr(start, at - start));
  }
}

// Order of magnitude of a decimal literal (sign, digits, point, exponent) that from_chars found
// out of range: negative means it underflowed.
long long magnitude_of(std::string_view s) {
  // Finds the power of ten of the first non-zero digit. 123e40 has three integer digits, giving 40
  // + 3 - 1 = 42; 0.00012e-45 has three zeros after the point, giving -45 - 3 - 1 = -49.
  std::size_t at = (!s.empty() && (s[0] == '-' || s[0] == '+')) ? 1 : 0;
  long long int_digits = 0, lead_zeros = 0;
  bool nonzero_seen = false;
  for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
    nonzero_seen = nonzero_seen || s[at] != '0';
    if (nonzero_seen) ++int_digits;
  }
  if (at < s.size() && s[at] == '.') {
    for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at) {
      if (nonzero_seen) continue;
      if (s[at] != '0')
        nonzero_seen = true;
      else
        ++lead_zeros;
    }
  }
  // The exponent is capped while it is read, so a long run of digits cannot overflow it.
  long long exp = 0;
  if (at < s.size() && (s[at] == 'e' || s[at] == 'E')) {
    ++at;
    bool neg = false;
    if (at < s.size() && (s[at] == '-' || s[at] == '+')) neg = s[at++] == '-';
    for (; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at)
      exp = std::min(exp * 10 + (s[at] - '0'), 1'000'000'000ll);
    if (neg) exp = -exp;
  }
  return int_digits > 0 ? exp + int_digits - 1 : exp - lead_zeros - 1;
}

// A decimal float (optional sign, digits with an optional point, optional exponent, or the
// words for infinity and not-a-number), rounded to single precision. Overflow gives infinity
// and underflow zero, as for any other decimal reader.
std::optional<float> parse_f32(std::string_view s) {
  // from_chars takes no leading plus, so it is removed here. A second sign is refused, or "+-1"
  // would read as -1.
  if (!s.empty() && s[0] == '+') {
    s.remove_prefix(1);
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  // from_chars also takes "nan(chars)"; it reads as NaN, which every caller drops anyway.
  float v = 0.0f;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole token must be used up, so "1.5x" is not a number.
  if (end != s.data() + s.size()) return std::nullopt;
  // from_chars reports overflow and underflow with the same code and leaves v alone, so the size
  // of the literal decides: 1e-50 becomes 0 and -1e50 becomes minus infinity.
  if (ec == std::errc::result_out_of_range) {
    const float sign = s[0] == '-' ? -1.0f : 1.0f;
    return magnitude_of(s) < 0 ? sign * 0.0f : sign * std::numeric_limits<float>::infinity();
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

// Unsigned decimal digits with an optional leading "+", without overflow.
std::optional<std::uint64_t> parse_size(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Refuses a minus sign or a second plus before from_chars sees it. A number too large for 64
  // bits fails below rather than wrapping.
  if (s.empty() || s[0] < '0' || s[0] > '9') return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The largest entry count any table can have: more data lines can never be valid, so the
// reader keeps counting them but stores no more.
constexpr std::uint64_t MAX_ENTRIES = MAX_SIZE_3D * MAX_SIZE_3D * MAX_SIZE_3D;

CubeError error(CubeErrorKind kind, std::size_t line, std::string detail) {
  return CubeError{kind, line, std::move(detail)};
}

// Indexed by the channel that bad_domain_channel returns.
constexpr const char* CHANNEL_NAMES[] = {"red", "green", "blue"};

}  // namespace

namespace {

// Counts the tokens of valid UTF-8 text that are finite decimal floats, keeping the first
// out.size() of them; other tokens are passed over.
std::size_t finite_numbers(std::string_view s, std::span<float> out) {
  // Counting goes on past the end of out, so callers can tell too many numbers from the right
  // amount: "1 2 3 4" gives 4 with room for 3. A word, a NaN or an overflowing literal is not
  // counted.
  std::size_t count = 0;
  for_each_token(s, [&](std::string_view tok) {
    const auto v = parse_f32(tok);
    if (!v || !std::isfinite(*v)) return;
    if (count < out.size()) out[count] = *v;
    ++count;
  });
  return count;
}

// parse_triplet on text already known to be valid UTF-8.
std::optional<Rgb> triplet_of_valid(std::string_view s) {
  Rgb out{};
  // Words between or after the numbers do no harm: "0.1 0.2 0.3 end" is a triplet.
  if (finite_numbers(s, out) != 3) return std::nullopt;
  return out;
}

}  // namespace

std::optional<Rgb> parse_triplet(std::string_view text) {
  if (valid_utf8(text)) return triplet_of_valid(text);
  // The repaired string is a temporary, which is fine because the result holds floats and no views
  // into it.
  return triplet_of_valid(to_valid_utf8(text));
}

std::string_view to_string(CubeErrorKind kind) {
  return kind == CubeErrorKind::NoSize ? "NoSize" : "BadData";
}

std::string describe(const CubeError& e) {
  if (e.line == 0) return fmt::format("{}: {}", to_string(e.kind), e.detail);
  return fmt::format("{} at line {}: {}", to_string(e.kind), e.line, e.detail);
}

// Keywords and data lines may come in any order, and a repeated keyword overrides the earlier one,
// because size, count and domain are checked against each other after the last line.
std::expected<Cube, CubeError> parse_cube(std::string_view raw) {
  // Valid text is read in place without a copy. Repaired text is never empty, so an empty owned
  // means raw can be used; owned has to outlive the views taken from it below.
  const std::string owned = valid_utf8(raw) ? std::string() : to_valid_utf8(raw);
  const std::string_view text = owned.empty() ? raw : std::string_view(owned);

  std::string title;
  std::uint64_t size = 0;
  bool three_d = true;
  Rgb lo{0.0f, 0.0f, 0.0f}, hi{1.0f, 1.0f, 1.0f};
  std::vector<Rgb> entries;
  std::uint64_t data_lines = 0;

  std::size_t line_no = 0;
  // Without a final newline, start is set one past the end to finish the loop. With one, an empty
  // last line is visited and skipped. Trimming also removes the carriage return of CRLF files.
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t nl = text.find('\n', start);
    const std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    const std::string_view line = trim(text.substr(start, end - start));
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    ++line_no;
    if (line.empty() || line[0] == '#') continue;

    std::size_t kw_end = 0;
    while (kw_end < line.size() && !space_len_at(line, kw_end)) decode_at(line, kw_end);
    const std::string_view keyword = line.substr(0, kw_end);
    const std::string_view rest = kw_end < line.size()
                                      ? line.substr(kw_end + space_len_at(line, kw_end))
                                      : std::string_view();

    if (keyword == "TITLE") {
      std::string_view t = trim(rest);
      while (!t.empty() && t.front() == '"') t.remove_prefix(1);
      while (!t.empty() && t.back() == '"') t.remove_suffix(1);
      // Copies the characters, since the cube outlives the text.
      title.assign(t);
    } else if (keyword == "LUT_3D_SIZE" || keyword == "LUT_1D_SIZE") {
      const auto v = parse_size(trim(rest));
      if (!v)
        return std::unexpected(
            error(CubeErrorKind::NoSize, line_no,
                  fmt::format("{} is not followed by an unsigned integer", keyword)));
      // The range is not judged here, only after the loop, where the kind of table is final.
      size = *v;
      three_d = keyword == "LUT_3D_SIZE";
    } else if (keyword == "DOMAIN_MIN" || keyword == "DOMAIN_MAX") {
      const auto v = triplet_of_valid(rest);
      if (!v)
        return std::unexpected(
            error(CubeErrorKind::BadData, line_no,
                  fmt::format("{} does not hold three finite numbers", keyword)));
      (keyword == "DOMAIN_MIN" ? lo : hi) = *v;
    } else if (keyword == "LUT_1D_INPUT_RANGE" || keyword == "LUT_3D_INPUT_RANGE") {
      std::array<float, 2> ab{};
      // One range is spread over all three channels. A line without exactly two finite numbers
      // leaves the domain as it was, while a malformed DOMAIN_MIN or DOMAIN_MAX line is an error.
      if (finite_numbers(rest, ab) == 2) lo = {ab[0], ab[0], ab[0]}, hi = {ab[1], ab[1], ab[1]};
    } else if ((line[0] >= '0' && line[0] <= '9') || line[0] == '-' || line[0] == '.') {
      const auto v = triplet_of_valid(line);
      if (!v)
        return std::unexpected(error(CubeErrorKind::BadData, line_no,
                                     "data line does not hold exactly three finite numbers"));
      // Storing stops at the cap to bound memory, while the count goes on so that the error
      // message can give the real number of lines.
      if (data_lines < MAX_ENTRIES) entries.push_back(*v);
      ++data_lines;
    }
    // Anything else (keywords of other dialects, lines starting with a letter or "+") is
    // passed over.
  }

  const auto expected = entry_count(size, three_d);
  if (!expected) {
    if (size == 0)
      return std::unexpected(
          error(CubeErrorKind::NoSize, 0, "no valid LUT_3D_SIZE or LUT_1D_SIZE line"));
    return std::unexpected(error(CubeErrorKind::NoSize, 0,
                                 fmt::format("size {} is out of range ({})", size,
                                             three_d ? "3-D tables have 2 to 129 points per axis"
                                                     : "1-D tables have 2 to 65536 entries")));
  }
  // Once this passes, entries holds one colour per data line, since no valid count exceeds the
  // storage cap.
  if (data_lines != *expected)
    return std::unexpected(error(
        CubeErrorKind::BadData, 0,
        fmt::format("the table needs {} data lines but the file has {}", *expected, data_lines)));
  if (!finite(lo) || !finite(hi))
    return std::unexpected(error(CubeErrorKind::BadData, 0, "a domain bound is not finite"));
  if (const auto k = bad_domain_channel(lo, hi))
    return std::unexpected(
        error(CubeErrorKind::BadData, 0,
              fmt::format("the domain minimum of {} ({}) is not below its maximum ({})",
                          CHANNEL_NAMES[*k], lo[*k], hi[*k])));
  return from_parts(std::move(title), size, three_d, lo, hi, std::move(entries));
}

// Writes a 3-D table over the domain 0..1. To read back, n must be a valid 3-D size and entries
// must hold n * n * n finite colours, red varying fastest. Values are rounded to six decimals, so
// the table read back can have a different id.
std::string format_cube(std::string_view title, std::uint64_t n, std::span<const Rgb> entries) {
  std::string clean(title);
  // A quote would end the title early and a line break would split it into a line that the
  // reader rejects: the written file must read back.
  for (char& ch : clean) {
    if (ch == '"')
      ch = '\'';
    else if (ch == '\n' || ch == '\r')
      ch = ' ';
  }
  fmt::memory_buffer out;
  // Three values such as 0.123456 with two spaces and a newline take 27 characters. This is a
  // starting size; the buffer grows for longer lines.
  out.reserve(64 + entries.size() * 28);
  fmt::format_to(fmt::appender(out), "TITLE \"{}\"\nLUT_3D_SIZE {}\n", clean, n);
  fmt::format_to(fmt::appender(out), "DOMAIN_MIN 0.0 0.0 0.0\nDOMAIN_MAX 1.0 1.0 1.0\n");
  for (const Rgb& e : entries)
    fmt::format_to(fmt::appender(out), "{:.6f} {:.6f} {:.6f}\n", e[0], e[1], e[2]);
  return fmt::to_string(out);
}

std::expected<Cube, ReadError> read_file(const std::filesystem::path& path) {
  std::error_code ec;
  // The size is checked before the buffer is allocated, so an oversized file costs no memory.
  const std::uintmax_t bytes = std::filesystem::file_size(path, ec);
  if (ec) return std::unexpected(ReadError{ec.message(), {}});
  if (bytes > MAX_FILE_BYTES)
    return std::unexpected(
        ReadError{"file too large", fmt::format("{} bytes; at most {}", bytes, MAX_FILE_BYTES)});
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(ReadError{std::generic_category().message(errno), {}});
  std::string text(static_cast<std::size_t>(bytes), '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // Keeps what was really read, in case the file became shorter after its size was taken. Such a
  // short read does not set bad(), which reports real I/O errors.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return std::unexpected(ReadError{std::generic_category().message(errno), {}});

  auto parsed = parse_cube(text);
  if (!parsed)
    return std::unexpected(
        ReadError{std::string(to_string(parsed.error().kind)), describe(parsed.error())});
  // An untitled table is named after its file, so looks/warm.cube becomes "warm". Setting the
  // title this late is allowed because the id does not depend on it.
  if (parsed->title.empty()) {
    const std::string name = path.filename().string();
    if (name != "." && name != "..") parsed->title = to_valid_utf8(path.stem().string());
  }
  // Moves the cube out, so the entries are not copied into the result, whose error type differs
  // from that of parsed.
  return std::move(*parsed);
}

}  // namespace cube
