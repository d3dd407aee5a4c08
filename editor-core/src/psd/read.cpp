#include "psd/read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "adjust/text.hpp"
#include "document/convert.hpp"
#include "filters.hpp"
#include "icc.hpp"
#include "job.hpp"
#include "psd/channels.hpp"
#include "psd/private.hpp"
#include "psd/vector.hpp"
#include "psd/write.hpp"
#include "raster/map.hpp"
#include "raster/mod.hpp"
#include "raster/rows.hpp"
#include "selection.hpp"

namespace psd {

namespace {

using document::DocumentContent;
using document::Layer;
using io::FileError;
using io::FileErrorKind;

template <class T>
using Result = std::expected<T, FileError>;

// The slots of PsdWarnings::counts, in the order of the warning keys.
enum Warn : std::size_t {
  W_ADJUSTMENTS = 0,
  W_EFFECTS,
  W_VECTOR,
  W_VECTOR_OFF,
  W_PATHS,
  W_OUTSIDE,
  W_ARTBOARDS,
  W_TEXT,
  W_SMART,
  W_FILLS,
  W_BLEND_RANGES,
  W_FILL_OPACITY,
  W_MASK_PARAMS,
  W_LAYER_OPTIONS,
  W_RESOURCES,
  W_SPOT,
};

constexpr std::uint64_t MAX_RECORD_CHANNELS =
    MAX_CHANNELS + 1;  // the colour planes, alpha and a mask

}  // namespace

// ---- PsdReader ------------------------------------------------------------------------------

PsdReader::PsdReader(int fd, std::uint64_t length) : fd_(fd), length_(length) {}

PsdReader::PsdReader(PsdReader&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      length_(other.length_),
      pos_(other.pos_),
      buf_(std::move(other.buf_)),
      buf_at_(other.buf_at_) {}

PsdReader::~PsdReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<PsdReader, FileError> open_reader(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO given as a path cannot hang the reader; regular files only.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(io::io_error(io::os_error(errno), false));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(corrupt(std::strerror(err)));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(corrupt("not a regular file"));
  }
  return PsdReader(fd, static_cast<std::uint64_t>(st.st_size));
}

std::expected<void, FileError> PsdReader::require(std::uint64_t n) const {
  if (n > length_ - pos_) return std::unexpected(corrupt(fmt::format("truncated at {}", pos_)));
  return {};
}

// Makes the buffer hold the byte at pos_.
std::expected<void, FileError> PsdReader::fill() {
  if (pos_ >= buf_at_ && pos_ < buf_at_ + buf_.size()) return {};
  buf_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(BUFFER, length_ - pos_)));
  std::size_t got = 0;
  while (got < buf_.size()) {
    const ssize_t n =
        ::pread(fd_, buf_.data() + got, buf_.size() - got, static_cast<off_t>(pos_ + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      buf_.clear();
      return std::unexpected(corrupt(std::strerror(errno)));
    }
    if (n == 0) {  // the file shrank under us
      buf_.clear();
      return std::unexpected(corrupt(fmt::format("truncated at {}", pos_ + got)));
    }
    got += static_cast<std::size_t>(n);
  }
  buf_at_ = pos_;
  return {};
}

std::expected<void, FileError> PsdReader::read_exact(std::span<std::uint8_t> out) {
  if (auto ok = require(out.size()); !ok) return ok;
  const std::uint64_t start = pos_;
  std::size_t done = 0;
  while (done < out.size()) {
    // A long read past the buffer goes straight into the caller's memory.
    const bool buffered = pos_ >= buf_at_ && pos_ < buf_at_ + buf_.size();
    if (!buffered && out.size() - done >= BUFFER) {
      const ssize_t n =
          ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(pos_));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        const std::uint64_t at = pos_;
        pos_ = start;
        if (n < 0) return std::unexpected(corrupt(std::strerror(errno)));
        return std::unexpected(corrupt(fmt::format("truncated at {}", at)));
      }
      done += static_cast<std::size_t>(n);
      pos_ += static_cast<std::uint64_t>(n);
      continue;
    }
    if (auto ok = fill(); !ok) {
      pos_ = start;
      return ok;
    }
    const std::size_t from = static_cast<std::size_t>(pos_ - buf_at_);
    const std::size_t n = std::min(out.size() - done, buf_.size() - from);
    std::memcpy(out.data() + done, buf_.data() + from, n);
    done += n;
    pos_ += n;
  }
  return {};
}

std::expected<void, FileError> PsdReader::skip(std::uint64_t n) {
  if (auto ok = require(n); !ok) return ok;
  pos_ += n;
  return {};
}

std::expected<std::uint8_t, FileError> PsdReader::read_u8() {
  std::uint8_t b[1];
  if (auto ok = read_exact(b); !ok) return std::unexpected(ok.error());
  return b[0];
}
std::expected<std::uint16_t, FileError> PsdReader::read_u16() {
  std::uint8_t b[2];
  if (auto ok = read_exact(b); !ok) return std::unexpected(ok.error());
  return static_cast<std::uint16_t>(b[0] << 8 | b[1]);
}
std::expected<std::uint32_t, FileError> PsdReader::read_u32() {
  std::uint8_t b[4];
  if (auto ok = read_exact(b); !ok) return std::unexpected(ok.error());
  return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}
std::expected<std::uint8_t, FileError> PsdReader::peek_u8() {
  auto b = read_u8();
  if (b) --pos_;
  return b;
}

// ---- Texts ----------------------------------------------------------------------------------

namespace {

void put_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) put_utf8(out, b);
  return out;
}

std::vector<std::uint16_t> utf16_units(std::span<const std::uint8_t> bytes, std::uint64_t count) {
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, bytes.size() / 2));
  std::vector<std::uint16_t> out(n);
  for (std::size_t i = 0; i < n; ++i)
    out[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);
  return out;
}

std::string utf16_to_utf8(std::span<const std::uint16_t> units) {
  std::string out;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 &&
        units[i + 1] < 0xE000) {
      put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u < 0xE000) {
      put_utf8(out, 0xFFFD);
    } else {
      put_utf8(out, u);
    }
  }
  return out;
}

std::string trim_nuls(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

std::expected<void, FileError> ImportBudget::add(std::uint64_t bytes) {
  used = bytes > UINT64_MAX - used ? UINT64_MAX : used + bytes;
  if (used > limit)
    return std::unexpected(
        FileError{fmt::format("needs {} bytes, budget {}", used, limit), FileErrorKind::TooLarge});
  return {};
}

std::uint64_t memory_total() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return std::uint64_t{4} << 30;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size);
}

namespace {

// Writes one row of 16-bit values into lane `lane` of a raster at (x0, y), cut to its size.
template <class T, class Put>
void put_row(raster::Raster<T>& dst, std::int64_t x0, std::int64_t y,
             std::span<const std::uint16_t> row, Put put) {
  if (y < 0 || static_cast<std::uint64_t>(y) >= dst.height()) return;
  const std::int64_t from = std::max<std::int64_t>(0, -x0);
  const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(row.size()),
                                                 static_cast<std::int64_t>(dst.width()) - x0);
  for (std::int64_t i = from; i < to;) {
    const auto x = static_cast<std::uint64_t>(x0 + i);
    const auto yy = static_cast<std::uint64_t>(y);
    auto tile = dst.tile_mut(dst.slot_of(x, yy));
    const std::int64_t run = std::min<std::int64_t>(
        to - i, static_cast<std::int64_t>(raster::TILE - (x & (raster::TILE - 1))));
    for (std::int64_t k = 0; k < run; ++k)
      put(tile[raster::Raster<T>::index_in_tile(x + static_cast<std::uint64_t>(k), yy)],
          row[static_cast<std::size_t>(i + k)]);
    i += run;
  }
}

struct Rect {
  std::int32_t top = 0, left = 0, bottom = 0, right = 0;
  std::uint64_t width() const {
    return right > left ? static_cast<std::uint64_t>(static_cast<std::int64_t>(right) - left) : 0;
  }
  std::uint64_t height() const {
    return bottom > top ? static_cast<std::uint64_t>(static_cast<std::int64_t>(bottom) - top) : 0;
  }
};

Result<Rect> read_rect(PsdReader& r) {
  Rect out;
  for (std::int32_t* v : {&out.top, &out.left, &out.bottom, &out.right}) {
    auto u = r.read_u32();
    if (!u) return std::unexpected(u.error());
    *v = static_cast<std::int32_t>(*u);
  }
  return out;
}

