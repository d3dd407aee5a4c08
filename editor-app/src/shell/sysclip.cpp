/*
 * Moves images and file lists through the desktop clipboard by running command-line clients and
 * talking to them over pipes. For a copy, ClientBoard::put_image starts the client on the calling
 * thread, then a worker streams write_png's output into the pipe, closes it and collects the
 * client's exit with reap. For a paste, files() and image() first check the cached type list, then
 * fetch the data with run_output on the calling thread and hand it to file_paths or decode_png.
 * open picks the client family, whose argument vectors carry "{}" where with_type puts the type.
 */
#include "shell/sysclip.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>

#include <fmt/format.h>
#include <png.h>

#include "io/decode.hpp"
#include "job.hpp"

extern char** environ;

namespace sysclip {

namespace {

// Gives 0 to 15, or -1 for anything that is not a hex digit; percent_decode tells a broken escape
// by the negative value.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only `s` is lowered, so `prefix` must already be in lower case or its capitals will never match.
bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

// Single pass: plain characters are copied and an escape consumes three, so "%41" gives 4 * 16 + 1
// = 65, 'A'. One bad escape discards the whole result rather than leaving a half-decoded name. A
// '+' stays a '+'.
std::optional<std::string> percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out.push_back(s[i]);
      continue;
    }
    // Both digits must lie inside `s`: in "a%4" the mark is at 1, and 1 + 2 >= 3 refuses it before
    // s[i + 2] is read.
    if (i + 2 >= s.size()) return std::nullopt;
    const int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    const char c = static_cast<char>(hi * 16 + lo);
    // A NUL would cut the path short wherever it is handed to the system.
    if (c == '\0') return std::nullopt;
    out.push_back(c);
    i += 2;
  }
  return out;
}

std::vector<fs::path> file_paths(std::string_view uri_list) {
  std::vector<fs::path> out;
  while (!uri_list.empty()) {
    const std::size_t nl = uri_list.find('\n');
    std::string_view line = uri_list.substr(0, nl);
    // The last line may lack its newline; emptying the view then ends the loop.
    uri_list = nl == std::string_view::npos ? std::string_view{} : uri_list.substr(nl + 1);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    if (!starts_with_nocase(line, "file:")) continue;
    std::string_view rest = line.substr(5);
    if (rest.starts_with("//")) {
      // file://host/path: the host must be this machine.
      rest.remove_prefix(2);
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) continue;
      const std::string_view host = rest.substr(0, slash);
      // The length test turns the prefix match into an exact one, so a longer name that merely
      // begins with "localhost" is refused.
      if (!host.empty() && !(host.size() == 9 && starts_with_nocase(host, "localhost"))) continue;
      rest.remove_prefix(slash);
    }
    // What follows a query or fragment mark is no part of the file's name.
    rest = rest.substr(0, rest.find_first_of("?#"));
    if (!rest.starts_with('/')) continue;
    // Decoding comes after the cut at '?' and '#', so a file name holding an encoded "%23" keeps
    // its '#'.
    const auto decoded = percent_decode(rest);
    if (!decoded || decoded->empty()) continue;
    out.emplace_back(*decoded);
  }
  return out;
}

