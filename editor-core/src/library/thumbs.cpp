/*
 * Stored thumbnails are turned into pixels for display, and the load and make loops are given
 * their callbacks here. On the load path a row's bytes are copied out under the catalogue lock,
 * decoded to RGBA after it is released, classed as picture, black or missing, and sent as the
 * matching reply. The make path runs a supplied function on a path and sends back the photo's id
 * with a stamp.
 */
#include "library/thumbs.hpp"

#include <cmath>

#include "catalog/db.hpp"
#include "io/codec.hpp"
#include "io/decode.hpp"

namespace library {

unsigned thumb_make_threads(std::optional<unsigned> cores) {
  if (!cores) return 2;
  // Half the cores, kept within 1 to 3: 1 core gives 0, raised to 1; 4 give 2; 16 give 8, lowered
  // to 3.
  return std::clamp(*cores / 2, 1u, 3u);
}

std::optional<ThumbPixels> decode_thumbnail(std::span<const std::uint8_t> bytes) {
  // The catalogue stores JPEG; any format the decoder recognises is taken all the same.
  const auto format = io::sniff_format(bytes).value_or(io::ImageFormat::Jpeg);
  // A catalogue row is outside bytes like any file: its four bytes a pixel of RGBA are charged
  // with the decoder's samples.
  auto img = io::decode_budgeted(format, bytes, 4, io::decode_budget());
  if (!img) return std::nullopt;
  // Widened before multiplying, so the product is not cut to 32 bits.
  const std::size_t n = static_cast<std::size_t>(img->width) * img->height;
  const unsigned channels = io::kind_channels(img->kind);
  ThumbPixels out;
  out.width = img->width;
  out.height = img->height;
  out.rgba.resize(n * 4);
  // Every kind comes down to 8 bits per sample (16-bit samples keep their high byte, floats are
  // clamped), grey spreads to the three colours, a missing alpha is opaque.
  const auto sample = [&](std::size_t i) -> std::uint8_t {
    if (!img->u8.empty()) return img->u8[i];
    // The high byte is kept without rounding: 0x80FF becomes 0x80.
    if (!img->u16.empty()) return static_cast<std::uint8_t>(img->u16[i] >> 8);
    const float v = img->f32[i];
    // 0.5 gives 127.5 and rounds to 128. A NaN fails the first comparison and becomes 0, so the
    // cast never sees a value outside 0 to 255.
    return static_cast<std::uint8_t>(std::round((v > 0 ? (v < 1 ? v : 1) : 0) * 255.0f));
  };
  for (std::size_t p = 0; p < n; ++p) {
    const std::size_t at = p * channels;
    std::uint8_t* o = &out.rgba[p * 4];
    // One or two channels mean grey, the second being alpha; three or four mean colour, the fourth
    // being alpha.
    if (channels <= 2) {
      o[0] = o[1] = o[2] = sample(at);
      o[3] = channels == 2 ? sample(at + 1) : 255;
    } else {
      o[0] = sample(at);
      o[1] = sample(at + 1);
      o[2] = sample(at + 2);
      o[3] = channels == 4 ? sample(at + 3) : 255;
    }
  }
  return out;
}

std::optional<std::vector<std::uint8_t>> read_stored_thumbnail(std::int64_t id) {
  const catalog::Locked locked = catalog::lock();
  if (!locked.catalog()) return std::nullopt;
  auto st = catalog::Statement::prepare(locked, *locked.catalog(),
                                        "SELECT thumb FROM photos WHERE id = ?1", {id});
  if (!st) return std::nullopt;
  auto row = st->step();
  // A failed step, no row and a column that is not a blob, such as NULL, all give no thumbnail.
  if (!row || !*row || st->type(0) != SQLITE_BLOB) return std::nullopt;
  const auto bytes = st->blob(0);
  // Copied because the statement that supplies the bytes ends with this function, as does the
  // lock; the caller then decodes without holding it.
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

Loaded loaded_from(const std::optional<std::vector<std::uint8_t>>& blob) {
  if (!blob) return {};
  auto pixels = decode_thumbnail(*blob);
  if (!pixels) return {};
  // Alpha is not looked at, so a fully transparent black picture also counts as black. The loop
  // stops at the first pixel with any colour.
  bool black = true;
  for (std::size_t i = 0; i + 3 < pixels->rgba.size() && black; i += 4)
    black = pixels->rgba[i] == 0 && pixels->rgba[i + 1] == 0 && pixels->rgba[i + 2] == 0;
  if (black) return Loaded{LoadedKind::Black, {}};
  return Loaded{LoadedKind::Picture, std::move(*pixels)};
}

void thumb_load_thread(std::shared_ptr<LoadQueue> queue,
                       chan::Sender<library::LibraryReply> replies, std::function<void()> repaint) {
  thumb_load_loop(
      *queue, [](const library::ThumbKey& key) { return read_stored_thumbnail(key.id); },
      [&](const library::ThumbKey& key, Loaded loaded) {
        switch (loaded.kind) {
          case LoadedKind::Picture:
            return replies.send(library::ThumbnailReply{
                key, {loaded.pixels.width, loaded.pixels.height, std::move(loaded.pixels.rgba)}});
          case LoadedKind::Black:
            return replies.send(library::BlackThumbnailReply{key});
          case LoadedKind::Missing:
            break;
        }
        // A missing or undecodable thumbnail is answered too, so the receiver hears about the key
        // in all three cases.
        return replies.send(library::NoThumbnailReply{key});
      },
      repaint);
}

void thumb_make_thread(std::shared_ptr<MakeQueue> queue,
                       chan::Sender<library::LibraryReply> replies, std::function<void()> repaint,
                       std::function<std::uint64_t(const std::string& path)> make,
                       unsigned makers) {
  // Held until the make loop returns, and counted as one more than the makers: 3 makers give 4.
  const io::BudgetShare share(makers + 1);
  thumb_make_loop(
      *queue, [&](const std::string& path) -> std::uint64_t { return make ? make(path) : 0; },
      [&](std::int64_t id, std::uint64_t stamp) {
        return replies.send(library::ThumbnailMadeReply{id, stamp});
      },
      repaint);
}

}  // namespace library