Result<std::string> read_key(PsdReader& r) {
  std::string s(4, '\0');
  if (auto ok = r.read_exact(std::span(reinterpret_cast<std::uint8_t*>(s.data()), 4)); !ok)
    return std::unexpected(ok.error());
  return s;
}

// A raster of the document's size: its tile table is charged (the tiles themselves are one
// shared fill tile until written).
template <class T>
Result<raster::Raster<T>> new_raster(std::uint64_t w, std::uint64_t h, const T& fill,
                                     ImportBudget& budget) {
  const std::uint64_t slots =
      ((w + raster::TILE - 1) / raster::TILE) * ((h + raster::TILE - 1) / raster::TILE);
  if (auto ok = budget.add(slots * 2 * sizeof(void*)); !ok) return std::unexpected(ok.error());
  auto r = raster::Raster<T>::make(w, h, fill);
  if (!r) return std::unexpected(FileError{r.error().message, FileErrorKind::TooLarge});
  return std::move(*r);
}

// The tiles of a w x h raster that writing `rect` makes its own.
template <class T>
Result<void> charge_tiles(const Rect& rect, std::uint64_t w, std::uint64_t h,
                          ImportBudget& budget) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.left, 0),
                     y0 = std::max<std::int64_t>(rect.top, 0);
  const std::int64_t x1 = std::min<std::int64_t>(rect.right, static_cast<std::int64_t>(w));
  const std::int64_t y1 = std::min<std::int64_t>(rect.bottom, static_cast<std::int64_t>(h));
  if (x1 <= x0 || y1 <= y0) return {};
  const auto t = static_cast<std::int64_t>(raster::TILE);
  const auto tiles =
      static_cast<std::uint64_t>(((x1 - 1) / t - x0 / t + 1) * ((y1 - 1) / t - y0 / t + 1));
  return budget.add(tiles * raster::TILE * raster::TILE * sizeof(T));
}

// ---- Layer records --------------------------------------------------------------------------

struct ChannelEntry {
  std::int16_t id = 0;
  std::uint64_t length = 0;
};

struct Frame {
  std::uint64_t width = 0, height = 0;
  std::uint8_t mode = document::MODE_RGB;
  bool sixteen = false;
};

struct MaskData {
  Rect rect;
  std::uint8_t default_colour = 255;
  bool disabled = false;
};

// One layer record as stored: what the layer builder needs, and the features it only counts.
struct Record {
  Rect rect;
  std::vector<ChannelEntry> channels;
  std::string blend;
  std::uint8_t opacity = 255, flags = 0;
  bool clipping = false;
  std::optional<MaskData> mask;
  std::optional<MaskData> real_mask;  // its default colour is the background
  std::optional<std::uint8_t> mask_density, vector_density, fill_opacity;
  std::optional<float> mask_feather, vector_feather;
  bool blend_ranges = false;
  std::string name;
  std::optional<std::uint32_t> section;  // 1 open group, 2 collapsed group, 3 divider
  std::optional<std::string> section_key;
  std::optional<std::vector<selection::Path>> vector_mask;
  bool vector_invert = false;
  bool fill_layer = false, adjustment_layer = false, effects = false, artboard = false,
       text = false, smart_object = false, layer_options = false, vector_mask_off = false;
  std::optional<std::string> adjust_text, scan_text, raw_text, mask_parts_text;
  std::optional<std::vector<std::uint8_t>> raw_file;
};