namespace {

// What libpng's callbacks reach through the io pointer, while the error callback is given `msg`.
// It lives in write_png's frame and must outlast the png struct.
struct PngWrite {
  const PngSink* sink;
  bool refused;
  io::PngMessage msg;
};

// libpng calls this for each piece of output. png_error does not return: control jumps back to the
// setjmp in png_write_c, so this frame too must hold nothing that needs a destructor.
void png_sink_write(png_structp p, png_bytep d, png_size_t n) {
  auto* w = static_cast<PngWrite*>(png_get_io_ptr(p));
  if (!(*w->sink)(std::span<const std::uint8_t>(d, n))) {
    w->refused = true;
    png_error(p, "the reader went away");
  }
}
void png_sink_flush(png_structp) {}

// libpng reports errors by longjmp: this frame holds nothing with a destructor.
bool png_write_c(png_structp p, png_infop info, png_bytepp rows, unsigned w, unsigned h) {
  // A libpng error in any of the calls below lands here a second time with a non-zero value, and
  // the caller sees a plain false.
  if (setjmp(png_jmpbuf(p))) return false;
  // The receiving program decodes it once: speed matters more than size, and the sub filter
  // alone keeps most of the gain of adaptive filtering on photographs at a fraction of its cost.
  png_set_compression_level(p, 1);
  png_set_filter(p, 0, PNG_FILTER_SUB);
  // Eight bits in four channels means libpng reads w * 4 bytes from each row pointer, which is how
  // write_png lays them out.
  png_set_IHDR(p, info, w, h, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_sRGB(p, info, PNG_sRGB_INTENT_PERCEPTUAL);
  png_write_info(p, info);
  png_write_image(p, rows);
  png_write_end(p, info);
  return true;
}

}  // namespace

std::expected<void, std::string> write_png(const raster::ByteImage& image, const PngSink& sink) {
  // Dividing the byte count avoids a product that could overflow. A 3 x 2 image needs 24 bytes: 24
  // / 4 / 3 = 2 passes, while 23 bytes give 5 / 3 = 1, less than 2, and are refused. The zero
  // tests come first because width is a divisor.
  if (image.width == 0 || image.height == 0 || image.width > MAX_SIDE || image.height > MAX_SIDE ||
      image.bytes.size() / 4 / image.width < image.height)
    return std::unexpected(fmt::format("no PNG of {} x {} from {} bytes", image.width, image.height,
                                       image.bytes.size()));
  PngWrite w{&sink, false, {}};
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &w.msg, io::png_fail, io::png_ignore_warning);
  if (!png) return std::unexpected(std::string("out of memory"));
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &w, png_sink_write, png_sink_flush);
  // The row table belongs to this frame and not to png_write_c, so the longjmp never skips its
  // destructor.
  std::vector<png_bytep> rows(image.height);
  for (std::size_t y = 0; y < image.height; ++y)
    rows[y] = const_cast<std::uint8_t*>(image.bytes.data()) + y * image.width * 4;
  const bool ok = info && png_write_c(png, info, rows.data(), static_cast<unsigned>(image.width),
                                      static_cast<unsigned>(image.height));
  // Reached after success and failure alike, since png_write_c returns normally in both cases;
  // this keeps the structs from leaking.
  png_destroy_write_struct(&png, info ? &info : nullptr);
  if (!ok) return std::unexpected(std::string(info ? w.msg.text : "out of memory"));
  return {};
}

