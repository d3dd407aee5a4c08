#include "psd/private.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <filesystem>

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include "adjust/text.hpp"
#include "develop/text.hpp"
#include "gpu/develop/full.hpp"
#include "gpu/develop/inputs.hpp"
#include "io/mod.hpp"
#include "notation.hpp"
#include "raw/source.hpp"

namespace psd {

namespace {

// Calls `f(line)` for each line split at line feeds, one trailing carriage return dropped.
template <class F>
void for_lines(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
}

// key=value lines, both trimmed; lines without "=" are skipped.
template <class F>
void for_pairs(std::string_view text, F&& f) {
  for_lines(text, [&](std::string_view line) {
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return;
    f(notation::trim_space(line.substr(0, eq)), notation::trim_space(line.substr(eq + 1)));
  });
}

std::optional<std::uint64_t> unsigned_number(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<float> finite_number(std::string_view s) {
  const auto v = notation::read_f32(s);
  if (!v || !std::isfinite(*v)) return std::nullopt;
  return v;
}

std::vector<float> numbers(std::string_view s) {
  std::vector<float> out;
  while (true) {
    s = notation::trim_space(s);
    if (s.empty()) break;
    const auto end = s.find_first_of(" \t");
    if (auto v = finite_number(s.substr(0, end))) out.push_back(*v);
    if (end == std::string_view::npos) break;
    s.remove_prefix(end);
  }
  return out;
}

std::string part_text(const gradmask::MaskWindow& w) {
  std::string shape;
  const auto& g = w.geometry;
  switch (w.kind) {
    case 0:
    case 2:
      shape =
          fmt::format("{} {} {} {} {} {}", w.kind == 0 ? "radial" : "rect", short_float(g[0]),
                      short_float(g[1]), short_float(g[2]), short_float(g[3]), short_float(g[4]));
      break;
    case 1:
      shape = fmt::format("linear {} {} {} {}", short_float(g[0]), short_float(g[1]),
                          short_float(g[2]), short_float(g[3]));
      break;
    default:
      shape = "polygon";
      // Appended piece by piece, as in glsl_struct: " " + std::string warns falsely at -O3.
      for (const auto& p : w.points)
        shape.append(" ").append(short_float(p[0])).append(" ").append(short_float(p[1]));
  }
  return fmt::format("shape={}\nfeather={}\ninvert={}\nsubtract={}\n", shape,
                     short_float(w.softness), w.inverted ? 1 : 0, w.subtract ? 1 : 0);
}

}  // namespace

std::string short_float(float v) {
  if (!std::isfinite(v)) v = 0.0f;
  char buf[128];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string adjust_block(const adjust::Adjustments& a) {
  return adjust_text::write(a);
}

std::string scan_block(const scan::Scan& s, bool shown) {
  adjust::Adjustments a;
  a.scan = s;
  std::string out = adjust_text::write(a);
  if (!shown) out += "scan.visible=0\n";
  return out;
}

std::string raw_block(const document::RawSource& raw, std::uint8_t mode, std::uint8_t space,
                      std::uint64_t width, std::uint64_t height) {
  std::string out = develop_text::write(raw.develop);
  out += raw::shot_text(gpu::develop::shot_from(raw.shot));
  // The pixels are trusted as the development of these settings when they carry the marker,
  // when nothing could develop them again, or when their key is that of these settings.
  const bool readable = !raw.missing && (!raw.decode || raw.decode->source_readable);
  const bool current = raw.key == document::NO_DEVELOP_KEY || !readable ||
                       document::develop_key(raw, mode, space, width, height) == raw.key;
  out += fmt::format("file_name={}\nsize={} {}\nengine={}\n", develop_text::one_line(raw.name),
                     width, height, current ? RAW_ENGINE : 0u);
  for (const develop::GeomOp& op : raw.geometry) out += fmt::format("geom={}\n", op.to_text());
  // The source file: its bytes travel in the file block when the layer holds them, else its
  // path and fingerprint let a reopened document find it again (only if it is unchanged).
  const document::DecodeSlot* slot = raw.decode.get();
  if (slot && slot->bytes) {
    out += fmt::format("file_len={}\n", slot->bytes->size());
  } else if (slot && slot->path) {
    out += fmt::format("file.path={}\nfile.print={}\n",
                       develop_text::one_line(slot->path->string()), slot->fingerprint);
  } else {
    out += fmt::format("file.print={}\n", slot ? slot->fingerprint : std::string());
  }
  return out;
}

const std::vector<std::uint8_t>* raw_file_bytes(const document::RawSource& raw) {
  return raw.decode && raw.decode->bytes ? raw.decode->bytes.get() : nullptr;
}

std::optional<std::string> file_fingerprint(const std::filesystem::path& path) {
  // Only regular files are opened, and without blocking: the path comes from a file, and a
  // FIFO or device named there must neither stall the reader nor be read without end.
  auto opened = io::open_regular(path);
  if (!opened) return std::nullopt;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{opened->fd};
  std::vector<std::uint8_t> head(
      static_cast<std::size_t>(std::min<std::uint64_t>(opened->size, raw::FINGERPRINT_PREFIX)));
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n =
        ::pread(opened->fd, head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // shrunk or unreadable: not the file that was recorded
    got += static_cast<std::size_t>(n);
  }
  return fmt::format("{} {:016x}", opened->size, raw::fnv1a64(head));
}

std::string mask_parts_block(std::span<const gradmask::MaskWindow> parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += "--\n";
    out += part_text(parts[i]);
  }
  return out;
}

std::string block_text(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const std::uint8_t b = bytes[i];
    const std::size_t n = b < 0x80         ? 1
                          : (b >> 5) == 6  ? 2
                          : (b >> 4) == 14 ? 3
                          : (b >> 3) == 30 ? 4
                                           : 0;
    bool ok = n > 0 && i + n <= bytes.size();
    for (std::size_t k = 1; ok && k < n; ++k) ok = (bytes[i + k] & 0xC0) == 0x80;
    if (ok && n > 1) {
      // Overlong forms, surrogates and values past U+10FFFF are invalid too.
      std::uint32_t c = b & (0x7F >> n);
      for (std::size_t k = 1; k < n; ++k) c = c << 6 | (bytes[i + k] & 0x3F);
      ok = !(n == 2 && c < 0x80) && !(n == 3 && c < 0x800) && !(n == 4 && c < 0x10000) &&
           !(c >= 0xD800 && c < 0xE000) && c <= 0x10FFFF;
    }
    if (!ok) {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    out.append(reinterpret_cast<const char*>(bytes.data() + i), n);
    i += n;
  }
  while (!out.empty() && out.back() == '\0') out.pop_back();
  return out;
}

std::optional<std::string> text_value(std::string_view text, std::string_view key) {
  std::optional<std::string> out;
  for_lines(text, [&](std::string_view line) {
    if (!out && line.starts_with(key))
      out = std::string(notation::trim_space(line.substr(key.size())));
  });
  return out;
}

ScanSettings read_scan_block(std::string_view text) {
  ScanSettings out;
  out.scan = adjust_text::parse(text).scan;
  for_lines(text, [&](std::string_view line) {
    if (notation::trim_space(line) == "scan.visible=0") out.shown = false;
  });
  return out;
}

std::optional<gradmask::MaskWindow> parse_shape_part(std::string_view text) {
  std::optional<gradmask::MaskWindow> shape;
  gradmask::MaskWindow w;
  w.softness = 0.5f;
  for_pairs(text, [&](std::string_view key, std::string_view value) {
    if (key == "shape") {
      // A later shape line replaces an earlier one, also when it is not accepted.
      shape.reset();
      const auto sp = value.find_first_of(" \t");
      const std::string_view name = value.substr(0, sp);
      const std::vector<float> v =
          numbers(sp == std::string_view::npos ? std::string_view{} : value.substr(sp));
      gradmask::MaskWindow s;
      if ((name == "radial" || name == "rect") && v.size() == 5) {
        s.kind = name == "radial" ? 0 : 2;
        std::copy(v.begin(), v.end(), s.geometry.begin());
        s.geometry[2] = std::max(s.geometry[2], 0.5f);
        s.geometry[3] = std::max(s.geometry[3], 0.5f);
      } else if (name == "linear" && v.size() == 4) {
        s.kind = 1;
        std::copy(v.begin(), v.end(), s.geometry.begin());
      } else if (name == "polygon" && v.size() >= 6 && v.size() % 2 == 0) {
        s.kind = 3;
        for (std::size_t i = 0; i < v.size(); i += 2) s.points.push_back({v[i], v[i + 1]});
      } else {
        return;
      }
      shape = std::move(s);
    } else if (key == "feather") {
      const auto f = finite_number(value);
      w.softness = f ? std::clamp(*f, 0.0f, 1.0f) : 0.5f;
    } else if (key == "invert") {
      w.inverted = value == "1";
    } else if (key == "subtract") {
      w.subtract = value == "1";
    }
  });
  if (!shape) return std::nullopt;
  shape->softness = w.softness;
  shape->inverted = w.inverted;
  shape->subtract = w.subtract;
  return shape;
}

std::vector<gradmask::MaskWindow> read_shape_parts(std::string_view text) {
  std::vector<gradmask::MaskWindow> out;
  // Parts are separated by a line "--": cut at every "--\n" (the line feed before it ends the
  // previous part's last line).
  while (true) {
    const auto cut = text.find("--\n");
    if (auto part = parse_shape_part(text.substr(0, cut))) out.push_back(std::move(*part));
    if (cut == std::string_view::npos) break;
    text.remove_prefix(cut + 3);
  }
  return out;
}

std::optional<document::RawSource> read_raw_source(
    std::string_view text, std::optional<std::span<const std::uint8_t>> file) {
  document::RawSource out;
  const std::optional<std::string> print = text_value(text, "file.print=");
  if (!file && !print) return std::nullopt;
  auto slot = std::make_shared<document::DecodeSlot>();
  if (file) {
    // The true length travels in the text; the block itself is zero-filled to a multiple of 4.
    std::span<const std::uint8_t> bytes = *file;
    if (const auto len = text_value(text, "file_len="))
      if (const auto n = unsigned_number(*len); n && *n < bytes.size())
        bytes = bytes.first(static_cast<std::size_t>(*n));
    slot->bytes = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    slot->fingerprint = raw::fingerprint(bytes);
  } else {
    slot->fingerprint = *print;
    if (auto path = text_value(text, "file.path="); path && !path->empty()) {
      slot->path = std::filesystem::path(*path);
      // The path is followed only to the very file that was recorded: same length and the
      // same leading bytes. Anything else leaves the layer without its source.
      const auto found = file_fingerprint(*slot->path);
      slot->source_readable = found && !print->empty() && *found == *print;
    } else {
      slot->source_readable = false;
    }
  }
  out.missing = !slot->source_readable;
  out.decode = std::move(slot);
  out.key = 0;
  for_pairs(text, [&](std::string_view key, std::string_view value) {
    if (key == "geom") {
      if (auto op = develop::GeomOp::parse(value)) out.geometry.push_back(std::move(*op));
    } else if (key == "engine") {
      const auto v = unsigned_number(value);
      out.key = v && *v == RAW_ENGINE ? document::NO_DEVELOP_KEY : 0;
    } else if (key == "file_name") {
      out.name = std::string(value);
    }
  });
  // The shot description: numbers that do not read as finite fall back to their defaults, the
  // white and the baseline exposure are clamped to what a camera can record.
  camcolor::AsShot& shot = out.shot;
  for_pairs(text, [&](std::string_view key, std::string_view value) {
    const auto number = [&](float fallback) { return finite_number(value).value_or(fallback); };
    if (key == "iso") {
      shot.iso_speed = number(0.0f);
    } else if (key == "focal") {
      shot.focal_len = number(0.0f);
    } else if (key == "shutter") {
      shot.shutter = number(0.0f);
    } else if (key == "aperture") {
      shot.aperture = number(0.0f);
    } else if (key == "shot_temperature") {
      shot.temperature = std::clamp(number(6504.0f), 1000.0f, 50000.0f);
    } else if (key == "shot_tint") {
      shot.tint = std::clamp(number(0.0f), -150.0f, 150.0f);
    } else if (key == "baseline_ev") {
      shot.baseline_exposure = std::clamp(number(0.0f), -5.0f, 5.0f);
    } else if (key == "lens") {
      shot.lens = std::string(value);
    } else if (key == "camera") {
      shot.camera = std::string(value);
    } else if (key == "mono") {
      shot.no_color = value == "1";
    }
  });
  out.develop = develop_text::parse_fields(text);
  return out;
}

}  // namespace psd