// Keys whose mere presence marks a feature.
bool one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::uint32_t be32_at(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
         std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// A feather as stored (f64); not finite is absent, the rest clamped to 0..1000 pixels.
Result<std::optional<float>> read_feather(PsdReader& r) {
  std::uint8_t b[8];
  if (auto ok = r.read_exact(b); !ok) return std::unexpected(ok.error());
  std::uint64_t bits = 0;
  for (const std::uint8_t v : b) bits = bits << 8 | v;
  double f = 0;
  std::memcpy(&f, &bits, sizeof f);
  if (!std::isfinite(f)) return std::optional<float>{};
  return std::optional<float>{static_cast<float>(std::clamp(f, 0.0, 1000.0))};
}

Result<void> read_mask_data(PsdReader& r, Record& rec) {
  auto n = r.read_u32();
  if (!n) return std::unexpected(n.error());
  if (auto ok = r.require(*n); !ok) return ok;
  const std::uint64_t end = r.pos() + *n;
  if (*n >= 18) {
    auto m = read_rect(r);
    if (!m) return std::unexpected(m.error());
    std::uint8_t mb[2];
    if (auto ok = r.read_exact(mb); !ok) return std::unexpected(ok.error());
    rec.mask = MaskData{*m, mb[0], (mb[1] & 2) != 0};
    const bool has_real = std::any_of(rec.channels.begin(), rec.channels.end(),
                                      [](const ChannelEntry& c) { return c.id == -3; });
    if (*n >= 36 && has_real) {
      std::uint8_t rb[2];
      if (auto ok = r.read_exact(rb); !ok) return std::unexpected(ok.error());
      auto rr = read_rect(r);
      if (!rr) return std::unexpected(rr.error());
      rec.real_mask = MaskData{*rr, rb[1], false};
    }
    if ((mb[1] & 0x10) != 0 && r.pos() < end) {
      auto pf = r.read_u8();
      if (!pf) return std::unexpected(pf.error());
      auto density = [&](std::optional<std::uint8_t>& d) -> Result<void> {
        auto v = r.read_u8();
        if (!v) return std::unexpected(v.error());
        d = *v;
        return {};
      };
      auto feather = [&](std::optional<float>& f) -> Result<void> {
        auto v = read_feather(r);
        if (!v) return std::unexpected(v.error());
        f = *v;
        return {};
      };
      // The parameters are read while they fit in the block: a short block leaves the rest out.
      auto fits = [&](std::uint64_t k) { return end - std::min(end, r.pos()) >= k; };
      if ((*pf & 1) && fits(1))
        if (auto ok = density(rec.mask_density); !ok) return ok;
      if ((*pf & 2) && fits(8))
        if (auto ok = feather(rec.mask_feather); !ok) return ok;
      if ((*pf & 4) && fits(1))
        if (auto ok = density(rec.vector_density); !ok) return ok;
      if ((*pf & 8) && fits(8))
        if (auto ok = feather(rec.vector_feather); !ok) return ok;
    }
  }
  if (r.pos() > end) return std::unexpected(corrupt(fmt::format("truncated at {}", end)));
  return r.skip(end - r.pos());
}

Result<Record> read_record(PsdReader& r, const Frame& f) {
  Record rec;
  auto rect = read_rect(r);
  if (!rect) return std::unexpected(rect.error());
  rec.rect = *rect;
  auto n = r.read_u16();
  if (!n) return std::unexpected(n.error());
  if (*n > MAX_RECORD_CHANNELS) return std::unexpected(corrupt("channels"));
  for (std::uint16_t i = 0; i < *n; ++i) {
    auto id = r.read_u16();
    if (!id) return std::unexpected(id.error());
    auto len = r.read_u32();
    if (!len) return std::unexpected(len.error());
    rec.channels.push_back({static_cast<std::int16_t>(*id), *len});
  }
  auto sig = read_key(r);
  if (!sig) return std::unexpected(sig.error());
  if (*sig != "8BIM") return std::unexpected(corrupt("blend signature"));
  auto blend = read_key(r);
  if (!blend) return std::unexpected(blend.error());
  rec.blend = *blend;
  std::uint8_t b[4];
  if (auto ok = r.read_exact(b); !ok) return std::unexpected(ok.error());
  rec.opacity = b[0];
  rec.clipping = b[1] != 0;
  rec.flags = b[2];
  auto extra = r.read_u32();
  if (!extra) return std::unexpected(extra.error());
  if (auto ok = r.require(*extra); !ok) return std::unexpected(ok.error());
  const std::uint64_t extra_end = r.pos() + *extra;
  auto left = [&] { return extra_end - std::min(extra_end, r.pos()); };

  if (auto ok = read_mask_data(r, rec); !ok) return std::unexpected(ok.error());
  if (r.pos() > extra_end)
    return std::unexpected(corrupt(fmt::format("truncated at {}", extra_end)));

  auto ranges = r.read_u32();
  if (!ranges) return std::unexpected(ranges.error());
  if (*ranges > left()) return std::unexpected(corrupt(fmt::format("truncated at {}", r.pos())));
  {
    std::vector<std::uint8_t> rb(*ranges);
    if (auto ok = r.read_exact(rb); !ok) return std::unexpected(ok.error());
    const bool zeros = std::all_of(rb.begin(), rb.end(), [](std::uint8_t v) { return v == 0; });
    bool pass_all = rb.size() % 4 == 0;
    for (std::size_t i = 0; pass_all && i < rb.size(); i += 4)
      pass_all = rb[i] == 0 && rb[i + 1] == 0 && rb[i + 2] == 255 && rb[i + 3] == 255;
    rec.blend_ranges = !(zeros || pass_all);
  }

  auto name_len = r.read_u8();
  if (!name_len) return std::unexpected(name_len.error());
  const std::uint64_t padded = (1u + *name_len + 3u) / 4u * 4u - 1u;
  if (padded > left()) return std::unexpected(corrupt(fmt::format("truncated at {}", r.pos())));
  std::vector<std::uint8_t> pascal(*name_len);
  if (auto ok = r.read_exact(pascal); !ok) return std::unexpected(ok.error());
  rec.name = latin1_to_utf8(pascal);
  if (auto ok = r.skip(padded - *name_len); !ok) return std::unexpected(ok.error());

  // Additional information blocks, each cut to the extra data; a foreign signature ends them.
  while (left() >= 12) {
    auto bsig = read_key(r);
    if (!bsig) return std::unexpected(bsig.error());
    if (*bsig != "8BIM" && *bsig != "8B64") break;
    auto key_read = read_key(r);
    if (!key_read) return std::unexpected(key_read.error());
    const std::string key = *key_read;
    auto len = r.read_u32();
    if (!len) return std::unexpected(len.error());
    const std::uint64_t nb = std::min<std::uint64_t>(*len, left());
    const std::uint64_t block_end = r.pos() + nb;
    // Only the blocks whose bytes matter are read; the others are passed over unread.
    const bool wanted = one_of(key, {"luni", "lsct", "lsdk", "lspf", "brst", "clbl", "infx", "knko",
                                     "lmgm", "vmgm", "tsly", "iOpa", "vmsk", "vsms"}) ||
                        key == ADJUST_KEY || key == SCAN_KEY || key == RAW_KEY ||
                        key == RAW_FILE_KEY || key == MASK_PARTS_KEY;
    std::vector<std::uint8_t> d;
    if (wanted) {
      d.resize(static_cast<std::size_t>(nb));
      if (auto ok = r.read_exact(d); !ok) return std::unexpected(ok.error());
    }
    const std::size_t m = d.size();
    if (key == "luni" && m >= 4) {
      rec.name = trim_nuls(utf16_to_utf8(utf16_units(std::span(d).subspan(4), be32_at(d, 0))));
    } else if ((key == "lsct" || key == "lsdk") && m >= 4) {
      rec.section = be32_at(d, 0);
      rec.section_key =
          m >= 12 ? std::optional(std::string(d.begin() + 8, d.begin() + 12)) : std::nullopt;
    } else if (key == "lspf") {
      if (m >= 4 && be32_at(d, 0) != 0) rec.layer_options = true;
    } else if (key == "brst") {
      if (m >= 4) rec.layer_options = true;
    } else if (key == "clbl" || key == "tsly") {
      if (m >= 1 && d[0] == 0) rec.layer_options = true;
    } else if (one_of(key, {"infx", "knko", "lmgm", "vmgm"})) {
      if (m >= 1 && d[0] != 0) rec.layer_options = true;
    } else if (key == "iOpa") {
      if (m >= 1) rec.fill_opacity = d[0];
    } else if (one_of(key, {"lfx2", "lmfx", "lrFX"})) {
      rec.effects = true;
    } else if (one_of(key, {"TySh", "tySh"})) {
      rec.text = true;
    } else if (one_of(key, {"PlLd", "plLd", "SoLd", "SoLE"})) {
      rec.smart_object = true;
    } else if (one_of(key, {"artb", "artd", "abdd"})) {
      rec.artboard = true;
    } else if (key == "vmsk" || key == "vsms") {
      if (m >= 8) {
        const std::uint32_t vflags = be32_at(d, 4);
        if (vflags & 4) {
          rec.vector_mask_off = true;
        } else {
          rec.vector_mask = read_vector_mask(std::span(d).subspan(8), f.width, f.height);
          rec.vector_invert = (vflags & 1) != 0;
        }
      }
    } else if (one_of(key, {"curv", "levl", "hue ", "hue2", "blnc", "selc", "mixr", "blwh", "phfl",
                            "expA", "vibA", "grdm", "nvrt", "post", "thrs", "brit", "clrL"})) {
      rec.adjustment_layer = true;
    } else if (one_of(key, {"SoCo", "GdFl", "PtFl", "vscg"})) {
      rec.fill_layer = true;
    } else if (key == ADJUST_KEY) {
      rec.adjust_text = block_text(d);
    } else if (key == SCAN_KEY) {
      rec.scan_text = block_text(d);
    } else if (key == RAW_KEY) {
      rec.raw_text = block_text(d);
    } else if (key == RAW_FILE_KEY) {
      rec.raw_file = std::move(d);
    } else if (key == MASK_PARTS_KEY) {
      rec.mask_parts_text = block_text(d);
    }
    if (auto ok = r.skip(block_end - r.pos()); !ok) return std::unexpected(ok.error());
  }
  if (rec.fill_layer && (rec.rect.width() == 0 || rec.rect.height() == 0))
    rec.adjustment_layer = true;
  if (auto ok = r.skip(extra_end - r.pos()); !ok) return std::unexpected(ok.error());
  return rec;
}

std::optional<document::BlendMode> blend_of(std::string_view key) {
  for (std::uint8_t i = 0; i < document::BLEND_MODE_COUNT; ++i)
    if (psd::blend_key(static_cast<document::BlendMode>(i)) == key)
      return static_cast<document::BlendMode>(i);
  return std::nullopt;
}

// The features of a record this program shows differently, one count per layer.
void count_features(const Record& rec, PsdWarnings& w) {
  auto count = [&](bool on, Warn k) { w.counts[k] += on ? 1 : 0; };
  count(rec.effects, W_EFFECTS);
  count(rec.vector_mask && !rec.vector_mask->empty(), W_VECTOR);
  count(rec.vector_mask_off, W_VECTOR_OFF);
  count(rec.artboard, W_ARTBOARDS);
  count(rec.text, W_TEXT);
  count(rec.smart_object, W_SMART);
  count(rec.blend_ranges, W_BLEND_RANGES);
  count(rec.layer_options, W_LAYER_OPTIONS);
  // Fill opacity is merged into opacity; in these modes that changes the look.
  count(rec.fill_opacity && *rec.fill_opacity != 255 &&
            one_of(rec.blend, {"idiv", "lbrn", "div ", "lddg", "vLit", "lLit", "hMix", "diff"}),
        W_FILL_OPACITY);
}

// Every mask value v becomes k v + (1 - k): density k lets the layer show through the mask.
// Each distinct tile is mapped once, so the fill tile shared by the untouched parts of a large
// canvas stays one shared tile instead of becoming a full-size plane per layer.
void apply_density(raster::MaskRaster& m, std::optional<std::uint8_t> density) {
  if (!density || *density == 255) return;
  const double k = *density / 255.0;
  m = raster::map_tiles_memo(
      m, static_cast<const raster::MaskRaster*>(nullptr),
      [k](const raster::TileBuf<std::uint16_t>& t, const raster::TileBuf<std::uint16_t>*) {
        auto out = raster::TileWriter<std::uint16_t>::for_overwrite();
        const auto in = t.elems();
        auto dst = out.elems();
        for (std::size_t i = 0; i < raster::TILE_LEN; ++i)
          dst[i] = static_cast<std::uint16_t>(k * in[i] + (1.0 - k) * 65535.0 + 0.5);
        return out;
      });
}

// Blurs a mask over `rect` grown by the blur's reach (4 sigma and 2 pixels), so that the soft
// edge stays inside what is rewritten; outside it the mask keeps its uniform outside value. The
// working plane is charged to the budget first, and the copy and the rebuild poll the current
// job: a feather of 1000 pixels over a large canvas takes a while.
Result<void> feather_mask(raster::MaskRaster& m, const Rect& rect, float feather,
                          ImportBudget& budget) {
  if (!(feather > 0.0f) || rect.width() == 0 || rect.height() == 0) return {};
  const auto grow = static_cast<std::int64_t>(std::ceil(4.0 * feather)) + 2;
  const auto W = static_cast<std::int64_t>(m.width()), H = static_cast<std::int64_t>(m.height());
  const std::int64_t x0 = std::clamp<std::int64_t>(rect.left - grow, 0, W),
                     y0 = std::clamp<std::int64_t>(rect.top - grow, 0, H),
                     x1 = std::clamp<std::int64_t>(std::int64_t{rect.right} + grow, 0, W),
                     y1 = std::clamp<std::int64_t>(std::int64_t{rect.bottom} + grow, 0, H);
  if (x1 <= x0 || y1 <= y0) return {};
  const auto w = static_cast<std::size_t>(x1 - x0), h = static_cast<std::size_t>(y1 - y0);
  const std::uint64_t bytes = std::uint64_t{w} * h * sizeof(float);
  if (auto ok = budget.add(bytes); !ok) return ok;
  std::vector<float> plane(w * h);
  std::vector<std::uint16_t> row(static_cast<std::size_t>(W));
  for (std::size_t y = 0; y < h; ++y) {
    if (job::cancelled()) return {};
    raster::read_row(m, static_cast<std::uint64_t>(y0) + y, std::span(row));
    for (std::size_t x = 0; x < w; ++x)
      plane[y * w + x] = row[static_cast<std::size_t>(x0) + x] / 65535.0f;
  }
  filters::gaussian(plane, w, h, feather);
  std::vector<std::uint16_t> out(w);
  for (std::size_t y = 0; y < h; ++y) {
    if (job::cancelled()) return {};
    for (std::size_t x = 0; x < w; ++x)
      out[x] =
          static_cast<std::uint16_t>(std::clamp(plane[y * w + x], 0.0f, 1.0f) * 65535.0f + 0.5f);
    put_row(m, x0, y0 + static_cast<std::int64_t>(y), out,
            [](std::uint16_t& d, std::uint16_t v) { d = v; });
  }
  budget.used -= std::min(budget.used, bytes);
  return {};
}

// The bounds (x0, y0, x1, y1) of a path's finite points; none when it has none.
std::optional<std::array<float, 4>> finite_bounds(const std::vector<selection::Path>& paths) {
  std::optional<std::array<float, 4>> out;
  for (const auto& p : paths)
    for (const auto& q : p)
      if (std::isfinite(q.x) && std::isfinite(q.y))
        out = out ? std::array{std::min((*out)[0], q.x), std::min((*out)[1], q.y),
                               std::max((*out)[2], q.x), std::max((*out)[3], q.y)}
                  : std::array{q.x, q.y, q.x, q.y};
  return out;
}

// Draws the vector mask into the layer's mask: its coverage times the pixel mask, over the box
// of its finite points; outside the box the mask keeps the vector mask's outside value.
Result<void> draw_vector_mask(const Record& rec, const Frame& f, Layer& layer,
                              ImportBudget& budget) {
  const auto clamp_to = [](double v, std::uint64_t hi) {
    return static_cast<std::uint64_t>(std::clamp(v, 0.0, static_cast<double>(hi)));
  };
  std::uint64_t bl = 0, bt = 0, br = 0, bb = 0;
  if (const auto b = finite_bounds(*rec.vector_mask)) {
    bl = clamp_to(std::floor((*b)[0]) - 1, f.width),
    bt = clamp_to(std::floor((*b)[1]) - 1, f.height);
    br = clamp_to(std::ceil((*b)[2]) + 1, f.width), bb = clamp_to(std::ceil((*b)[3]) + 1, f.height);
  }
  // Outside the box the product is the pixel mask when the vector mask is inverted (it is
  // rewritten in place there) and 0 otherwise: then an empty mask takes the pixel mask's place
  // and only the box is read from the latter. No pixel mask reads as fully shown.
  std::optional<raster::MaskRaster> pixel;
  if (!rec.vector_invert) {
    auto z = new_raster(f.width, f.height, std::uint16_t{0}, budget);
    if (!z) return std::unexpected(z.error());
    if (layer.mask) pixel = std::move(*layer.mask);
    layer.mask = std::move(*z);
  } else if (!layer.mask) {
    auto m = new_raster(f.width, f.height, std::uint16_t{65535}, budget);
    if (!m) return std::unexpected(m.error());
    layer.mask = std::move(*m);
  }
  raster::MaskRaster& mask = *layer.mask;
  const raster::MaskRaster* under = pixel ? &*pixel : rec.vector_invert ? &mask : nullptr;
  if (br <= bl || bb <= bt) return {};
  const Rect box{static_cast<std::int32_t>(bt), static_cast<std::int32_t>(bl),
                 static_cast<std::int32_t>(bb), static_cast<std::int32_t>(br)};
  if (auto ok = charge_tiles<std::uint16_t>(box, f.width, f.height, budget); !ok) return ok;
  std::vector<selection::Path> shifted = *rec.vector_mask;
  for (auto& p : shifted)
    for (auto& q : p) q.x -= static_cast<float>(bl), q.y -= static_cast<float>(bt);
  const std::size_t bw = static_cast<std::size_t>(br - bl), bh = static_cast<std::size_t>(bb - bt);
  const std::vector<float> cov = selection::polygon_coverage(shifted, bw, bh);
  std::vector<std::uint16_t> in(bw, 65535), out(bw);
  for (std::size_t y = 0; y < bh; ++y) {
    if (under) raster::read_row_part(*under, bt + y, bl, std::span(in));
    for (std::size_t x = 0; x < bw; ++x) {
      const float c = std::clamp(cov[y * bw + x], 0.0f, 1.0f);
      const float v = rec.vector_invert ? 1.0f - c : c;
      out[x] = static_cast<std::uint16_t>(in[x] * v + 0.5f);
    }
    put_row(mask, static_cast<std::int64_t>(bl), static_cast<std::int64_t>(bt + y), out,
            [](std::uint16_t& d, std::uint16_t v) { d = v; });
  }
  return {};
}

// What follows the pixels of an ordinary layer: the mask's parameters and vector mask, the
// program's own blocks, and the counts of what is shown differently.
Result<void> finish_layer(const Record& rec, const Frame& f, Layer& layer, bool real_mask_used,
                          ImportBudget& budget, PsdWarnings& warnings) {
  const bool rect_empty = rec.rect.width() == 0 || rec.rect.height() == 0;
  if (layer.mask && rec.mask_feather) {
    const Rect source = real_mask_used ? rec.real_mask->rect : rec.mask ? rec.mask->rect : Rect{};
    if (auto ok = feather_mask(*layer.mask, source, *rec.mask_feather, budget); !ok) return ok;
  }
  if (layer.mask)
    apply_density(*layer.mask, rec.mask_density ? rec.mask_density : rec.vector_density);
  const bool draw_vector = rec.vector_mask && !rec.vector_mask->empty() &&
                           (rect_empty || (!real_mask_used && !rec.fill_layer && rec.mask));
  if (draw_vector) {
    if (auto ok = draw_vector_mask(rec, f, layer, budget); !ok) return ok;
    if (rec.vector_feather) {
      // The vector mask's own feather, over the box of its path's finite points.
      if (const auto b = finite_bounds(*rec.vector_mask)) {
        const auto at = [](float v) {
          return static_cast<std::int32_t>(std::clamp(v, -1e6f, 1e6f));
        };
        const Rect box{at((*b)[1]), at((*b)[0]), at((*b)[3]) + 1, at((*b)[2]) + 1};
        if (auto ok = feather_mask(*layer.mask, box, *rec.vector_feather, budget); !ok) return ok;
      }
    }
    apply_density(*layer.mask, rec.vector_density);
  }
  if (layer.mask && ((rec.mask_density && *rec.mask_density != 255) ||
                     (rec.vector_density && *rec.vector_density != 255) ||
                     (rec.mask_feather && *rec.mask_feather > 0) ||
                     (rec.vector_feather && *rec.vector_feather > 0)))
    ++warnings.counts[W_MASK_PARAMS];
  if (layer.mask && rec.mask_parts_text) layer.windows = read_shape_parts(*rec.mask_parts_text);

  if (rec.adjust_text) {
    layer.content = adjust_text::parse(*rec.adjust_text);
    return {};
  }
  if (rec.adjustment_layer) {
    ++warnings.counts[W_ADJUSTMENTS];
    layer.visible = false;
  } else if (rec.fill_layer) {
    ++warnings.counts[W_FILLS];
  }
  if (!rect_empty &&
      (rec.rect.top < 0 || rec.rect.left < 0 ||
       static_cast<std::int64_t>(rec.rect.right) > static_cast<std::int64_t>(f.width) ||
       static_cast<std::int64_t>(rec.rect.bottom) > static_cast<std::int64_t>(f.height)))
    ++warnings.counts[W_OUTSIDE];
  if (rec.scan_text) {
    const ScanSettings s = read_scan_block(*rec.scan_text);
    layer.scan = s.scan;
    layer.scan_shown = s.shown;
  }
  if (rec.raw_text) {
    std::optional<std::span<const std::uint8_t>> file;
    if (rec.raw_file) file = std::span<const std::uint8_t>(*rec.raw_file);
    layer.raw = read_raw_source(*rec.raw_text, file);
  }
  return {};
}

// A layer whose parent is not in the list loses it; nesting deeper than 32 groups is cut by
// moving the layer up to its 32nd enclosing group.
void repair_parents(std::vector<Layer>& layers) {
  std::map<std::uint64_t, std::size_t> index_of;
  for (std::size_t i = 0; i < layers.size(); ++i) index_of.emplace(layers[i].id, i);
  for (Layer& l : layers)
    if (l.parent && !index_of.contains(*l.parent)) l.parent.reset();
  for (Layer& l : layers) {
    std::vector<std::uint64_t> chain;
    std::optional<std::uint64_t> p = l.parent;
    while (p && chain.size() < layers.size()) {
      chain.push_back(*p);
      p = layers[index_of.at(*p)].parent;
    }
    if (chain.size() > 32) l.parent = chain[chain.size() - 32];
  }
}

// One layer channel read but not yet decoded: its stored bytes (compression word first), where
// they lay in the file, the rectangle they cover and where its rows go.
constexpr int TARGET_NONE = -1, TARGET_K = 10, TARGET_MASK = 11;
struct PendingChannel {
  std::vector<std::uint8_t> bytes;
  std::uint64_t at = 0;
  Rect rect;
  int target = TARGET_NONE;  // a lane 0..3 of the pixels, the K plane or the mask
  RowSink sink;
};

// Makes every tile of `dst` that rows over `rect` write to its raster's own, so that channels
// writing different lanes of the same tiles can then run at once without copying any tile.
template <class T>
void own_tiles(raster::Raster<T>& dst, const Rect& rect) {
  const std::int64_t x0 = std::max<std::int64_t>(rect.left, 0),
                     y0 = std::max<std::int64_t>(rect.top, 0);
  const std::int64_t x1 =
      std::min<std::int64_t>(rect.right, static_cast<std::int64_t>(dst.width()));
  const std::int64_t y1 =
      std::min<std::int64_t>(rect.bottom, static_cast<std::int64_t>(dst.height()));
  if (x1 <= x0 || y1 <= y0) return;
  const std::vector<std::size_t> slots = dst.tiles_in_rect(
      raster::Rect{static_cast<std::uint64_t>(x0), static_cast<std::uint64_t>(y0),
                   static_cast<std::uint64_t>(x1), static_cast<std::uint64_t>(y1)});
  job::parallel_for(slots.size(), [&](std::size_t i) { (void)dst.tile_mut(slots[i]); });
}

// Decodes the read channels of one layer into its rasters, in parallel when no two of them
// write the same lane (a forged record may list a channel twice: then in file order, so that
// the later one wins as it would one after another).
Result<void> decode_pending(std::vector<PendingChannel>& pending, const Frame& f, Layer& layer) {
  bool apart = true;
  for (std::size_t i = 0; i < pending.size(); ++i)
    for (std::size_t j = 0; j < i; ++j)
      apart = apart && (pending[i].target == TARGET_NONE || pending[i].target != pending[j].target);
  // Once every tile a channel writes is owned, its rows can be written from several threads.
  const SinkRows order = apart ? SinkRows::Apart : SinkRows::InOrder;
  auto decode = [&](std::size_t i) {
    PendingChannel& p = pending[i];
    StoredBytes in(p.bytes, p.at);
    auto ok = decode_channel(in, p.bytes.size(), p.rect.width(), p.rect.height(), f.sixteen, p.sink,
                             order);
    std::vector<std::uint8_t>().swap(p.bytes);  // the stored bytes are done with
    return ok;
  };
  if (!apart) {
    for (std::size_t i = 0; i < pending.size(); ++i)
      if (auto ok = decode(i); !ok) return ok;
    return {};
  }
  for (const PendingChannel& p : pending) {
    if (p.target == TARGET_MASK)
      own_tiles(*layer.mask, p.rect);
    else if (p.target == TARGET_K)
      own_tiles(*layer.k_plane, p.rect);
    else if (p.target != TARGET_NONE)
      own_tiles(*layer.pixels(), p.rect);
  }
  const auto results = job::parallel_map(pending.size(), decode);
  for (const auto& ok : results)
    if (!ok) return ok;
  return {};
}

// Reads a layer info block (count, records, channel data) into layers, bottom first.
Result<bool> read_layer_info(PsdReader& r, std::uint64_t end, const Frame& f,
                             std::vector<Layer>& layers, ImportBudget& budget,
                             PsdWarnings& warnings) {
  auto count_word = r.read_u16();
  if (!count_word) return std::unexpected(count_word.error());
  const auto signed_count = static_cast<std::int16_t>(*count_word);
  const bool merged_alpha = signed_count < 0;
  const std::uint64_t count = static_cast<std::uint64_t>(std::abs(static_cast<int>(signed_count)));
  if (count > MAX_LAYER_RECORDS) return std::unexpected(corrupt("layer count"));
  std::vector<Record> records;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto rec = read_record(r, f);
    if (!rec) return std::unexpected(rec.error());
    if (r.pos() > end) return std::unexpected(corrupt("layer record"));
    records.push_back(std::move(*rec));
  }

  // Ids: a group's id is taken at its divider, so that its children can name it as parent.
  std::uint64_t next_id = 1;
  std::vector<std::uint64_t> open_groups;
  for (const Record& rec : records) {
    const bool divider = rec.section == 3u;
    const bool group = rec.section == 1u || rec.section == 2u;
    Layer layer;
    if (divider) {
      open_groups.push_back(next_id++);
    } else if (group) {
      // A folder without its bounding divider is a group without children.
      if (open_groups.empty()) {
        layer.id = next_id++;
      } else {
        layer.id = open_groups.back();
        open_groups.pop_back();
      }
      const std::string key = rec.section_key.value_or(rec.blend);
      document::Group g;
      g.collapsed = rec.section == 2u;
      g.pass_through = key == PASS_THROUGH_KEY;
      layer.content = g;
    } else {
      layer.id = next_id++;
      auto px = new_raster(f.width, f.height, raster::Rgba16{0, 0, 0, 0}, budget);
      if (!px) return std::unexpected(px.error());
      layer.content = document::Pixels{std::move(*px)};
    }
    if (!open_groups.empty() && !divider) layer.parent = open_groups.back();
    layer.name = rec.name;
    layer.opacity = static_cast<float>(rec.opacity) / 255.0f;
    if (rec.fill_opacity) layer.opacity *= static_cast<float>(*rec.fill_opacity) / 255.0f;
    layer.visible = (rec.flags & 2) == 0;
    layer.clipped = rec.clipping;
    const std::string_view blend_key_used =
        group ? std::string_view(rec.section_key ? *rec.section_key : rec.blend)
              : std::string_view(rec.blend);
    if (auto mode = blend_of(blend_key_used)) layer.blend = *mode;
    if (!divider) count_features(rec, warnings);
    // The mask comes from the real user mask when there is one, else from the layer mask.
    const auto has_channel = [&](std::int16_t id) {
      return std::any_of(rec.channels.begin(), rec.channels.end(),
                         [id](const ChannelEntry& c) { return c.id == id && c.length >= 3; });
    };
    const bool use_real = rec.real_mask && rec.real_mask->rect.width() > 0 &&
                          rec.real_mask->rect.height() > 0 && has_channel(-3);
    const bool has_mask_source = use_real || (rec.mask && has_channel(-2));
    const std::uint8_t mask_outside = use_real   ? rec.real_mask->default_colour
                                      : rec.mask ? rec.mask->default_colour
                                                 : 255;
    const std::int16_t mask_id = use_real ? -3 : -2;
    bool mask_taken = false;

    raster::Rgba16Raster* px = layer.pixels();
    const bool cmyk = f.mode == document::MODE_CMYK;
    if (px && cmyk) {
      auto k = new_raster(f.width, f.height, raster::Rgba16{65535, 65535, 65535, 0}, budget);
      if (!k) return std::unexpected(k.error());
      layer.k_plane = std::move(*k);
      if (auto ok = charge_tiles<raster::Rgba16>(rec.rect, f.width, f.height, budget); !ok)
        return std::unexpected(ok.error());
    }
    if (px)
      if (auto ok = charge_tiles<raster::Rgba16>(rec.rect, f.width, f.height, budget); !ok)
        return std::unexpected(ok.error());
    bool has_alpha = false;
    // The channels' stored bytes are read in file order, then decoded in parallel, each into its
    // own lane of the layer's rasters. An error is the one the first failing channel in file
    // order gives, as if they were decoded one after another.
    std::vector<PendingChannel> pending;
    std::optional<FileError> stop;  // a failure of reading after the pending channels
    for (const ChannelEntry& c : rec.channels) {
      const bool is_mask = c.id == -2 || c.id == -3;
      const Rect rect = c.id == -3   ? (rec.real_mask ? rec.real_mask->rect : Rect{})
                        : c.id == -2 ? (rec.mask ? rec.mask->rect : Rect{})
                                     : rec.rect;
      PendingChannel p;
      p.rect = rect;
      if (is_mask && c.id == mask_id && has_mask_source && !mask_taken && c.length >= 3) {
        mask_taken = true;  // the first channel of that id
        auto m =
            new_raster(f.width, f.height, static_cast<std::uint16_t>(mask_outside * 257u), budget);
        if (!m) return std::unexpected(m.error());
        if (auto ok = charge_tiles<std::uint16_t>(rect, f.width, f.height, budget); !ok)
          return std::unexpected(ok.error());
        layer.mask = std::move(*m);
        layer.mask_enabled = !(rec.mask && rec.mask->disabled);
        p.target = TARGET_MASK;
        p.sink = [&, rect](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*layer.mask, rect.left, rect.top + static_cast<std::int64_t>(y), row,
                  [](std::uint16_t& d, std::uint16_t v) { d = v; });
        };
      } else if (px && c.id >= -1 && c.id <= 2 && !(f.mode == document::MODE_GRAY && c.id > 0)) {
        const std::size_t lane = c.id == -1 ? 3 : static_cast<std::size_t>(c.id);
        has_alpha = has_alpha || c.id == -1;
        p.target = static_cast<int>(lane);
        p.sink = [&, rect, lane](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*px, rect.left, rect.top + static_cast<std::int64_t>(y), row,
                  [lane](raster::Rgba16& d, std::uint16_t v) { d[lane] = v; });
        };
      } else if (px && cmyk && c.id == 3) {
        p.target = TARGET_K;
        p.sink = [&, rect](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*layer.k_plane, rect.left, rect.top + static_cast<std::int64_t>(y), row,
                  [](raster::Rgba16& d, std::uint16_t v) { d[0] = d[1] = d[2] = v; });
        };
      } else {
        p.sink = [](std::uint64_t, std::span<const std::uint16_t>) {};
      }
      if (auto ok = r.require(c.length); !ok) {
        stop = ok.error();
        break;
      }
      p.at = r.pos();
      p.bytes.resize(static_cast<std::size_t>(c.length));
      if (auto ok = r.read_exact(p.bytes); !ok) {
        stop = ok.error();
        break;
      }
      pending.push_back(std::move(p));
      if (r.pos() > end) {
        stop = corrupt("layer data");
        break;
      }
    }
    if (auto ok = decode_pending(pending, f, layer); !ok) return std::unexpected(ok.error());
    if (stop) return std::unexpected(*stop);
    // Without a transparency channel the layer's rectangle is opaque; the K plane's alpha
    // follows the pixels' alpha.
    if (px && rec.rect.width() > 0 && rec.rect.height() > 0 && (!has_alpha || layer.k_plane)) {
      std::vector<std::uint16_t> opaque(static_cast<std::size_t>(rec.rect.width()), 65535);
      std::vector<std::uint16_t> alpha(opaque.size());
      for (std::uint64_t y = 0; y < rec.rect.height(); ++y) {
        const std::int64_t yy = rec.rect.top + static_cast<std::int64_t>(y);
        if (!has_alpha)
          put_row(*px, rec.rect.left, yy, opaque,
                  [](raster::Rgba16& d, std::uint16_t v) { d[3] = v; });
        if (layer.k_plane && yy >= 0 && static_cast<std::uint64_t>(yy) < f.height) {
          for (std::size_t x = 0; x < alpha.size(); ++x) {
            const std::int64_t xx = rec.rect.left + static_cast<std::int64_t>(x);
            alpha[x] =
                xx >= 0 && static_cast<std::uint64_t>(xx) < f.width
                    ? px->get(static_cast<std::uint64_t>(xx), static_cast<std::uint64_t>(yy))[3]
                    : 0;
          }
          put_row(*layer.k_plane, rec.rect.left, yy, alpha,
                  [](raster::Rgba16& d, std::uint16_t v) { d[3] = v; });
        }
      }
    }
    if (!divider && !group) {
      if (auto ok = finish_layer(rec, f, layer, use_real, budget, warnings); !ok)
        return std::unexpected(ok.error());
    }
    if (!divider) layers.push_back(std::move(layer));
  }
  // Groups were added after their children; the document keeps a group's subtree directly below
  // it, which is the file's order already. Children of a divider whose folder never came lose
  // their parent.
  repair_parents(layers);
  return merged_alpha;
}