// The sink only appends and never refuses. On an error the bytes gathered so far are dropped with
// `out`.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const raster::ByteImage& image) {
  std::vector<std::uint8_t> out;
  auto r = write_png(image, [&](std::span<const std::uint8_t> d) {
    out.insert(out.end(), d.begin(), d.end());
    return true;
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::expected<Image, ImageFault> decode_png(std::span<const std::uint8_t> png,
                                            std::uint64_t budget) {
  // The budget covers the decoder's samples and the later paste layers together, so an image that
  // would decode but could not then be pasted is refused here.
  auto decoded = io::decode_budgeted(io::ImageFormat::Png, png, PASTE_BYTES_PER_PIXEL, budget);
  if (!decoded)
    return std::unexpected(decoded.error().kind == io::CodecErrorKind::Limits ? ImageFault::TooLarge
                                                                              : ImageFault::None);
  io::CodecImage& c = *decoded;
  Image out;
  out.width = c.width;
  out.height = c.height;
  const std::size_t n = std::size_t{c.width} * c.height;
  // The common case moves the decoder's list instead of copying it, but only when its length
  // matches the dimensions, as users of `rgba` index by them.
  if (c.kind == io::ImageKind::Rgba8 && c.u8.size() == n * 4) {
    out.rgba = std::move(c.u8);
    return out;
  }
  const unsigned ch = io::kind_channels(c.kind);
  const bool wide = io::kind_sample_bytes(c.kind) == 2;
  // Four-byte samples have no conversion here. The length test is what allows `sample` to index
  // without checks below.
  if (io::kind_sample_bytes(c.kind) == 4 || (wide ? c.u16.size() : c.u8.size()) != n * ch)
    return std::unexpected(ImageFault::None);
  out.rgba.resize(n * 4);
  const auto sample = [&](std::size_t i) -> std::uint8_t {
    if (!wide) return c.u8[i];
    // Rounds to the nearest of 256 levels: 65535 gives 255, 128 gives 65407 / 65535 = 0 and 129
    // gives 65662 / 65535 = 1. The largest sum, 65535 * 255 + 32767, still fits 32 bits.
    return static_cast<std::uint8_t>((std::uint32_t{c.u16[i]} * 255 + 32767) / 65535);
  };
  // Each range covers whole rows and writes only their pixels, so the workers need no lock.
  // `out.rgba` must have its full size beforehand.
  job::parallel_ranges(c.height, 16, [&](std::size_t y0, std::size_t y1) {
    for (std::size_t i = y0 * c.width; i < y1 * c.width; ++i) {
      std::uint8_t* px = &out.rgba[i * 4];
      const std::size_t s = i * ch;
      // One and two channels are grey, spread over red, green and blue; without an alpha channel
      // the pixel becomes opaque.
      switch (ch) {
        case 1:
          px[0] = px[1] = px[2] = sample(s);
          px[3] = 255;
          break;
        case 2:
          px[0] = px[1] = px[2] = sample(s);
          px[3] = sample(s + 1);
          break;
        case 3:
          px[0] = sample(s), px[1] = sample(s + 1), px[2] = sample(s + 2);
          px[3] = 255;
          break;
        default:
          px[0] = sample(s), px[1] = sample(s + 1), px[2] = sample(s + 2);
          px[3] = sample(s + 3);
          break;
      }
    }
  });
  return out;
}

// ---- the client processes ----

Client xclip_client() {
  return Client{{"xclip", "-selection", "clipboard", "-t", "{}", "-i"},
                {"xclip", "-selection", "clipboard", "-t", "{}", "-o"},
                {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o"}};
}

Client wayland_client() {
  return Client{{"wl-copy", "--type", "{}"},
                {"wl-paste", "--no-newline", "--type", "{}"},
                {"wl-paste", "--list-types"}};
}

// Only an element that is exactly "{}" is replaced; braces inside a longer argument stay. The
// family's own vector is left untouched for the next call.
std::vector<std::string> with_type(const std::vector<std::string>& argv, std::string_view type) {
  std::vector<std::string> out = argv;
  for (std::string& a : out)
    if (a == "{}") a = std::string(type);
  return out;
}

namespace {

std::string errno_text(std::string_view what, int err) {
  return fmt::format("{}: {}", what, std::strerror(err));
}

// A spawned client: its process id and our end of the pipe to its standard input or from its
// standard output.
struct Child {
  pid_t pid = -1;
  int fd = -1;
};

// Starts `argv` (looked up in PATH) with one of its standard streams on a pipe to us and the
// others on /dev/null. No descriptor of ours reaches it: a putting client lives on after we
// are gone to serve the clipboard, and must hold nothing of this process open.
std::expected<Child, std::string> spawn(const std::vector<std::string>& argv, bool feeds_child) {
  if (argv.empty()) return std::unexpected(std::string("no program"));
  int fds[2];
  // O_CLOEXEC keeps both ends out of programs that other threads start meanwhile. A stray copy of
  // the write end would hold back the end of file for the reader.
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errno_text("pipe", errno));
  const int ours = feeds_child ? fds[1] : fds[0];
  // The child's end is closed in this process once the spawn is done, whatever its result. If our
  // copy stayed open, run_output would never read an end of file.
  const int theirs = feeds_child ? fds[0] : fds[1];
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so this replaces the /dev/null just opened on
  // that stream. The duplicate does not inherit O_CLOEXEC and so survives the exec.
  posix_spawn_file_actions_adddup2(&fa, theirs, feeds_child ? 0 : 1);
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  // The program ignores SIGPIPE for itself; the client gets the default back.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // A child inherits the signal mask of the thread that starts it; the empty mask makes sure
  // nothing blocked there stays blocked in the client.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The pointers borrow from `argv`, which outlives the call, and the array must end in a null
  // pointer.
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  ::close(theirs);
  if (rc != 0) {
    ::close(ours);
    return std::unexpected(errno_text(argv[0], rc));
  }
  return Child{pid, ours};
}

// Waits for the child's end until the deadline, then kills it; its exit status, or an error.
std::expected<int, std::string> reap(pid_t pid, std::chrono::steady_clock::time_point deadline,
                                     std::string_view name) {
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      return std::unexpected(fmt::format("{} ended by a signal", name));
    }
    if (r < 0 && errno != EINTR) return std::unexpected(errno_text("waitpid", errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(fmt::format("{} did not answer in time", name));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Walks PATH entry by entry, with a fallback when it is unset. Empty entries are skipped, so in
// "/a::/b" only "/a" and "/b" are tried.
bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/bin:/bin";
  while (true) {
    const std::size_t colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    if (!dir.empty()) {
      const std::string full = fmt::format("{}/{}", dir, program);
      if (::access(full.c_str(), X_OK) == 0) return true;
    }
    if (colon == std::string_view::npos) return false;
    rest.remove_prefix(colon + 1);
  }
}

// A variable set to an empty string counts as unset, so open does not choose a display that has no
// name.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}

// Allowed for each client run. A paste can make two, the type list and then the data, so it may
// hold the calling thread for about ten seconds.
constexpr int READ_TIMEOUT_MS = 5000;
constexpr int PUT_TIMEOUT_MS = 30000;
// Enough for the PNG of the largest picture a paste takes, with room to spare.
constexpr std::uint64_t MAX_CLIP_BYTES = std::uint64_t{4} << 30;
constexpr std::uint64_t MAX_LIST_BYTES = std::uint64_t{16} << 20;

constexpr std::string_view PNG_TYPE = "image/png";
constexpr std::string_view URI_TYPE = "text/uri-list";

// Writes all of `data` to the pipe; false when the reader went away.
bool write_all(int fd, std::span<const std::uint8_t> data) {
  // A pipe may take only part of the data; each round continues from the first byte not yet
  // written.
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return true;
}

// Holds one client family and the type list read from it. Reads run on the caller's thread;
// put_image passes its work to a thread from `spawn_` that captures no pointer to the board, so
// the board may go away while a copy is still running.
class ClientBoard final : public Board {
 public:
  ClientBoard(Client c, Spawner s) : client_(std::move(c)), spawn_(std::move(s)) {}

  std::expected<void, std::string> put_image(raster::ByteImage image, PutDone done) override {
    const std::vector<std::string> argv = with_type(client_.put, PNG_TYPE);
    // Started before the thread, so a program that cannot be started is reported by the return
    // value and `done` is not called.
    auto child = spawn(argv, true);
    if (!child) return std::unexpected(child.error());
    const Child c = *child;
    const std::string name = argv.front();
    // Shared so that copies of the body carry a pointer and not another set of pixels.
    auto pixels = std::make_shared<raster::ByteImage>(std::move(image));
    auto body = [c, name, pixels, done]() mutable {
      // A client that dies early must not end the program through SIGPIPE: the write fails.
      sigset_t pipe_signal;
      sigemptyset(&pipe_signal);
      sigaddset(&pipe_signal, SIGPIPE);
      pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
      // The PNG is made here, straight into the client, not on the interface thread.
      const auto written =
          write_png(*pixels, [&](std::span<const std::uint8_t> d) { return write_all(c.fd, d); });
      // Frees this body's hold on the pixels before a wait that can last PUT_TIMEOUT_MS. The pipe
      // is closed before reap as well: the client reads until end of file and would otherwise not
      // finish.
      pixels.reset();
      ::close(c.fd);
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(PUT_TIMEOUT_MS);
      // The client's own failure is reported ahead of a write error, which is often just its
      // consequence.
      auto status = reap(c.pid, deadline, name);
      if (!status)
        done(std::unexpected(status.error()));
      else if (*status != 0)
        done(std::unexpected(fmt::format("{} exited with status {}", name, *status)));
      else if (!written)
        done(std::unexpected(fmt::format("{} did not take the image: {}", name, written.error())));
      else
        done({});
    };
    // With no thread to feed it, the client would wait on its input, so it is killed and collected
    // here. The body then owns neither the pipe nor the process.
    if (!spawn_ || !spawn_("clipboard", body)) {
      ::close(c.fd);
      ::kill(c.pid, SIGKILL);
      while (::waitpid(c.pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return std::unexpected(std::string("could not start the clipboard thread"));
    }
    return {};
  }

  // Every failure, from a missing type to a client that times out, looks the same to the caller as
  // a clipboard without files.
  std::vector<fs::path> files() override {
    if (!offers(URI_TYPE)) return {};
    auto bytes = run_output(with_type(client_.get, URI_TYPE), READ_TIMEOUT_MS, MAX_LIST_BYTES);
    if (!bytes) return {};
    return file_paths(
        std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }

  // Client failures all become None; TooLarge can only come from decode_png.
  std::expected<Image, ImageFault> image() override {
    if (!offers(PNG_TYPE)) return std::unexpected(ImageFault::None);
    auto bytes = run_output(with_type(client_.get, PNG_TYPE), READ_TIMEOUT_MS, MAX_CLIP_BYTES);
    if (!bytes) return std::unexpected(ImageFault::None);
    return decode_png(*bytes, io::decode_budget());
  }

 private:
  // Whether the clipboard offers the type; asked once per board.
  bool offers(std::string_view type) {
    if (!types_) {
      // Set before the client runs, so a failed listing is remembered as an empty list and not
      // tried again. A board therefore does not notice later changes to the offered types.
      types_.emplace();
      if (auto out = run_output(client_.types, READ_TIMEOUT_MS, MAX_LIST_BYTES)) {
        std::string_view rest(reinterpret_cast<const char*>(out->data()), out->size());
        while (!rest.empty()) {
          const std::size_t nl = rest.find('\n');
          std::string_view line = rest.substr(0, nl);
          while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
          if (!line.empty()) types_->emplace_back(line);
          rest = nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1);
        }
      }
    }
    return std::ranges::find(*types_, type) != types_->end();
  }

  Client client_;
  Spawner spawn_;
  std::optional<std::vector<std::string>> types_;
};

}  // namespace

// Alternates poll and read until end of file, an error or a limit. One deadline covers both the
// reading and the wait for the exit, and output is returned only after an exit status of 0.
std::expected<std::vector<std::uint8_t>, std::string> run_output(
    const std::vector<std::string>& argv, int timeout_ms, std::uint64_t max_bytes) {
  auto child = spawn(argv, false);
  if (!child) return std::unexpected(child.error());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<std::uint8_t> out;
  std::string failure;
  std::vector<std::uint8_t> chunk(1 << 20);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) {
      failure = fmt::format("{} did not answer in time", argv.front());
      break;
    }
    pollfd p{child->fd, POLLIN, 0};
    // Waits at most a second at a time; a quiet client just sends the loop round to work out the
    // time left again.
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
    if (ready < 0) {
      if (errno == EINTR) continue;
      failure = errno_text("poll", errno);
      break;
    }
    if (ready == 0) continue;
    const ssize_t n = ::read(child->fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      failure = errno_text("read", errno);
      break;
    }
    if (n == 0) break;
    // Tested before the append, so `out` never grows past `max_bytes`; output of exactly that size
    // is accepted.
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) {
      failure = fmt::format("{} wrote more than {} bytes", argv.front(), max_bytes);
      break;
    }
    out.insert(out.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(child->fd);
  // A client that is stopped early is not waited for any longer.
  auto status =
      reap(child->pid, failure.empty() ? deadline : std::chrono::steady_clock::now(), argv.front());
  // The first cause wins: once the reading has failed, what reap says about the killed client
  // would only hide it.
  if (!failure.empty()) return std::unexpected(failure);
  if (!status) return std::unexpected(status.error());
  if (*status != 0)
    return std::unexpected(fmt::format("{} exited with status {}", argv.front(), *status));
  return out;
}

std::shared_ptr<Board> board_of(Client client, Spawner spawn) {
  return std::make_shared<ClientBoard>(std::move(client), std::move(spawn));
}

std::expected<std::shared_ptr<Board>, std::string> open(const Spawner& spawn) {
  // Both programs are required because copying runs wl-copy and pasting runs wl-paste.
  if (env_set("WAYLAND_DISPLAY") && on_path("wl-copy") && on_path("wl-paste"))
    return board_of(wayland_client(), spawn);
  if (env_set("DISPLAY") && on_path("xclip")) return board_of(xclip_client(), spawn);
  return std::unexpected(
      std::string("no clipboard client: wl-clipboard (Wayland) or xclip (X11) is needed"));
}

}  // namespace sysclip
