/*
 * Turns the bytes of one layer record into a LayerRecord, maps stored blend keys to blend modes
 * and tallies features from finished records. The reader's position is the state the parsing steps
 * share, so fields must be taken in file order: fixed fields, channel list, blending, then the
 * extra data with mask, ranges, name and tagged blocks. The channel list has to be filled before
 * the mask data, whose layout depends on it. Stored lengths become end positions that later reads
 * are held to. A failed read returns its error and the partly filled record is dropped.
 */
#include "psd/records.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <span>

#include <fmt/format.h>

#include "psd/channels.hpp"
#include "psd/private.hpp"
#include "psd/vector.hpp"
#include "psd/write.hpp"

namespace psd {

namespace {

using io::FileError;

template <class T>
using Result = std::expected<T, FileError>;

constexpr std::uint64_t MAX_RECORD_CHANNELS =
    MAX_CHANNELS + 1;  // the colour planes, alpha and a mask

// Keys whose mere presence marks a feature.
bool one_of(std::string_view key, std::initializer_list<std::string_view> keys) {
  return std::find(keys.begin(), keys.end(), key) != keys.end();
}

// Big-endian, so bytes 00 00 01 02 give 258. There is no bounds check: the caller must know that
// four bytes exist from `at`.
std::uint32_t be32_at(std::span<const std::uint8_t> d, std::size_t at) {
  return std::uint32_t{d[at]} << 24 | std::uint32_t{d[at + 1]} << 16 |
         std::uint32_t{d[at + 2]} << 8 | d[at + 3];
}

// A feather as stored (f64); not finite is absent, the rest clamped to 0..1000 pixels.
Result<std::optional<float>> read_feather(PsdReader& r) {
  std::uint8_t b[8];
  if (auto ok = r.read_exact(b); !ok) return std::unexpected(ok.error());
  std::uint64_t bits = 0;
  // Shifting the bytes in makes the result independent of the host's byte order: 40 14 followed by
  // six zero bytes becomes 5.0.
  for (const std::uint8_t v : b) bits = bits << 8 | v;
  double f = 0;
  std::memcpy(&f, &bits, sizeof f);
  // Tested before the clamp, which would turn an infinity into 0 or 1000 and has no meaning for
  // NaN. The eight bytes are consumed either way, so the next parameter still lines up.
  if (!std::isfinite(f)) return std::optional<float>{};
  return std::optional<float>{static_cast<float>(std::clamp(f, 0.0, 1000.0))};
}

// Leaves the reader exactly at the end of the block on success, however much of it was understood.
// `rec.channels` must already be filled.
Result<void> read_mask_data(PsdReader& r, LayerRecord& rec) {
  auto n = r.read_u32();
  if (!n) return std::unexpected(n.error());
  if (auto ok = r.require(*n); !ok) return ok;
  const std::uint64_t end = r.pos() + *n;
  // The rectangle, default colour and flags take 18 bytes. A shorter block, including an empty
  // one, leaves `rec.mask` unset and is skipped below.
  if (*n >= 18) {
    auto m = read_rect(r);
    if (!m) return std::unexpected(m.error());
    std::uint8_t mb[2];
    if (auto ok = r.read_exact(mb); !ok) return std::unexpected(ok.error());
    rec.mask = MaskData{*m, mb[0], (mb[1] & 2) != 0};
    const bool has_real = std::any_of(rec.channels.begin(), rec.channels.end(),
                                      [](const ChannelInfo& c) { return c.id == -3; });
    // Length alone can't tell that a real mask is present: 18 bytes plus a full set of parameters
    // (1 + 1 + 8 + 1 + 8) is 37, already over 36. Without the channel test those parameters would
    // be read as a rectangle.
    if (*n >= 36 && has_real) {
      std::uint8_t rb[2];
      if (auto ok = r.read_exact(rb); !ok) return std::unexpected(ok.error());
      auto rr = read_rect(r);
      if (!rr) return std::unexpected(rr.error());
      // The order is reversed here: flags and colour come before the rectangle. The flags byte
      // rb[0] is not kept.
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
      // The values carry no labels, so they must be read in this order, one for each bit set. With
      // flags 3, a density byte is followed by eight bytes of feather.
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
  // The positions are unsigned: without this test, a reader past the end would make the skip
  // length wrap to a huge number.
  if (r.pos() > end) return std::unexpected(corrupt(fmt::format("truncated at {}", end)));
  return r.skip(end - r.pos());
}

}  // namespace

Result<LayerRecord> read_layer_record(PsdReader& r, const Frame& f) {
  LayerRecord rec;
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
    // Ids are stored as signed 16-bit values but read unsigned: 65535 becomes -1 and 65533 becomes
    // -3, the id the mask data looks for.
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
  // Bytes left in the extra data, giving 0 instead of wrapping when the reader has passed its end.
  auto left = [&] { return extra_end - std::min(extra_end, r.pos()); };

  if (auto ok = read_mask_data(r, rec); !ok) return std::unexpected(ok.error());
  // The mask block checks its length against the file, not against this record's extra data, so an
  // overrun has to be caught here.
  if (r.pos() > extra_end)
    return std::unexpected(corrupt(fmt::format("truncated at {}", extra_end)));

  auto ranges = r.read_u32();
  if (!ranges) return std::unexpected(ranges.error());
  if (*ranges > left()) return std::unexpected(corrupt(fmt::format("truncated at {}", r.pos())));
  {
    std::vector<std::uint8_t> rb(*ranges);
    if (auto ok = r.read_exact(rb); !ok) return std::unexpected(ok.error());
    const bool zeros = std::all_of(rb.begin(), rb.end(), [](std::uint8_t v) { return v == 0; });
    // Each group of four must be 0, 0, 255, 255, the full range that changes nothing. All zeros or
    // no bytes at all also count as no blending ranges.
    bool pass_all = rb.size() % 4 == 0;
    for (std::size_t i = 0; pass_all && i < rb.size(); i += 4)
      pass_all = rb[i] == 0 && rb[i + 1] == 0 && rb[i + 2] == 255 && rb[i + 3] == 255;
    rec.blend_ranges = !(zeros || pass_all);
  }

  auto name_len = r.read_u8();
  if (!name_len) return std::unexpected(name_len.error());
  // The length byte and name together fill a multiple of 4, and the length byte is already read. A
  // 3-letter name leaves 3 bytes, a 4-letter one 7, and an empty one still 3.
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
    // Signature, key and length are the 12 bytes the loop test guarantees, so this never lies
    // beyond `extra_end`.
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
    // Zero for a block passed over unread. A key whose branch looks at the bytes must therefore
    // also be in the `wanted` list, or its size test quietly fails.
    const std::size_t m = d.size();
    if (key == "luni" && m >= 4) {
      // Replaces the Latin-1 name read earlier. The first four bytes are the count of UTF-16
      // units.
      rec.name = trim_nuls(utf16_to_utf8(utf16_units(std::span(d).subspan(4), be32_at(d, 0))));
    } else if ((key == "lsct" || key == "lsdk") && m >= 4) {
      rec.section = be32_at(d, 0);
      // The key sits at bytes 8 to 11, so a block shorter than 12 bytes gives a section type
      // without a key.
      rec.section_key =
          m >= 12 ? std::optional(std::string(d.begin() + 8, d.begin() + 12)) : std::nullopt;
    } else if (key == "lspf") {
      if (m >= 4 && be32_at(d, 0) != 0) rec.layer_options = true;
    } else if (key == "brst") {
      if (m >= 4) rec.layer_options = true;
    } else if (key == "clbl" || key == "tsly") {
      // For these two keys zero is the setting worth reporting; for the four in the next branch it
      // is any value but zero.
      if (m >= 1 && d[0] == 0) rec.layer_options = true;
    } else if (one_of(key, {"infx", "knko", "lmgm", "vmgm"})) {
      if (m >= 1 && d[0] != 0) rec.layer_options = true;
    } else if (key == "iOpa") {
      if (m >= 1) rec.fill_opacity = d[0];
    } else if (one_of(key, {"lfx2", "lmfx", "lrFX"})) {
      // Presence is enough here and in the similar branches below: these keys are not in `wanted`,
      // so `d` is empty.
      rec.effects = true;
    } else if (one_of(key, {"TySh", "tySh"})) {
      rec.text = true;
    } else if (one_of(key, {"PlLd", "plLd", "SoLd", "SoLE"})) {
      rec.smart_object = true;
    } else if (one_of(key, {"artb", "artd", "abdd"})) {
      rec.artboard = true;
    } else if (key == "vmsk" || key == "vsms") {
      if (m >= 8) {
        // The flags follow a four-byte field and the path data starts at byte 8. Bit 4 switches
        // the mask off, in which case its paths are not read and only the fact is kept; bit 1
        // inverts it.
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
    // Measured from the block's end, not from `d`, so it works for read, unread and moved-out
    // blocks alike.
    if (auto ok = r.skip(block_end - r.pos()); !ok) return std::unexpected(ok.error());
  }
  // Done after the loop because it needs the flag from a block that may come anywhere.
  // `fill_layer` stays set as well.
  if (rec.fill_layer && (rec.rect.width() == 0 || rec.rect.height() == 0))
    rec.adjustment_layer = true;
  // Puts the reader at the next record, whether the loop stopped at a foreign signature or with
  // fewer than 12 bytes left.
  if (auto ok = r.skip(extra_end - r.pos()); !ok) return std::unexpected(ok.error());
  return rec;
}

// Searches by asking `blend_key` for each mode's key, so there is no second table to keep in step.
// The comparison covers trailing spaces: "div" does not match "div ".
document::BlendMode blend_mode_from_key(std::string_view key) {
  for (std::uint8_t i = 0; i < document::BLEND_MODE_COUNT; ++i)
    if (psd::blend_key(static_cast<document::BlendMode>(i)) == key)
      return static_cast<document::BlendMode>(i);
  return document::BlendMode::Normal;
}

// Adds to the totals already in `w`, so it should be called once for each record.
void count_features(const LayerRecord& rec, PsdWarnings& w) {
  auto count = [&](bool on, Warn k) { w.counts[k] += on ? 1 : 0; };
  count(rec.effects, W_EFFECTS);
  // A vector mask that was read but holds no paths is not counted.
  count(rec.vector_mask && !rec.vector_mask->empty(), W_VECTOR);
  count(rec.vector_mask_off, W_VECTOR_OFF);
  count(rec.artboard, W_ARTBOARDS);
  count(rec.text, W_TEXT);
  count(rec.smart_object, W_SMART);
  count(rec.blend_ranges, W_BLEND_RANGES);
  // Several kinds of block set this one flag, so a layer with three of them still adds 1.
  count(rec.layer_options, W_LAYER_OPTIONS);
  // Fill opacity is merged into opacity; in these modes that changes the look.
  count(rec.fill_opacity && *rec.fill_opacity != 255 &&
            one_of(rec.blend, {"idiv", "lbrn", "div ", "lddg", "vLit", "lLit", "hMix", "diff"}),
        W_FILL_OPACITY);
}

}  // namespace psd