// Image resources: the kept ones, the working space's profile and the channel names.
struct Resources {
  std::vector<document::ImageResource> kept;
  std::optional<std::vector<std::uint8_t>> icc;
  std::vector<std::string> pascal_names, unicode_names;
};

// Spot colour channels named by resource 1007 (14-byte entries) or 1077 (a version, then 13-byte
// entries): the entries whose kind byte (offset 12) is 2.
std::uint64_t spot_channel_count(std::uint16_t id, std::span<const std::uint8_t> d) {
  std::uint64_t n = 0;
  if (id == 1007) {
    for (std::size_t at = 0; at + 14 <= d.size(); at += 14) n += d[at + 12] == 2 ? 1 : 0;
  } else if (id == 1077 && d.size() >= 4) {
    for (std::size_t at = 4; at + 13 <= d.size(); at += 13) n += d[at + 12] == 2 ? 1 : 0;
  }
  return n;
}

bool dropped_resource(std::uint16_t id) {
  static constexpr std::uint16_t IDS[] = {1006, 1007, 1024, 1025, 1026, 1033, 1036, 1041,
                                          1043, 1044, 1045, 1053, 1057, 1067, 1068, 1069,
                                          1072, 1073, 1076, 1077, 1078, 1088, 2999, 3000};
  return std::find(std::begin(IDS), std::end(IDS), id) != std::end(IDS);
}

