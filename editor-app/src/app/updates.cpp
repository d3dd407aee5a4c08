/*
 * Asks a feed for the current release and tells the user when it is later than the running
 * program. On the UI side, poll starts a check when one is due and run_command starts one on
 * request; both go through start_check, which hands a background thread the sending end of a
 * channel and keeps the receiver in the App. The thread fetches, parses and checks the record,
 * sends one result and wakes the UI, and a later poll takes it. While the App holds a receiver a
 * check is running, and neither caller starts a second.
 */
#include "app/updates.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <nlohmann/json.hpp>

#include "app/mod.hpp"
#include "app/state.hpp"
#include "hooks.hpp"
#include "shell/shell.hpp"
#include "text.hpp"

namespace updates {

namespace {

using json = nlohmann::json;

// One scalar of a text that may hold any bytes: a byte that does not start a well-formed
// sequence counts alone, as no character (so it is neither white space nor a control).
struct Scalar {
  char32_t cp = 0;
  std::size_t len = 1;
  bool valid = false;
};

// Decodes the UTF-8 sequence at `i`, which must be below the size. The bytes E2 80 A6 give 2, then
// 0x80, then 0x2026, with length 3. Anything malformed returns the default of length 1, so a
// caller that steps by `len` still moves on and looks at the next byte afresh.
Scalar scalar_at(std::string_view s, std::size_t i) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  if (c < 0x80) return {c, 1, true};
  std::size_t len = 0;
  char32_t cp = 0, least = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2, cp = c & 0x1F, least = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3, cp = c & 0x0F, least = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4, cp = c & 0x07, least = 0x10000;
  } else {
    return {};
  }
  if (i + len > s.size()) return {};
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return {};
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // `least` refuses overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and needs one byte.
  // Surrogates and values past 0x10FFFF are no characters either.
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {};
  return {cp, len, true};
}

// Unicode's White_Space property.
bool white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Unicode's general category Cc.
bool control(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// One forward pass: `first` stays at the first scalar to keep, and `end` moves past each later
// one, so inner white space survives. Text of white space alone leaves `first` at the size and
// `end` at 0, which gives the empty view.
std::string_view trim_white_space(std::string_view s) {
  std::size_t first = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Scalar c = scalar_at(s, i);
    if (!c.valid || !white_space(c.cp)) {
      first = std::min(first, i);
      end = i + c.len;
    }
    i += c.len;
  }
  return first >= end ? std::string_view{} : s.substr(first, end - first);
}

