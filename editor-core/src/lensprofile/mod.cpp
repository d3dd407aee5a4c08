/*
 * Turns the compressed lens data built into the program into an in-memory database and a sorted
 * list of its lenses. The bytes from embedded_data go through inflate_text and parse once, when
 * database() is first called, and lens_index() then sorts the labels of that same database. Bad
 * data does not raise an error of its own: it leads to empty text, skipped records or zero
 * numbers. The helpers in detail read text as UTF-8, so white space outside ASCII is recognised
 * too. Index entries hold positions in the lens list and mean something only with the database
 * they were made from.
 */
#include "lensprofile/mod.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <charconv>
#include <cstring>
#include <mutex>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "lensprofile/detail.hpp"

namespace lensprofile {

// [SECTION] text helpers shared by the module

namespace detail {

namespace {

// One code point at `i`, or U+FFFD for a broken sequence (which is never white space).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  // Needs i < s.size(). len is set to at least 1 on every path, so callers that add it to their
  // position keep moving even through broken text.
  const auto b = static_cast<unsigned char>(s[i]);
  auto cont = [&](std::size_t k) {
    return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
  };
  auto at = [&](std::size_t k) { return static_cast<char32_t>(s[i + k] & 0x3F); };
  if (b < 0x80) {
    len = 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0 && cont(1)) {
    len = 2;
    return (static_cast<char32_t>(b & 0x1F) << 6) | at(1);
  }
  // The bytes E2 80 89 give 0x2000 | 0 | 9 = 0x2009, a thin space that is_space accepts.
  if ((b & 0xF0) == 0xE0 && cont(1) && cont(2)) {
    len = 3;
    return (static_cast<char32_t>(b & 0x0F) << 12) | (at(1) << 6) | at(2);
  }
  if ((b & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
    len = 4;
    return (static_cast<char32_t>(b & 0x07) << 18) | (at(1) << 12) | (at(2) << 6) | at(3);
  }
  // Stepping over just one byte lets decoding pick up again at the next valid lead byte.
  len = 1;
  return 0xFFFD;
}

}  // namespace

bool is_space(char32_t c) {
  // The Unicode White_Space property.
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The words are views into s, so the text must outlive them. Runs of white space give no empty
// words, unlike split_fields, which keeps empty fields.
std::vector<std::string_view> split_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    std::size_t len = 1;
    const char32_t c = decode_at(s, i, len);
    if (is_space(c)) {
      if (in_word) out.push_back(s.substr(start, i - start));
      in_word = false;
    } else if (!in_word) {
      in_word = true;
      start = i;
    }
    i += len;
  }
  if (in_word) out.push_back(s.substr(start));
  return out;
}

// Scans forward because a code point can span several bytes: begin is fixed at the first character
// that is not white space, and end moves past each later one. For " a b " begin is 1 and end is 4,
// which gives "a b"; white space alone gives an empty view.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0, end = 0;
  bool any = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    const char32_t c = decode_at(s, i, len);
    if (!is_space(c)) {
      if (!any) begin = i;
      any = true;
      end = i + len;
    }
    i += len;
  }
  return any ? s.substr(begin, end - begin) : std::string_view{};
}