Result<Resources> read_resources(PsdReader& r, PsdWarnings& warnings) {
  auto len = r.read_u32();
  if (!len) return std::unexpected(len.error());
  if (auto ok = r.require(*len); !ok) return std::unexpected(ok.error());
  const std::uint64_t end = r.pos() + *len;
  Resources out;
  while (end - r.pos() >= 12) {
    auto sig = read_key(r);
    if (!sig) return std::unexpected(sig.error());
    if (*sig != "8BIM") break;
    auto id = r.read_u16();
    if (!id) return std::unexpected(id.error());
    auto name_len = r.read_u8();
    if (!name_len) return std::unexpected(name_len.error());
    std::vector<std::uint8_t> name(*name_len);
    if (auto ok = r.read_exact(name); !ok) return std::unexpected(ok.error());
    if ((1u + *name_len) % 2 != 0)
      if (auto ok = r.skip(1); !ok) return std::unexpected(ok.error());
    auto size = r.read_u32();
    if (!size) return std::unexpected(size.error());
    if (r.pos() > end || *size > end - r.pos()) return std::unexpected(corrupt("image resources"));
    std::vector<std::uint8_t> data(*size);
    if (auto ok = r.read_exact(data); !ok) return std::unexpected(ok.error());
    if (*size % 2 != 0 && r.pos() < end)
      if (auto ok = r.skip(1); !ok) return std::unexpected(ok.error());
    if (dropped_resource(*id))
      warnings.counts[W_SPOT] = std::max(warnings.counts[W_SPOT], spot_channel_count(*id, data));
    if (*id == 1065 || *id == 1075) {
      ++warnings.counts[W_RESOURCES];
      continue;
    }
    if (*id >= 2000 && *id <= 2997) {
      ++warnings.counts[W_PATHS];
      continue;
    }
    switch (*id) {
      case document::ICC_RESOURCE:
        out.icc = std::move(data);
        break;
      case 1006:
        for (std::size_t i = 0; i < data.size();) {
          const std::size_t n = std::min<std::size_t>(data[i], data.size() - i - 1);
          out.pascal_names.push_back(latin1_to_utf8(std::span(data).subspan(i + 1, n)));
          i += 1 + n;
        }
        break;
      case 1045:
        for (std::size_t i = 0; i + 4 <= data.size();) {
          const std::uint64_t c = std::uint64_t{data[i]} << 24 | std::uint64_t{data[i + 1]} << 16 |
                                  std::uint64_t{data[i + 2]} << 8 | data[i + 3];
          const auto rest = std::span(data).subspan(i + 4);
          out.unicode_names.push_back(trim_nuls(utf16_to_utf8(utf16_units(rest, c))));
          if (c > (data.size() - i - 4) / 2) break;
          i += 4 + 2 * static_cast<std::size_t>(c);
        }
        break;
      default:
        if (!dropped_resource(*id))
          out.kept.push_back({*id, latin1_to_utf8(name), std::move(data)});
    }
  }
  if (auto ok = r.skip(end - r.pos()); !ok) return std::unexpected(ok.error());
  return out;
}