// The digit test comes first so that an empty part or a sign is refused; a number too large for 64
// bits is refused by from_chars.
std::optional<std::uint64_t> digits(std::string_view part) {
  if (part.empty() || !std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
  if (ec != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return v;
}

// ---- reading the record ----

// Keys are checked for repeats in the record's object and in the notes' object only: the values
// of other keys are skipped whatever they hold.
struct KeyWatch {
  struct Level {
    bool object = false, watched = false;
    std::string last_key;
    std::vector<std::string> seen;
  };
  std::vector<Level> levels;
  bool repeated = false;

  // The record is the outermost value; its notes are the value of its key "notes", or an
  // element of the record's array form.
  void open(bool object) {
    // Judged before the new level is pushed, so `levels` holds only the enclosing values. In
    // {"notes":{"es":"a","es":"b"}} the inner object opens with one level whose last key is
    // "notes", so it is watched and the second "es" sets `repeated`.
    const bool watched = levels.empty() || (levels.size() == 1 &&
                                            (!levels[0].object || levels[0].last_key == "notes"));
    levels.push_back({object, watched && object, {}, {}});
  }
  void key(std::string k) {
    Level& l = levels.back();
    if (l.watched) {
      if (std::ranges::find(l.seen, k) != l.seen.end()) repeated = true;
      l.seen.push_back(k);
    }
    l.last_key = std::move(k);
  }
};

std::optional<std::string> text_of(const json& v) {
  if (!v.is_string()) return std::nullopt;
  return v.get<std::string>();
}

// Reads the notes as an object or as an array in the order es, en. A missing language stays empty
// and other keys are ignored, but a value that is not a string refuses the notes as a whole.
std::optional<Notes> notes_of(const json& v) {
  Notes n;
  if (v.is_object()) {
    for (const auto& [k, value] : v.items()) {
      if (k != "es" && k != "en") continue;
      auto t = text_of(value);
      if (!t) return std::nullopt;
      (k == "es" ? n.es : n.en) = std::move(*t);
    }
    return n;
  }
  if (v.is_array() && v.size() <= 2) {
    std::string* fields[] = {&n.es, &n.en};
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto t = text_of(v[i]);
      if (!t) return std::nullopt;
      *fields[i] = std::move(*t);
    }
    return n;
  }
  return std::nullopt;
}

// Accepts an object with named fields, or an array of version, published, download and optionally
// notes, in that order. Absent notes are allowed; notes that are present but malformed refuse the
// whole release.
std::optional<Release> release_of(const json& v) {
  const json *version = nullptr, *published = nullptr, *download = nullptr, *notes = nullptr;
  if (v.is_object()) {
    const auto field = [&](const char* k) { return v.contains(k) ? &v.at(k) : nullptr; };
    version = field("version");
    published = field("published");
    download = field("download");
    notes = field("notes");
  } else if (v.is_array() && (v.size() == 3 || v.size() == 4)) {
    version = &v[0];
    published = &v[1];
    download = &v[2];
    if (v.size() == 4) notes = &v[3];
  } else {
    return std::nullopt;
  }
  if (!version || !published || !download) return std::nullopt;
  Release r;
  auto ver = text_of(*version), link = text_of(*download);
  // Non-negative integers alone are read as unsigned: a negative, fractional or too large
  // number is not one.
  if (!ver || !link || !published->is_number_unsigned()) return std::nullopt;
  r.version = std::move(*ver);
  r.download = std::move(*link);
  r.published = published->get<std::uint64_t>();
  if (notes) {
    auto n = notes_of(*notes);
    if (!n) return std::nullopt;
    r.notes = std::move(*n);
  }
  return r;
}

// ---- the thread ----

std::atomic<int> g_threads{0};

// Takes the thread off the count by its destructor, so the count falls however the thread's
// function is left.
struct CountedOut {
  ~CountedOut() { g_threads.fetch_sub(1); }
};

}  // namespace

std::string_view error_name(ReleaseError e) {
  return e == ReleaseError::Network ? "Network" : "Server";
}

// Reads one to three numeric parts, with missing ones as 0: "1.2" becomes 1.2.0. Everything from
// the first "-" or "+" is cut, so "1.2.3-beta" equals 1.2.3. An empty part, as in "1.", or a
// fourth part gives none.
std::optional<Version> parse_version(std::string_view text) {
  std::string_view s = trim_white_space(text);
  s = s.substr(0, s.find_first_of("-+"));
  std::uint64_t parts[3] = {0, 0, 0};
  std::size_t n = 0;
  for (;;) {
    const std::size_t dot = s.find('.');
    if (n == 3) return std::nullopt;
    const auto v = digits(s.substr(0, dot));
    if (!v) return std::nullopt;
    parts[n++] = *v;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return Version{parts[0], parts[1], parts[2]};
}

// Returns what stands between the prefix and the next slash, a port included, with ASCII letters
// lowered so that hosts compare without regard to case. The result may be empty, which check_feed
// tests for itself.
std::optional<std::string> https_host(std::string_view link) {
  constexpr std::string_view PREFIX = "https://";
  if (!link.starts_with(PREFIX)) return std::nullopt;
  link.remove_prefix(PREFIX.size());
  std::string host(link.substr(0, link.find('/')));
  for (char& c : host)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return host;
}

// A version that does not parse, on either side, counts as not newer.
bool is_newer(const Release& r) {
  const auto v = parse_version(r.version), running = parse_version(RUNNING_VERSION);
  return v && running && *v > *running;
}

// Counts the bytes that begin a scalar and skips continuation bytes, so a cut never splits a
// character.
std::string shorten_note(std::string_view text) {
  std::size_t scalars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    // Reached at the scalar after the last one allowed: with a limit of 3, "abcd" becomes "abc"
    // and the ellipsis, while "abc" returns unchanged.
    if (scalars++ == NOTE_LIMIT) return std::string(text.substr(0, i)) + "\u2026";
  }
  return std::string(text);
}

