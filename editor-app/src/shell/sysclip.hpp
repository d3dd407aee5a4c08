// The system clipboard client. The window toolkit's clipboard carries text only, so images and
// file lists go through the desktop's own command-line clients, spawned with an argument vector
// (never a shell): wl-copy and wl-paste under Wayland, xclip under X11. An image leaves as PNG
// ("image/png") and comes back from PNG as 8-bit RGBA; files come as "file://" lines
// ("text/uri-list").
//
// A board is opened for one copy or paste on the interface thread. Reading waits for the client
// (with a deadline); writing hands the pixels to a "clipboard" thread that encodes the PNG and
// feeds the client, so that the interface thread never encodes.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hooks.hpp"
#include "io/codec.hpp"
#include "raster/pack.hpp"

namespace sysclip {

namespace fs = std::filesystem;

// Straight 8-bit RGBA in sRGB, rows top to bottom without gaps. The decoder's own list, so that
// a decoded picture is handed over without a copy.
struct Image {
  std::uint64_t width = 0, height = 0;
  io::SampleList<std::uint8_t> rgba;
};

// The largest side of a pasted image: a larger one is refused from its header, before its
// pixels are allocated.
inline constexpr std::uint64_t MAX_SIDE = raster::MAX_SIDE;

// What a paste holds per pixel beside the decoder's own samples at its fullest: the RGBA bytes,
// the float layer with its converted copy (16 + 16) and the 16-bit layer made from them (8).
inline constexpr std::uint64_t PASTE_BYTES_PER_PIXEL = 4 + 32 + 8;

enum class ImageFault : std::uint8_t {
  None,      // no image, or one that cannot be read
  TooLarge,  // a side above MAX_SIDE, or more than the memory budget holds
};

// ---- the data the clients exchange ----

// The "%XX" escapes of a URI part decoded; none for a broken escape or an encoded NUL.
std::optional<std::string> percent_decode(std::string_view s);
// The local paths of a "text/uri-list": one URI a line (CR LF or LF), "#" lines are comments.
// Only "file:" URIs with an empty host or "localhost" give a path; the rest are skipped.
std::vector<fs::path> file_paths(std::string_view uri_list);

// PNG of straight 8-bit RGBA (fast compression), handed to `sink` piece by piece; an error text
// when the image is malformed or the sink refuses (it returns false).
using PngSink = std::function<bool(std::span<const std::uint8_t>)>;
std::expected<void, std::string> write_png(const raster::ByteImage& image, const PngSink& sink);
// The same into one byte list.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const raster::ByteImage& image);
// The image of PNG bytes as 8-bit RGBA (grey, palette and 16-bit files converted); TooLarge from
// the header alone for a side above MAX_SIDE or when its samples and the paste's
// PASTE_BYTES_PER_PIXEL would not fit `budget` bytes (io::decode_budget for a paste); None for
// anything that does not decode.
std::expected<Image, ImageFault> decode_png(std::span<const std::uint8_t> png,
                                            std::uint64_t budget);

// ---- the board ----

// Reported once by the writer thread: nothing, or why the clipboard did not take the image.
using PutDone = std::function<void(std::expected<void, std::string>)>;

class Board {
 public:
  virtual ~Board() = default;
  // Starts putting the image on the clipboard; an error when nothing could be started. Once
  // started, `done` is called exactly once from another thread.
  virtual std::expected<void, std::string> put_image(raster::ByteImage image, PutDone done) = 0;
  // The files on the clipboard (empty when it holds no file list).
  virtual std::vector<fs::path> files() = 0;
  // The image on the clipboard.
  virtual std::expected<Image, ImageFault> image() = 0;
};

// Starts a named worker thread; false when it could not start.
using Spawner = hooks::Spawner;

// The desktop's clipboard: wl-clipboard when a Wayland display is named and wl-copy is found,
// else xclip when an X display is named and xclip is found; an error otherwise. Its writer
// threads are started with `spawn`.
std::expected<std::shared_ptr<Board>, std::string> open(const Spawner& spawn);

// ---- the client processes ----

// The argument vectors of one client family.
struct Client {
  std::vector<std::string> put;    // reads the data on its standard input ("{}": the type)
  std::vector<std::string> get;    // writes the data of a type on its standard output
  std::vector<std::string> types;  // lists the offered types, one a line
};
Client xclip_client();
Client wayland_client();
// `argv` with every "{}" element replaced by `type`.
std::vector<std::string> with_type(const std::vector<std::string>& argv, std::string_view type);

// Runs the program and collects its standard output; an error when it cannot start, exits
// other than 0, writes more than `max_bytes` or takes longer than `timeout_ms` (it is then
// killed).
std::expected<std::vector<std::uint8_t>, std::string> run_output(
    const std::vector<std::string>& argv, int timeout_ms, std::uint64_t max_bytes);

// A board over one client family (the program's board, and tests that run a client).
std::shared_ptr<Board> board_of(Client client, Spawner spawn);

}  // namespace sysclip