std::size_t colour_planes(std::uint8_t mode) {
  switch (mode) {
    case document::MODE_GRAY:
      return 1;
    case document::MODE_CMYK:
      return 4;
    default:
      return 3;
  }
}

Result<PsdImport> read_from(PsdReader& r, const std::string& name, ImportBudget& budget) {
  std::uint8_t head[26];
  if (r.length() < 4) return std::unexpected(unsupported("not a PSD"));
  if (auto ok = r.read_exact(std::span(head, 4)); !ok) return std::unexpected(ok.error());
  if (std::memcmp(head, "8BPS", 4) != 0) return std::unexpected(unsupported("not a PSD"));
  if (auto ok = r.read_exact(std::span(head + 4, 22)); !ok) return std::unexpected(ok.error());
  auto be16 = [&](int at) { return static_cast<std::uint16_t>(head[at] << 8 | head[at + 1]); };
  auto be32 = [&](int at) { return std::uint32_t{be16(at)} << 16 | be16(at + 2); };
  if (be16(4) != 1) return std::unexpected(unsupported("PSB (large document)"));
  const std::uint16_t channels = be16(12);
  if (channels < 1 || channels > MAX_CHANNELS) return std::unexpected(corrupt("channels"));
  Frame f;
  f.height = be32(14);
  f.width = be32(18);
  if (f.width < 1 || f.width > MAX_SIDE || f.height < 1 || f.height > MAX_SIDE)
    return std::unexpected(corrupt("size"));
  const std::uint16_t depth = be16(22);
  if (depth != 8 && depth != 16) return std::unexpected(unsupported(fmt::format("{} bits", depth)));
  f.sixteen = depth == 16;
  switch (be16(24)) {
    case 1:
      f.mode = document::MODE_GRAY;
      break;
    case 3:
      f.mode = document::MODE_RGB;
      break;
    case 4:
      f.mode = document::MODE_CMYK;
      break;
    case 9:
      f.mode = document::MODE_LAB;
      break;
    default:
      return std::unexpected(unsupported(fmt::format("color mode {}", be16(24))));
  }
  if (r.length() < f.width * f.height * channels * (depth / 8) / MAX_EXPANSION)
    return std::unexpected(corrupt("file too short for its size"));

  auto mode_data = r.read_u32();
  if (!mode_data) return std::unexpected(mode_data.error());
  if (auto ok = r.skip(*mode_data); !ok) return std::unexpected(ok.error());
  PsdImport out;
  auto resources = read_resources(r, out.warnings);
  if (!resources) return std::unexpected(resources.error());
  // A CMYK or Lab file keeps its own profile, so that saving it again does not swap in ours.
  if (resources->icc && (f.mode == document::MODE_CMYK || f.mode == document::MODE_LAB))
    resources->kept.push_back({document::ICC_RESOURCE, "", *resources->icc});
  out.sixteen_bit = f.sixteen;
  DocumentContent& doc = out.doc;
  doc.width = f.width;
  doc.height = f.height;
  doc.mode = f.mode;
  if (f.mode == document::MODE_RGB && resources->icc) {
    // The writer embeds the working space's own profile; building the four takes a while, so
    // once per process.
    static const std::array<std::vector<std::uint8_t>, 4> spaces = [] {
      std::array<std::vector<std::uint8_t>, 4> out;
      for (std::uint8_t s = 0; s < 4; ++s) out[s] = icc::icc_profile(s);
      return out;
    }();
    // The profile's header carries the time it was encoded, and its ID is a digest over that
    // time: two encodings of one space differ there when made in different seconds.
    const auto same_profile = [](const std::vector<std::uint8_t>& a,
                                 const std::vector<std::uint8_t>& b) {
      constexpr std::size_t DATE = 24, DATE_END = 36, ID = 84, ID_END = 100;
      if (a.size() != b.size() || a.size() < ID_END) return false;
      for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i] && !(i >= DATE && i < DATE_END) && !(i >= ID && i < ID_END)) return false;
      return true;
    };
    for (std::uint8_t s = 0; s < 4; ++s)
      if (same_profile(spaces[s], *resources->icc)) doc.space = s;
  }

  // Layer and mask information: the 8-bit layer info, the global mask, then tagged blocks (the
  // 16-bit layer info lives in "Lr16").
  auto section = r.read_u32();
  if (!section) return std::unexpected(section.error());
  if (auto ok = r.require(*section); !ok) return std::unexpected(ok.error());
  const std::uint64_t section_end = r.pos() + *section;
  bool merged_alpha = false;
  if (*section >= 4) {
    auto info = r.read_u32();
    if (!info) return std::unexpected(info.error());
    if (*info > section_end - r.pos()) return std::unexpected(corrupt("layer info"));
    const std::uint64_t info_end = r.pos() + *info;
    if (*info >= 2) {
      auto a = read_layer_info(r, info_end, f, doc.layers, budget, out.warnings);
      if (!a) return std::unexpected(a.error());
      merged_alpha = *a;
    }
    if (auto ok = r.skip(info_end - r.pos()); !ok) return std::unexpected(ok.error());
    if (section_end - r.pos() >= 4) {
      auto global = r.read_u32();
      if (!global) return std::unexpected(global.error());
      if (*global > section_end - r.pos()) return std::unexpected(corrupt("layer info"));
      if (auto ok = r.skip(*global); !ok) return std::unexpected(ok.error());
    }
    while (section_end - r.pos() >= 12) {
      auto sig = read_key(r);
      if (!sig) return std::unexpected(sig.error());
      if (*sig != "8BIM" && *sig != "8B64") break;
      auto key = read_key(r);
      if (!key) return std::unexpected(key.error());
      auto len = r.read_u32();
      if (!len) return std::unexpected(len.error());
      if (*len > section_end - r.pos()) return std::unexpected(corrupt("layer info"));
      const std::uint64_t block_end = r.pos() + *len;
      if ((*key == "Lr16" || *key == "Layr") && *len >= 2 && doc.layers.empty()) {
        auto a = read_layer_info(r, block_end, f, doc.layers, budget, out.warnings);
        if (!a) return std::unexpected(a.error());
        merged_alpha = *a;
      } else if (*key == "Lr32") {
        return std::unexpected(unsupported("32 bits"));
      }
      if (auto ok = r.skip(block_end - r.pos()); !ok) return std::unexpected(ok.error());
      // Some writers pad these blocks to 4 bytes without counting the padding.
      while (r.pos() % 4 != 0 && r.pos() < section_end) {
        auto b = r.peek_u8();
        if (!b) return std::unexpected(b.error());
        if (*b != 0) break;
        if (auto ok = r.skip(1); !ok) return std::unexpected(ok.error());
      }
    }
  }
  if (auto ok = r.skip(section_end - r.pos()); !ok) return std::unexpected(ok.error());

  // The merged image: the colour planes (the picture itself when there are no layers), the
  // merged transparency, then the document's channels.
  auto compression = r.read_u16();
  if (!compression) return std::unexpected(compression.error());
  if (*compression > 3)
    return std::unexpected(unsupported(fmt::format("image compression {}", *compression)));
  const std::size_t colours = colour_planes(f.mode);
  if (channels < colours) return std::unexpected(corrupt("missing channels"));
  std::vector<std::uint16_t> counts;
  if (*compression == 1) {
    if (auto ok = r.require(2ull * channels * f.height); !ok) return std::unexpected(ok.error());
    counts.resize(static_cast<std::size_t>(channels * f.height));
    for (auto& c : counts) {
      auto v = r.read_u16();
      if (!v) return std::unexpected(v.error());
      c = *v;
    }
  }
  const bool single = doc.layers.empty();
  std::optional<raster::Rgba16Raster> pixels, k_plane;
  if (single) {
    const Rect whole{0, 0, static_cast<std::int32_t>(f.height), static_cast<std::int32_t>(f.width)};
    auto px = new_raster(f.width, f.height, raster::Rgba16{0, 0, 0, 65535}, budget);
    if (!px) return std::unexpected(px.error());
    pixels = std::move(*px);
    if (auto ok = charge_tiles<raster::Rgba16>(whole, f.width, f.height, budget); !ok)
      return std::unexpected(ok.error());
    if (f.mode == document::MODE_CMYK) {
      auto k = new_raster(f.width, f.height, raster::Rgba16{65535, 65535, 65535, 65535}, budget);
      if (!k) return std::unexpected(k.error());
      k_plane = std::move(*k);
      if (auto ok = charge_tiles<raster::Rgba16>(whole, f.width, f.height, budget); !ok)
        return std::unexpected(ok.error());
    }
  }
  const std::size_t first_extra = colours + (merged_alpha ? 1 : 0);
  const std::uint64_t plane_bytes = f.width * f.height * (f.sixteen ? 2 : 1);
  for (std::size_t c = 0; c < channels; ++c) {
    RowSink sink = [](std::uint64_t, std::span<const std::uint16_t>) {};
    bool needed = true;
    if (c >= first_extra) {
      const std::size_t i = c - first_extra;
      std::string cname = i < resources->unicode_names.size()  ? resources->unicode_names[i]
                          : i < resources->pascal_names.size() ? resources->pascal_names[i]
                                                               : fmt::format("Alpha {}", i + 1);
      auto m = new_raster(f.width, f.height, std::uint16_t{0}, budget);
      if (!m) return std::unexpected(m.error());
      const Rect whole{0, 0, static_cast<std::int32_t>(f.height),
                       static_cast<std::int32_t>(f.width)};
      if (auto ok = charge_tiles<std::uint16_t>(whole, f.width, f.height, budget); !ok)
        return std::unexpected(ok.error());
      doc.channels.push_back({std::move(cname), std::move(*m)});
      sink = [&doc](std::uint64_t y, std::span<const std::uint16_t> row) {
        put_row(doc.channels.back().coverage, 0, static_cast<std::int64_t>(y), row,
                [](std::uint16_t& d, std::uint16_t v) { d = v; });
      };
    } else if (single && c < colours) {
      const bool gray = f.mode == document::MODE_GRAY;
      if (f.mode == document::MODE_CMYK && c == 3) {
        sink = [&](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*k_plane, 0, static_cast<std::int64_t>(y), row,
                  [](raster::Rgba16& d, std::uint16_t v) { d[0] = d[1] = d[2] = v; });
        };
      } else {
        sink = [&, c, gray](std::uint64_t y, std::span<const std::uint16_t> row) {
          put_row(*pixels, 0, static_cast<std::int64_t>(y), row,
                  [c, gray](raster::Rgba16& d, std::uint16_t v) {
                    d[c] = v;
                    if (gray) d[1] = d[2] = v;
                  });
        };
      }
    } else if (single && merged_alpha && c == colours) {
      sink = [&](std::uint64_t y, std::span<const std::uint16_t> row) {
        put_row(*pixels, 0, static_cast<std::int64_t>(y), row,
                [](raster::Rgba16& d, std::uint16_t v) { d[3] = v; });
      };
    } else {
      needed = false;
    }
    std::uint64_t stored = 0;
    std::span<const std::uint16_t> plane_counts;
    if (*compression == 0) {
      stored = plane_bytes;
    } else if (*compression == 1) {
      plane_counts = std::span(counts).subspan(static_cast<std::size_t>(c * f.height),
                                               static_cast<std::size_t>(f.height));
      for (const auto n : plane_counts) stored += n;
      if (stored > r.remaining())
        return std::unexpected(corrupt("merged image too short for its size"));
    } else {
      stored = r.remaining();  // one stream per plane would need its length; zip here ends the file
    }
    stored = std::min(stored, r.remaining());
    if (*compression == 0 && stored < plane_bytes)
      return std::unexpected(corrupt("merged image too short for its size"));
    // A plane nothing takes (the merged colour of a layered file) is passed over where its
    // length is known; only a zip stream must be inflated to find its end.
    if (!needed && *compression <= 1) {
      if (auto ok = r.skip(stored); !ok) return std::unexpected(ok.error());
      continue;
    }
    if (auto ok =
            decode_rows(r, *compression, f.width, f.height, f.sixteen, stored, plane_counts, sink);
        !ok)
      return std::unexpected(ok.error());
  }
  if (single) {
    Layer layer;
    layer.id = 1;
    layer.name = name;
    layer.content = document::Pixels{std::move(*pixels)};
    if (k_plane) layer.k_plane = std::move(*k_plane);
    doc.layers.push_back(std::move(layer));
  }

  std::uint64_t max_id = 0;
  for (const Layer& l : doc.layers) max_id = std::max(max_id, l.id);
  doc.next_layer_id = max_id + 1;
  doc.active = doc.layers.empty() ? 0 : doc.layers.size() - 1;
  doc.resources =
      std::make_shared<const std::vector<document::ImageResource>>(std::move(resources->kept));
  return out;
}

}  // namespace