// Returns 0 unless the whole trimmed field is one number: "1,5" stops at the comma and "12mm" at
// the first m, so both give 0, as does a value outside the range of double. The leading plus is
// removed by hand because from_chars does not accept one.
double number(std::string_view field) {
  std::string_view s = trim(field);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  // Ordinary decimal notation only: from_chars would also take "inf" and "nan".
  const std::string_view digits = (!s.empty() && s.front() == '-') ? s.substr(1) : s;
  if (digits.empty() ||
      !(std::isdigit(static_cast<unsigned char>(digits.front())) || digits.front() == '.'))
    return 0.0;
  double v = 0.0;
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || ptr != s.data() + s.size()) return 0.0;
  return v;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    char32_t c = 0;
    if (b < 0x80) {
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      n = 1;
      c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      n = 2;
      c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      n = 3;
      c = b & 0x07;
    } else {
      return false;
    }
    // The last continuation byte sits at i + n, so a sequence cut off by the end of the text is
    // rejected before it is read.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto cb = static_cast<unsigned char>(s[i + k]);
      if ((cb & 0xC0) != 0x80) return false;
      c = (c << 6) | (cb & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    static constexpr char32_t MIN[] = {0, 0x80, 0x800, 0x10000};
    // MIN is indexed by the number of continuation bytes. C0 80 has one and decodes to 0, which is
    // below 0x80, so it is refused.
    if (c < MIN[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// A key that orders floats as the IEEE total order does.
std::int32_t total_order_key(float f) {
  // Flipping the lower 31 bits of a negative float reverses the order of magnitudes, so -2 sorts
  // below -1, and -0.0 becomes -1, just under +0.0 at 0. Unlike <, this also gives NaN a fixed
  // place, so sorting by the key keeps a consistent order.
  const auto bits = std::bit_cast<std::int32_t>(f);
  return bits < 0 ? static_cast<std::int32_t>(bits ^ 0x7FFFFFFF) : bits;
}

}  // namespace detail

std::string lower(std::string_view text) {
  // ASCII text lower-cases the same in every locale; only other text goes through ICU.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

// [SECTION] inflating and parsing

std::string inflate_text(std::span<const unsigned char> gz) {
  std::string out;
  z_stream zs{};
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return out;
  constexpr std::size_t IN_CHUNK = 32 * 1024;
  std::array<unsigned char, 64 * 1024> buf{};
  std::size_t offset = 0;
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // New input is fed only when the last chunk is used up, so output larger than buf drains over
    // several passes.
    if (zs.avail_in == 0) {
      if (offset >= gz.size()) break;  // truncated: keep what came out
      const std::size_t n = std::min(IN_CHUNK, gz.size() - offset);
      // next_in is not const in zlib's default interface; inflate only reads through it.
      zs.next_in = const_cast<unsigned char*>(gz.data() + offset);
      zs.avail_in = static_cast<uInt>(n);
      offset += n;
    }
    zs.next_out = buf.data();
    zs.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - zs.avail_out);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
  }
  inflateEnd(&zs);
  // The check covers the whole text, so a stream cut inside a multi-byte character yields nothing
  // at all.
  if (!detail::valid_utf8(out)) out.clear();
  return out;
}

namespace {

// Gives at least one field, so f[0] exists even for an empty line, where it is empty and
// parse_line drops the line. "a||b" gives three fields, the middle one empty, which keeps later
// fields at their positions.
std::vector<std::string_view> split_fields(std::string_view line) {
  std::vector<std::string_view> f;
  std::size_t start = 0;
  while (true) {
    const std::size_t bar = line.find('|', start);
    if (bar == std::string_view::npos) {
      f.push_back(line.substr(start));
      return f;
    }
    f.push_back(line.substr(start, bar - start));
    start = bar + 1;
  }
}

void parse_line(LensDatabase& db, std::string_view line, std::vector<double>& nums) {
  const auto f = split_fields(line);
  if (f[0].size() != 1) return;
  auto num = [&](std::size_t i) { return detail::number(f[i]); };
  auto f32 = [&](std::size_t i) { return static_cast<float>(num(i)); };
  // D, T and V records belong to the latest lens stored before them and are dropped when there is
  // none. The pointer is taken afresh for each line because push_back on lenses may move the
  // entries.
  LensEntry* last = db.lenses.empty() ? nullptr : &db.lenses.back();
  switch (f[0][0]) {
    case 'S':
      if (f.size() == 2) db.source = std::string(f[1]);
      return;
    case 'C':
      if (f.size() != 6) return;
      db.cameras.push_back(CameraEntry{std::string(f[1]), std::string(f[2]), std::string(f[3]),
                                       std::string(f[4]), f32(5)});
      return;
    case 'L': {
      if (f.size() != 7) return;
      LensEntry l;
      l.maker = std::string(f[1]);
      l.model = std::string(f[2]);
      std::size_t start = 0;
      // "A;B" gives two mounts; an empty field still gives one mount with an empty name.
      while (true) {
        const std::size_t semi = f[3].find(';', start);
        l.mounts.emplace_back(
            f[3].substr(start, semi == std::string_view::npos ? semi : semi - start));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
      }
      l.crop = f32(4);
      l.aspect = f32(5);
      l.fisheye = f[6].find("fisheye") != std::string_view::npos;
      db.lenses.push_back(std::move(l));
      return;
    }
    case 'D': {
      // Four fields guarantee nums[0], which is all poly3 needs; the longer models check their own
      // count.
      if (f.size() < 4 || !last) return;
      nums.clear();
      for (std::size_t i = 3; i < f.size(); ++i) nums.push_back(num(i));
      const std::string_view name = f[2];
      if (name == "poly3")
        last->dist.push_back({f32(1), Poly3{nums[0]}});
      else if (name == "poly5" && nums.size() >= 2)
        last->dist.push_back({f32(1), Poly5{nums[0], nums[1]}});
      else if (name == "ptlens" && nums.size() >= 3)
        last->dist.push_back({f32(1), PtLens{nums[0], nums[1], nums[2]}});
      return;
    }
    case 'T': {
      if (f.size() < 5 || !last) return;
      const std::string_view name = f[2];
      if (name == "poly3" && f.size() == 9)
        last->tca.push_back({f32(1), TcaPoly3{num(3), num(4), num(5), num(6), num(7), num(8)}});
      else if (name == "linear")
        last->tca.push_back({f32(1), TcaLinear{num(3), num(4)}});
      return;
    }
    case 'V':
      if (f.size() != 7 || !last) return;
      last->vig.push_back(VigPoint{f32(1), f32(2), f32(3), num(4), num(5), num(6)});
      return;
    default:
      return;
  }
}

template <class P>
void sort_by_focal(std::vector<P>& v) {
  std::stable_sort(v.begin(), v.end(), [](const P& a, const P& b) {
    return detail::total_order_key(a.focal) < detail::total_order_key(b.focal);
  });
}

}  // namespace

LensDatabase parse(std::string_view text) {
  LensDatabase db;
  // Scratch space for D records, passed to each parse_line call so that its storage is reused.
  std::vector<double> nums;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    const bool last_line = nl == std::string_view::npos;
    if (last_line) nl = text.size();
    std::string_view line = text.substr(start, nl - start);
    if (!last_line && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    parse_line(db, line, nums);
    start = nl + 1;
  }
  // Interpolation by focal length needs these two in ascending order. vig stays as read because
  // vignetting_at picks out and sorts its own points.
  for (LensEntry& l : db.lenses) {
    sort_by_focal(l.dist);
    sort_by_focal(l.tca);
  }
  return db;
}

const LensDatabase& database() {
  // A local static is initialised once even when several threads make the first call, so the
  // callers share one object and references to it stay valid.
  static const LensDatabase db = parse(inflate_text(embedded_data()));
  return db;
}

// [SECTION] lens ids and the lens index

std::uint64_t lens_id(const LensEntry& lens) {
  // The id depends on the text and not on the lens's position, so reordering the data keeps it,
  // while changing the format, the spelling of a name or the three decimals of crop (1.5 is hashed
  // as "1.500") changes it.
  const std::string key = fmt::format("{}|{}|{:.3f}", lens.maker, lens.model, lens.crop);
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ull;
  }
  return h == 0 ? 1 : h;
}

