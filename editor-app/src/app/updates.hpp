// Checking for a newer release. The program fetches the release feed (a single JSON record over
// HTTPS) soon after starting, then daily while "check for updates" is enabled, and whenever the
// user requests it. The request happens on a detached "updates" thread, which posts one result on a
// channel; the logic pass picks it up, logs it, toasts if the user asked, and stores a newer
// release in the App so the status bar can offer its download.
//
// Whatever the feed returns is untrusted: the check finishes either with a release record that
// satisfied all the rules below or with a failure. Only a plain GET is ever sent, and the check
// stores nothing between runs.
//
// Threads: `https_get` and `fetch_release` on the "updates" thread; the text rules on any thread;
// `start_check`, `poll` and `run_command` on the UI thread, which owns the App's fields.
#pragma once

#include <chrono>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands.hpp"
#include "chan.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app

namespace updates {

// The version this program is.
inline constexpr std::string_view RUNNING_VERSION = "1.2.2";
// The maker's release feed; the download link it names must lie on the same host.
inline constexpr std::string_view FEED_URL = "https://verdalux.org/release/latest.json";
// The whole exchange: name resolution, connection, request, headers and body.
inline constexpr std::chrono::milliseconds TIME_LIMIT{20'000};
inline constexpr long MAX_REDIRECTS = 5;
// A record is a few hundred bytes; a larger answer is not the feed, and reading it without end
// would let a hostile server fill the memory.
inline constexpr std::size_t BODY_LIMIT = std::size_t{1} << 20;
// Automatic checks: the first this long after the first frame, then one a day.
inline constexpr double FIRST_DELAY_SECONDS = 10.0;
inline constexpr double INTERVAL_SECONDS = 86'400.0;
// Each note text keeps at most this many characters (Unicode scalar values), then "…".
inline constexpr std::size_t NOTE_LIMIT = 400;

// Release notes per interface language.
struct Notes {
  std::string es, en;
  friend bool operator==(const Notes&, const Notes&) = default;
};

// The feed's record.
struct Release {
  std::string version;
  std::uint64_t published = 0;  // carried only
  std::string download;         // an https link on the feed's host
  Notes notes;
  friend bool operator==(const Release&, const Release&) = default;
};

enum class ReleaseError : std::uint8_t {
  Network,  // no HTTP response at all (name, connection, TLS, time limit, too many redirects)
  Server,   // a status of 400 or more, or a body that is not a valid record
};
// "Network" or "Server", as the log writes it.
std::string_view error_name(ReleaseError e);

using Result = std::expected<Release, ReleaseError>;

// ---- text rules ----

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  friend auto operator<=>(const Version&, const Version&) = default;
};

// Trims Unicode white space, drops what follows the first "-" or "+", then reads up to three
// "."-separated runs of ASCII digits that fit 64 bits (missing parts are 0); none otherwise.
std::optional<Version> parse_version(std::string_view text);
// The host of a link that begins with exactly "https://": the text up to the first "/", ASCII
// letters lower-cased (port and user information stay); it may be empty. None for any other link.
std::optional<std::string> https_host(std::string_view link);
// Whether the release's version reads and is greater than the running version.
bool is_newer(const Release& r);
// The first NOTE_LIMIT characters and "…" when the text is longer; the text otherwise. `text` is
// valid UTF-8 (the JSON reader checked it), so no character is ever split.
std::string shorten_note(std::string_view text);
// Control characters (Unicode category Cc) become U+FFFD, so that a feed's text can neither
// break a log line nor hide in a toast; `line_breaks` keeps line feeds (after dropping the
// carriage return of a CR LF) and turns tabs into spaces, for the notes' own layout.
std::string replace_controls(std::string_view text, bool line_breaks);

// ---- the feed ----

// Reads a record from the body: one JSON object with the exact keys "version", "published",
// "download" and optionally "notes" (other keys skipped, a repeated key refused), or the array
// of the four values in that order (the notes may be missing); "published" is an integer of 0 to
// 2^64-1, the notes an object with "es" and "en" or the array of the two. Only white space may
// follow the value. Server for anything else.
std::expected<Release, ReleaseError> read_release(std::string_view body);

// What a transport got back: the final status and the whole body.
struct Response {
  long status = 0;
  std::string body;
};
// One GET of a URL: the response, Network when none came, Server for a body over BODY_LIMIT.
using Transport = std::function<std::expected<Response, ReleaseError>(const std::string& url)>;

// One check through `get`: a status of 400 or more or a body over BODY_LIMIT gives Server; the
// record must read, its version parse, and its download link be an https link on the feed's own
// host (compared lower-cased). The notes are shortened, and the control characters of version
// and notes replaced.
Result check_feed(const Transport& get, const std::string& feed_url);

// ---- the HTTPS client ----

struct ClientOptions {
  std::chrono::milliseconds limit = TIME_LIMIT;
  // For tests only: a certificate file trusted instead of the system's roots. The program never
  // sets it.
  std::optional<std::filesystem::path> trusted_root;
};

// GET over libcurl: https only (redirects too, at most MAX_REDIRECTS), no proxy from the
// environment, no signals, no headers, user agent, cookie or referer of our own, `limit` for
// the whole exchange. libcurl's global set-up happens on the first call, so only on the
// thread that first calls it.
std::expected<Response, ReleaseError> https_get(const std::string& url,
                                                const ClientOptions& options = {});

// ---- the check in the running program ----

// What a check uses from outside. An App made without a window (a test's) has none of it, and
// no check of it ever starts; the window gives its App the program's own.
struct Service {
  std::string feed_url{FEED_URL};
  Transport transport;
  // Starts `body` on a detached thread named "updates"; false when it could not start.
  std::function<bool(std::function<void()> body)> start_thread;
  // Wakes the window from the thread so that the next poll comes soon.
  std::function<void()> wake;

  // The program's own: libcurl, a detached "updates" thread, the window's wake-up.
  static Service program();
  static bool start_updates_thread(std::function<void()> body);
};

// The thread's work: one check, its result sent (dropped when nobody listens any more), then
// the window woken.
void fetch_release(chan::Sender<Result> tx, const std::string& feed_url, const Transport& get,
                   const std::function<void()>& wake);

// Starts one check: the last start is now, the result channel is made and the thread started;
// a thread that cannot start (or a service without a transport) drops the check without a word.
// Either way a repaint is asked for in a day, so that the next daily check comes while the window
// is idle.
void start_check(app::App& app, app::Ui& ui);
// The logic pass's step: takes a finished result, then starts an automatic check when one is due.
void poll(app::App& app, app::Ui& ui);
// The check-for-updates command: the next result is announced, and a check starts unless one is
// in flight. True for that command only.
bool run_command(app::App& app, app::Ui& ui, command::Command c);

// Checks whose thread has not ended. The exit does not wait for them (the time limit is long);
// it leaves without the exit handlers instead, which would take libcurl's TLS state apart
// under a running exchange.
bool thread_running();

}  // namespace updates