std::expected<std::vector<std::uint16_t>, FileError> decode_channel_file(
    const std::filesystem::path& path, std::uint64_t w, std::uint64_t h, bool sixteen) {
  auto reader = open_reader(path);
  if (!reader) return std::unexpected(reader.error());
  std::vector<std::uint16_t> out;
  // Allocated at the first row only, once the stored bytes have been found able to hold it.
  const auto sink = [&](std::uint64_t y, std::span<const std::uint16_t> row) {
    if (out.empty()) out.assign(static_cast<std::size_t>(w * h), 0);
    std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(y * w));
  };
  if (auto ok = decode_channel(*reader, reader->length(), w, h, sixteen, sink); !ok)
    return std::unexpected(ok.error());
  if (out.empty()) out.assign(static_cast<std::size_t>(w * h), 0);
  return out;
}

std::expected<std::vector<Layer>, FileError> read_layer_info_file(
    const std::filesystem::path& path, std::uint64_t width, std::uint64_t height, std::uint8_t mode,
    bool sixteen, std::uint64_t budget_bytes, bool records_only) {
  auto reader = open_reader(path);
  if (!reader) return std::unexpected(reader.error());
  const Frame f{width, height, mode, sixteen};
  std::vector<Layer> layers;
  try {
    if (records_only) {
      auto count_word = reader->read_u16();
      if (!count_word) return std::unexpected(count_word.error());
      const auto count = static_cast<std::uint64_t>(
          std::abs(static_cast<int>(static_cast<std::int16_t>(*count_word))));
      if (count > MAX_LAYER_RECORDS) return std::unexpected(corrupt("layer count"));
      for (std::uint64_t i = 0; i < count; ++i) {
        auto rec = read_record(*reader, f);
        if (!rec) return std::unexpected(rec.error());
        Layer& l = layers.emplace_back();
        l.id = i + 1;
        l.name = rec->name;
      }
      return layers;
    }
    ImportBudget budget{0, budget_bytes};
    PsdWarnings warnings;
    if (auto ok = read_layer_info(*reader, reader->length(), f, layers, budget, warnings); !ok)
      return std::unexpected(ok.error());
  } catch (const std::bad_alloc&) {
    return std::unexpected(FileError{"out of memory", FileErrorKind::TooLarge});
  }
  return layers;
}

std::expected<PsdImport, FileError> read_document(const std::filesystem::path& path,
                                                  const std::string& name) {
  return read_document(path, name, memory_total());
}

std::expected<PsdImport, FileError> read_document(const std::filesystem::path& path,
                                                  const std::string& name,
                                                  std::uint64_t budget_bytes) {
  auto reader = open_reader(path);
  if (!reader) return std::unexpected(reader.error());
  ImportBudget budget{0, budget_bytes};
  try {
    return read_from(*reader, name, budget);
  } catch (const std::bad_alloc&) {
    return std::unexpected(FileError{"out of memory", FileErrorKind::TooLarge});
  }
}

}  // namespace psd