std::string lens_label(const LensEntry& lens) {
  // Maker "Foo Optics" with model "FOO 50mm" gives "FOO 50mm", but with model "50mm" it gives "Foo
  // Optics 50mm". A blank maker has an empty first word, which starts any text, so the model
  // stands alone.
  const auto words = detail::split_space(lens.maker);
  const std::string first = words.empty() ? std::string{} : lower(words.front());
  if (lower(lens.model).starts_with(first)) return lens.model;
  return fmt::format("{} {}", lens.maker, lens.model);
}

namespace {

struct Keyed {
  IndexEntry entry;
  std::string key;
};

// Shared by make_lens_index and lens_before so that both follow one order. la and lb must be valid
// positions in db.lenses.
bool keyed_before(const LensDatabase& db, const std::string& ka, std::size_t la,
                  const std::string& kb, std::size_t lb) {
  if (ka != kb) return ka < kb;  // std::string compares bytes as unsigned, a prefix first
  return detail::total_order_key(db.lenses[la].crop) < detail::total_order_key(db.lenses[lb].crop);
}

}  // namespace

bool lens_before(const LensDatabase& db, const IndexEntry& a, const IndexEntry& b) {
  return keyed_before(db, lower(a.label), a.lens, lower(b.label), b.lens);
}

std::vector<IndexEntry> make_lens_index(const LensDatabase& db) {
  std::vector<Keyed> keyed;
  keyed.reserve(db.lenses.size());
  for (std::size_t i = 0; i < db.lenses.size(); ++i) {
    std::string label = lens_label(db.lenses[i]);
    // Taken before label is moved into the entry below. Keeping the key spares the sort from
    // lower-casing both labels at each comparison.
    std::string key = lower(label);
    keyed.push_back({IndexEntry{std::move(label), i}, std::move(key)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    return keyed_before(db, a.key, a.entry.lens, b.key, b.entry.lens);
  });
  std::vector<IndexEntry> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.entry));
  return out;
}

const std::vector<IndexEntry>& lens_index() {
  static const std::vector<IndexEntry> index = make_lens_index(database());
  return index;
}

}  // namespace lensprofile