// With `line_breaks`, "a\r\nb\tc" becomes "a\nb c"; without it, each of the three controls becomes
// U+FFFD. A lone carriage return is replaced in both cases, and malformed bytes are copied as they
// are.
std::string replace_controls(std::string_view text, bool line_breaks) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Scalar c = scalar_at(text, i);
    if (!c.valid || !control(c.cp)) {
      out.append(text.substr(i, c.len));
    } else if (line_breaks && c.cp == '\n') {
      out.push_back('\n');
    } else if (line_breaks && c.cp == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // the line feed that follows stands for both
    } else if (line_breaks && c.cp == '\t') {
      out.push_back(' ');
    } else {
      out.append("\uFFFD");
    }
    i += c.len;
  }
  return out;
}

std::expected<Release, ReleaseError> read_release(std::string_view body) {
  const auto server = std::unexpected(ReleaseError::Server);
  // The JSON reader would skip a byte order mark, which is not white space.
  if (body.starts_with("\xEF\xBB\xBF")) return server;
  // The parsed value keeps a single entry per key, so repeats have to be noticed while parsing.
  // The callback only observes: it returns true throughout and so drops nothing.
  KeyWatch watch;
  const json::parser_callback_t cb = [&watch](int, json::parse_event_t e, json& parsed) {
    switch (e) {
      case json::parse_event_t::object_start:
        watch.open(true);
        break;
      case json::parse_event_t::array_start:
        watch.open(false);
        break;
      case json::parse_event_t::object_end:
      case json::parse_event_t::array_end:
        if (!watch.levels.empty()) watch.levels.pop_back();
        break;
      case json::parse_event_t::key:
        if (!watch.levels.empty()) watch.key(parsed.get<std::string>());
        break;
      default:
        break;
    }
    return true;
  };
  const json v = json::parse(body.begin(), body.end(), cb, /*allow_exceptions=*/false);
  if (v.is_discarded() || watch.repeated) return server;
  auto r = release_of(v);
  if (!r) return server;
  return std::move(*r);
}

Result check_feed(const Transport& get, const std::string& feed_url) {
  const auto server = std::unexpected(ReleaseError::Server);
  auto response = get(feed_url);
  if (!response) return std::unexpected(response.error());
  if (response->status >= 400 || response->body.size() > BODY_LIMIT) return server;
  auto read = read_release(response->body);
  if (!read) return std::unexpected(read.error());
  Release r = std::move(*read);
  // The download link must be https and on the same host as the feed, or the whole record is
  // refused.
  const auto link_host = https_host(r.download), feed_host = https_host(feed_url);
  if (!parse_version(r.version) || !link_host || link_host->empty() || !feed_host ||
      *feed_host != *link_host)
    return server;
  // Controls can still be present here: parse_version ignores surrounding white space and whatever
  // follows "-" or "+".
  r.version = replace_controls(r.version, false);
  // Shortened after the replacement, so the limit counts the text as shown: a CR LF pair counts
  // once.
  r.notes.es = shorten_note(replace_controls(r.notes.es, true));
  r.notes.en = shorten_note(replace_controls(r.notes.en, true));
  return r;
}

bool Service::start_updates_thread(std::function<void()> body) {
  // Not a named thread of the exit's wait: an exchange may take the whole time limit, and the
  // exit abandons it rather than keep the user waiting (`thread_running`).
  g_threads.fetch_add(1);
  // The count was raised before the thread exists, so thread_running is true from the start. If
  // creation fails, no CountedOut was made and the handler lowers the count itself. Exceptions of
  // the body are caught inside the thread, since one that left it would end the program.
  try {
    std::thread([body = std::move(body)]() mutable {
      const CountedOut counted;
      app::set_thread_name("updates");
      try {
        body();
      } catch (const std::exception& e) {
        app::report_panic(fmt::format("uncaught exception: {}", e.what()));
      } catch (...) {
        app::report_panic("uncaught exception of an unknown type");
      }
      body = nullptr;  // its sending end goes before the count, so a closed channel shows
    }).detach();
    return true;
  } catch (const std::system_error&) {
    g_threads.fetch_sub(1);
    return false;
  }
}

Service Service::program() {
  Service s;
  s.transport = [](const std::string& url) { return https_get(url); };
  s.start_thread = start_updates_thread;
  s.wake = [] { shell::request_repaint(); };
  return s;
}

bool thread_running() {
  return g_threads.load() > 0;
}

// The result is sent before the wake, so the repaint it asks for finds the message waiting.
void fetch_release(chan::Sender<Result> tx, const std::string& feed_url, const Transport& get,
                   const std::function<void()>& wake) {
  tx.send(check_feed(get, feed_url));
  tx.reset();
  if (wake) wake();
}

void start_check(app::App& app, app::Ui& ui) {
  // First, so that the daily interval counts from this start whatever becomes of it.
  app.last_update_check = ui.time;
  auto [tx, rx] = chan::make<Result>();
  const Service& s = app.update_service;
  // The body holds its own copies of the URL, transport and wake, so the thread does not reach
  // into the App.
  std::function<void()> body = [tx = std::move(tx), url = s.feed_url, get = s.transport,
                                wake = s.wake]() mutable {
    fetch_release(std::move(tx), url, get, wake);
  };
  if (s.transport && s.start_thread && s.start_thread(std::move(body)))
    app.update_receiver = std::move(rx);
  else
    app.announce_update = false;  // no check runs to answer the one asked for
  // Asks for a frame when the next check falls due, as poll can start one only when it is called.
  ui.repaint_after(INTERVAL_SECONDS * 1000.0);
}

namespace {

// A failed check leaves a release found earlier in place; an answer that is not newer clears it.
// The toast and the log read the version before the result is moved away.
void take_result(app::App& app, app::Ui& ui, Result& result, bool announce) {
  if (!result) {
    hooks::log(fmt::format("update: couldn't check ({})", error_name(result.error())));
    if (announce) app.toast(ui, app.tr("update.failed"), true);
    return;
  }
  if (is_newer(*result)) {
    hooks::log(fmt::format("update: {} is out (this is {})", result->version, RUNNING_VERSION));
    if (announce) app.toast(ui, text::tr_fmt(app.lang(), "update.found", result->version), false);
    app.available_release = std::move(*result);
    return;
  }
  app.available_release.reset();
  if (announce) app.toast(ui, text::tr_fmt(app.lang(), "update.latest", RUNNING_VERSION), false);
}

// Whole seconds from `since` to `now` reach `seconds`; a reference in the future never does.
bool elapsed(double now, double since, double seconds) {
  // With `since` 10.5 and 5 seconds, 15.4 gives floor(4.9) = 4 and is too early; 15.5 gives 5 and
  // is due.
  return now >= since && std::floor(now - since) >= seconds;
}

}  // namespace

// Takes a finished result first and only then decides on a new check, so the receiver is free
// again by that time.
void poll(app::App& app, app::Ui& ui) {
  if (app.update_receiver) {
    chan::Received<Result> got = app.update_receiver->try_recv();
    if (got.status == chan::Status::Disconnected) {
      // The thread ended without a word: the check asked for is over, and a later automatic
      // one must not answer it with a toast.
      app.update_receiver.reset();
      app.announce_update = false;
    } else if (got.status == chan::Status::Message) {
      app.update_receiver.reset();
      const bool announce = std::exchange(app.announce_update, false);
      take_result(app, ui, *got.value, announce);
    }
  }
  // Turning the setting off stops new automatic checks only; the result of one already running is
  // still taken above.
  if (!app.settings.check_updates || app.update_receiver) return;
  const double now = ui.time;
  if (!app.auto_check_since) {
    app.auto_check_since = now;
    ui.repaint_after(FIRST_DELAY_SECONDS * 1000.0);
  }
  // The short first delay applies until some check has started. After that the interval runs from
  // the last start, including one the user asked for.
  const bool due = app.last_update_check ? elapsed(now, *app.last_update_check, INTERVAL_SECONDS)
                                         : elapsed(now, *app.auto_check_since, FIRST_DELAY_SECONDS);
  if (due) start_check(app, ui);
}

// Returns whether the command was handled here. If a check is already running, setting the flag is
// enough: its result is then announced. The flag is set before start_check because that clears it
// when no thread starts.
bool run_command(app::App& app, app::Ui& ui, command::Command c) {
  if (c != command::Command::CheckUpdates) return false;
  app.announce_update = true;
  if (!app.update_receiver) start_check(app, ui);
  return true;
}

}  // namespace updates
