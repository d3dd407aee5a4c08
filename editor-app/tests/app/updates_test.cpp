/*
 * Checks the update feature in layers: first the pure text and JSON rules, then check_feed over a
 * scripted transport, then the App's scheduling, and last a real HTTPS exchange with a local
 * server. A check starts from poll, start_check or run_command, which hand a body to the service's
 * start_thread. The body's result waits behind the App's update_receiver until a later poll takes
 * it, so the tests run start, finish and poll in that order. Replacing the service's feed address,
 * transport, thread starter and wake lets the scheduling run without network, threads or waiting.
 * Captured log lines sit in one buffer for the whole process and must be cleared between cases.
 */
#include "app/updates.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/state.hpp"
#include "hooks.hpp"
#include "panels/handlers.hpp"
#include "test_env.hpp"

// POSIX leaves this declaration to the program. It stays outside the unnamed namespace, where it
// would name a different variable and not link to the C library's. posix_spawnp below hands it to
// the child.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using app::App;
using app::Ui;
using command::Command;
using updates::ReleaseError;
using updates::Response;
using updates::Version;

// ---- the text rules ----

TEST(ReleaseCheckText, VersionsReadLikeTheFeedsWrite) {
  // The largest 64-bit value is accepted as a version part, while the number one above it gives no
  // version at all, so an overflow neither wraps to 0 nor sticks at the maximum.
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  // Missing parts count as 0, so "2" is 2.0.0, and what follows "-" or "+" is dropped, so
  // "1.2.2-beta" equals 1.2.2. That equality is why a pre-release of the running version is not
  // announced as newer in ResultsByKindAndAnnouncement.
  const struct {
    const char* text;
    std::optional<Version> want;
  } cases[] = {
      {"1.3", Version{1, 3, 0}},
      {" \t2.0.1-beta.2\n", Version{2, 0, 1}},
      {"\u00a0\u30001.2\u2028", Version{1, 2, 0}},  // Unicode white space, not only ASCII
      {"1.2.2+build7", Version{1, 2, 2}},
      {"1.2.2-beta", Version{1, 2, 2}},
      {"2", Version{2, 0, 0}},
      {"007.010.0", Version{7, 10, 0}},
      {"18446744073709551615.0.1", Version{MAX, 0, 1}},
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"1..2", std::nullopt},
      {"1.2.3.4", std::nullopt},
      {"v1.2", std::nullopt},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-1.2", std::nullopt},
      {"1.2.", std::nullopt},
      {"1. 2", std::nullopt},
      {"\u0661.2", std::nullopt},  // digits other than ASCII
      {"1.2\xff", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::parse_version(c.text), c.want) << c.text;
}

TEST(ReleaseCheckText, HostsOfHttpsLinksOnly) {
  const struct {
    const char* link;
    std::optional<std::string> want;
  } cases[] = {
      {"https://Downloads.Example.COM/v/1.2.10", "downloads.example.com"},
      {"https://example.com", "example.com"},
      {"https://user@example.com:8443/x", "user@example.com:8443"},
      {"https://", ""},
      {"https:///path", ""},
      {"https://\xc3\x89x.com/", "\xc3\x89x.com"},  // only ASCII letters change
      {"http://example.com/", std::nullopt},
      {"HTTPS://example.com/", std::nullopt},
      {" https://example.com/", std::nullopt},
      {"ftp://example.com/", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::https_host(c.link), c.want) << c.link;
}

// The limit counts code points, not bytes: 400 euro signs are 1200 bytes and pass whole. The
// ellipsis comes on top of the limit, so a shortened note has 401 characters. In the mixed case
// the four-byte camera is number 400 and stays in one piece, while the euro sign after it is cut.
TEST(ReleaseCheckText, NotesKeepFourHundredCharacters) {
  const auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  const struct {
    std::string text, want;
  } cases[] = {
      {repeat("a", 400), repeat("a", 400)},
      {repeat("a", 401), repeat("a", 400) + "\u2026"},
      {repeat("\u00e9", 401), repeat("\u00e9", 400) + "\u2026"},
      {repeat("a", 399) + "\U0001F4F7\u20ac", repeat("a", 399) + "\U0001F4F7\u2026"},
      {repeat("\u20ac", 400), repeat("\u20ac", 400)},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(updates::shorten_note(c.text), c.want) << c.text.size();
}

TEST(ReleaseCheckText, ControlCharactersAreReplaced) {
  // Without line_breaks a newline becomes U+FFFD, so a one-line text cannot begin a line of its
  // own in the log. With it, "\r\n" becomes "\n" and a tab a space, but a lone "\r" is still
  // replaced. Only the control character itself goes: after an escape byte, "[31m" remains as
  // ordinary text.
  const struct {
    std::string text;
    bool line_breaks;
    std::string want;
  } cases[] = {
      {"1.3.0\x07", false, "1.3.0\uFFFD"},
      {"1.3.0-x\nupdate: forged line", false, "1.3.0-x\uFFFDupdate: forged line"},
      {"a\r\nb\tc\x1b[31m\x7f\u0085d", true, "a\nb c\uFFFD[31m\uFFFD\uFFFDd"},
      {"a\rb", true, "a\uFFFDb"},
      {"caf\u00e9 \u2026 \U0001F4F7", false, "caf\u00e9 \u2026 \U0001F4F7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(updates::replace_controls(c.text, c.line_breaks), c.want) << c.text;
}

// ---- reading the record ----

TEST(ReleaseCheckFeed, RecordsAndTheirRejections) {
  using updates::Notes;
  using updates::Release;
  // Shared by the object and array forms, which must read to the same release.
  const Release plain{"1.2.10", 1700000000, "https://h/d", {}};
  // Notes holds the "es" text first and "en" second, whatever the order of the keys in the body.
  // Unknown keys are passed over, even with duplicates inside them, but a repeated known key
  // refuses the record. "published" must be written as a plain unsigned integer, so -0, 1.5 and
  // 1e3 all fail although two of them have whole values.
  const struct {
    const char* what;
    std::string body;
    std::optional<Release> want;  // none: Server
  } cases[] = {
      {"object", R"({"version":"1.2.10","published":1700000000,"download":"https://h/d"})", plain},
      {"notes and other keys",
       R"( {"x":{"a":1,"a":2},"notes":{"en":"E","es":"S","fr":"F"},"version":"1.2.10",
           "download":"https://h/d","published":1700000000} )",
       Release{"1.2.10", 1700000000, "https://h/d", Notes{"S", "E"}}},
      {"one note", R"({"version":"1","published":0,"download":"d","notes":{"en":"E"}})",
       Release{"1", 0, "d", Notes{"", "E"}}},
      {"array", R"(["1.2.10",1700000000,"https://h/d"])", plain},
      {"array with notes", R"(["1",0,"d",["S","E"]])", Release{"1", 0, "d", Notes{"S", "E"}}},
      {"largest published", R"({"version":"1","published":18446744073709551615,"download":"d"})",
       Release{"1", 18446744073709551615u, "d", {}}},
      {"escaped key", R"({"vers\u0069on":"1","published":0,"download":"d"})",
       Release{"1", 0, "d", {}}},
      {"repeated version", R"({"version":"1","version":"2","published":0,"download":"d"})",
       std::nullopt},
      {"repeated note",
       R"({"version":"1","published":0,"download":"d","notes":{"en":"a","en":"b"}})", std::nullopt},
      {"no published", R"({"version":"1","download":"d"})", std::nullopt},
      {"no version", R"({"published":0,"download":"d"})", std::nullopt},
      {"no download", R"({"version":"1","published":0})", std::nullopt},
      {"negative", R"({"version":"1","published":-1,"download":"d"})", std::nullopt},
      {"minus zero", R"({"version":"1","published":-0,"download":"d"})", std::nullopt},
      {"fraction", R"({"version":"1","published":1.5,"download":"d"})", std::nullopt},
      {"exponent", R"({"version":"1","published":1e3,"download":"d"})", std::nullopt},
      {"past 64 bits", R"({"version":"1","published":18446744073709551616,"download":"d"})",
       std::nullopt},
      {"number as version", R"({"version":1.3,"published":0,"download":"d"})", std::nullopt},
      {"null notes", R"({"version":"1","published":0,"download":"d","notes":null})", std::nullopt},
      {"number note", R"({"version":"1","published":0,"download":"d","notes":{"en":1}})",
       std::nullopt},
      {"text after", R"({"version":"1","published":0,"download":"d"} x)", std::nullopt},
      {"second value", R"({"version":"1","published":0,"download":"d"}{})", std::nullopt},
      {"byte order mark", "\xEF\xBB\xBF{\"version\":\"1\",\"published\":0,\"download\":\"d\"}",
       std::nullopt},
      {"short array", R"(["1",0])", std::nullopt},
      {"long array", R"(["1",0,"d",[],5])", std::nullopt},
      {"bad UTF-8", "{\"version\":\"1\xff\",\"published\":0,\"download\":\"d\"}", std::nullopt},
      {"lone surrogate", R"({"version":"\ud800","published":0,"download":"d"})", std::nullopt},
      {"comment", R"({"version":"1",/*x*/"published":0,"download":"d"})", std::nullopt},
      {"not JSON", "<html>moved</html>", std::nullopt},
      {"empty", "", std::nullopt},
      {"text", R"("1.2.10")", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = updates::read_release(c.body);
    // Comparing the whole expected with a value is simply false when it holds an error, so this
    // branch needs no check beforehand.
    if (c.want) {
      EXPECT_EQ(got, *c.want) << c.what;
    } else {
      // Calling error() on a result that holds a value is undefined, so this has to be an ASSERT.
      // It also ends the test, and the cases after it do not run.
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), ReleaseError::Server) << c.what;
    }
  }
}

// Builds a feed body with "published" fixed at 0. The arguments go in without JSON escaping: notes
// must already be a JSON object, and a backslash sequence in version reaches the parser as an
// escape. The doubled braces are fmt's way of writing one brace.
std::string record(std::string_view version, std::string_view download,
                   std::string_view notes = "{}") {
  return fmt::format(R"({{"version":"{}","published":0,"download":"{}","notes":{}}})", version,
                     download, notes);
}

TEST(ReleaseCheckFeed, FakeTransportOutcomes) {
  // The feed and link hosts differ in letter case alone, so each accepted case also shows that
  // hosts are matched without regard to ASCII case.
  const std::string feed = "https://Feed.Example.org/release.json";
  const std::string link = "https://feed.example.ORG/get/1.2.10";
  const std::string long_note(401, 'n');
  // A transport failure comes back as it was, while an answer that arrived but cannot be used
  // becomes Server. The host must match in full, so one that merely begins with the feed's host is
  // refused. The oversized body is a valid record followed by spaces, which JSON allows, so
  // nothing but its length can be the reason for refusal.
  const struct {
    const char* what;
    std::expected<Response, ReleaseError> response;
    std::expected<std::string, ReleaseError> want;  // the version read, or the failure
  } cases[] = {
      {"newer", Response{200, record("1.2.10", link)}, "1.2.10"},
      {"status 203", Response{203, record("1.3.0-rc1", link)}, "1.3.0-rc1"},
      {"no answer", std::unexpected(ReleaseError::Network), std::unexpected(ReleaseError::Network)},
      {"404", Response{404, record("1.2.10", link)}, std::unexpected(ReleaseError::Server)},
      {"500", Response{500, ""}, std::unexpected(ReleaseError::Server)},
      {"bad JSON", Response{200, "{\"version\":"}, std::unexpected(ReleaseError::Server)},
      {"other host", Response{200, record("1.2.10", "https://feed.example.org.evil/get")},
       std::unexpected(ReleaseError::Server)},
      {"http", Response{200, record("1.2.10", "http://feed.example.org/get")},
       std::unexpected(ReleaseError::Server)},
      {"upper-case scheme", Response{200, record("1.2.10", "HTTPS://feed.example.org/get")},
       std::unexpected(ReleaseError::Server)},
      {"empty host", Response{200, record("1.2.10", "https:///get")},
       std::unexpected(ReleaseError::Server)},
      {"unreadable version", Response{200, record("next", link)},
       std::unexpected(ReleaseError::Server)},
      {"body over the limit",
       Response{200, record("1.2.10", link) + std::string(updates::BODY_LIMIT, ' ')},
       std::unexpected(ReleaseError::Server)},
      {"too large", std::unexpected(ReleaseError::Server), std::unexpected(ReleaseError::Server)},
  };
  for (const auto& c : cases) {
    // Keeps the address handed to the transport, which must be the feed address exactly as given,
    // upper-case letters included.
    std::string asked;
    const auto got = updates::check_feed(
        [&](const std::string& url) {
          asked = url;
          return c.response;
        },
        feed);
    EXPECT_EQ(asked, feed) << c.what;
    if (c.want) {
      ASSERT_TRUE(got) << c.what;
      EXPECT_EQ(got->version, *c.want) << c.what;
    } else {
      ASSERT_FALSE(got) << c.what;
      EXPECT_EQ(got.error(), c.want.error()) << c.what;
    }
  }

  // The notes are shortened after their control characters are replaced; so is the version.
  const auto got = updates::check_feed(
      [&](const std::string&) -> std::expected<Response, ReleaseError> {
        return Response{200, record("1.2.10-\\u001b[2J", link,
                                    fmt::format(R"({{"en":"{}","es":"a\r\nb"}})", long_note))};
      },
      feed);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->version, "1.2.10-\uFFFD[2J");
  EXPECT_EQ(got->notes.en, std::string(400, 'n') + "\u2026");
  EXPECT_EQ(got->notes.es, "a\nb");
}

// ---- the check in the App ----

std::vector<std::string>& logged() {
  // The hook is a plain function that can carry no state, so the lines go into this one buffer
  // shared by all tests of the process.
  static std::vector<std::string> lines;
  return lines;
}
void relay(std::string_view line) {
  logged().emplace_back(line);
}
// The log lines of the release check; false when another test of this process took the log
// hook first (ctest runs each case alone, where it never is).
bool capture_log() {
  // The static makes this ask for the hook once per process. Later calls return the same answer
  // and just empty the buffer.
  static const bool mine = hooks::set_log_hook(&relay);
  logged().clear();
  return mine;
}
// Keeps the lines of the update check alone, so other log output of the App cannot upset the exact
// comparisons.
std::vector<std::string> update_lines() {
  std::vector<std::string> out;
  for (const auto& l : logged())
    if (l.starts_with("update:")) out.push_back(l);
  return out;
}

// An App whose checks answer from a script: each started thread waits in `bodies` until the test
// runs it, and the transport answers with `answer`.
struct UpdatesRig {
  App a;
  // One entry per check in flight. Running an entry finishes its check, and destroying it unrun
  // acts like a thread that ended without a result.
  std::vector<std::function<void()>> bodies;
  // Read when the transport is called, not when the rig is built, so a test can set it after
  // construction.
  std::expected<Response, ReleaseError> answer =
      Response{200, record("1.2.10", "https://feed.test/get", R"({"en":"Fixes."})")};
  bool thread_starts = true;
  int wakes = 0;

  // The hooks capture this, so a rig must stay where it was built and not be copied or moved.
  // settings.check_updates keeps its default, which the automatic tests rely on being on; tests
  // that want no automatic check turn it off themselves.
  UpdatesRig() {
    a.library.shown = true;  // the command is available without a document there
    a.update_service.feed_url = "https://feed.test/release.json";
    a.update_service.transport = [this](const std::string&) { return answer; };
    a.update_service.start_thread = [this](std::function<void()> body) {
      // Returning here destroys the body and whatever it captured, as happens when a real thread
      // cannot be created.
      if (!thread_starts) return false;
      bodies.push_back(std::move(body));
      return true;
    };
    a.update_service.wake = [this] { ++wakes; };
  }
  // Runs one poll at time t, in seconds. The Ui is new each time, so the repaint_ms it returns was
  // asked for by this poll and not left from an earlier one.
  Ui frame(double t) {
    Ui ui;
    ui.time = t;
    updates::poll(a, ui);
    return ui;
  }
  // The list is emptied before the first body runs. The bodies run on the test's own thread, so
  // when this returns their results and wakes are complete, and the next frame can collect them.
  void finish_all() {
    for (auto& b : std::exchange(bodies, {})) b();
  }
  // Sends the command without polling, so a result that is already waiting stays uncollected until
  // the next frame.
  Ui command(double t) {
    Ui ui;
    ui.time = t;
    EXPECT_TRUE(updates::run_command(a, ui, Command::CheckUpdates));
    return ui;
  }
};

TEST(ReleaseCheckApp, AutomaticChecksWaitTenSecondsThenADay) {
  const bool log = capture_log();
  UpdatesRig r;
  // The first poll starts no check. It records the moment the ten seconds count from and asks for
  // a repaint when they are over.
  Ui first = r.frame(100.0);
  EXPECT_EQ(r.a.auto_check_since, 100.0);
  EXPECT_EQ(first.repaint_ms, 10'000.0);
  EXPECT_TRUE(r.bodies.empty());
  r.frame(109.99);  // 9 whole seconds
  EXPECT_TRUE(r.bodies.empty());
  Ui started = r.frame(110.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  EXPECT_EQ(r.a.last_update_check, 110.0);
  // The next check is due a day after this start: 86,400 seconds, in milliseconds.
  EXPECT_EQ(started.repaint_ms, 86'400'000.0);
  EXPECT_TRUE(r.a.update_receiver);
  r.frame(111.0);  // in flight: nothing more starts, nothing arrives
  EXPECT_EQ(r.bodies.size(), 1u);
  r.finish_all();
  EXPECT_EQ(r.wakes, 1);
  // The finished result changes nothing in the App until this poll takes it and drops the
  // receiver.
  r.frame(112.0);
  EXPECT_FALSE(r.a.update_receiver);
  ASSERT_TRUE(r.a.available_release);
  EXPECT_EQ(r.a.available_release->version, "1.2.10");
  EXPECT_EQ(r.a.available_release->notes.en, "Fixes.");
  EXPECT_TRUE(r.a.toasts.empty());  // an automatic check shows nothing
  if (log) {
    // 1.2.2 is the version the App reports for itself, and the expectations in these tests have to
    // change along with it. 1.2.10 is newer because the parts compare as numbers; as text it would
    // sort before 1.2.2.
    EXPECT_EQ(update_lines(), std::vector<std::string>{"update: 1.2.10 is out (this is 1.2.2)"});
  }

  // A day after that start, counted in whole seconds.
  r.frame(110.0 + 86'399.999);
  EXPECT_TRUE(r.bodies.empty());
  r.frame(110.0 + 86'400.0);
  EXPECT_EQ(r.bodies.size(), 1u);
  EXPECT_EQ(r.a.auto_check_since, 100.0);  // set once a run
}

TEST(ReleaseCheckApp, ResultsByKindAndAnnouncement) {
  const bool log = capture_log();
  using updates::Release;
  const std::string link = "https://feed.test/get";
  const Release older{"1.0", 0, link, {}};
  const struct {
    const char* what;
    std::expected<Response, ReleaseError> answer;
    bool announce;
    // The release known before the check and after it. A readable answer that is not newer clears
    // the old one, while a failed check leaves it in place, so losing the connection does not take
    // away a known update.
    std::optional<Release> before, after;
    std::vector<std::string> toasts;  // text, then "long" when long
    std::vector<std::string> lines;
  } cases[] = {
      {"newer, asked",
       Response{200, record("1.2.10", link)},
       true,
       std::nullopt,
       Release{"1.2.10", 0, link, {}},
       {"A new version is out: 1.2.10. The button in the bar at the bottom downloads it."},
       {"update: 1.2.10 is out (this is 1.2.2)"}},
      {"same, asked",
       Response{200, record("1.2.2", link)},
       true,
       older,
       std::nullopt,
       {"You have the latest version (1.2.2)."},
       {}},
      {"pre-release of the same, asked",
       Response{200, record("1.2.2-beta", link)},
       true,
       std::nullopt,
       std::nullopt,
       {"You have the latest version (1.2.2)."},
       {}},
      {"older, not asked",
       Response{200, record("1.1.9", link)},
       false,
       older,
       std::nullopt,
       {},
       {}},
      {"offline, not asked",
       std::unexpected(ReleaseError::Network),
       false,
       older,
       older,
       {},
       {"update: couldn't check (Network)"}},
      {"offline, asked",
       std::unexpected(ReleaseError::Network),
       true,
       older,
       older,
       {"Couldn\u2019t check for a new version. Is there an internet connection?", "long"},
       {"update: couldn't check (Network)"}},
      {"other host, asked",
       Response{200, record("1.2.10", "https://elsewhere.test/get")},
       true,
       std::nullopt,
       std::nullopt,
       {"Couldn\u2019t check for a new version. Is there an internet connection?", "long"},
       {"update: couldn't check (Server)"}},
  };
  for (const auto& c : cases) {
    logged().clear();
    UpdatesRig r;
    // Keeps automatic checks out, so the one body expected below is the check this case starts.
    r.a.settings.check_updates = false;
    r.a.available_release = c.before;
    r.answer = c.answer;
    if (c.announce) {
      r.command(5.0);
    } else {
      Ui ui;
      // Starts a check the way an automatic one does, without setting announce_update, so its
      // outcome brings no toast.
      updates::start_check(r.a, ui);
    }
    ASSERT_EQ(r.bodies.size(), 1u) << c.what;
    r.finish_all();
    r.frame(6.0);
    EXPECT_FALSE(r.a.update_receiver) << c.what;
    // The request to announce ends with the check, whether it succeeded or failed. If it stayed
    // set, a later automatic check would show a toast nobody asked for.
    EXPECT_FALSE(r.a.announce_update) << c.what;
    EXPECT_EQ(r.a.available_release, c.after) << c.what;
    std::vector<std::string> toasts;
    for (const auto& t : r.a.toasts) {
      toasts.push_back(t.text);
      if (t.long_) toasts.push_back("long");
    }
    // Both kinds of failure show the user the same text; the log line alone tells Network from
    // Server.
    EXPECT_EQ(toasts, c.toasts) << c.what;
    if (log) {
      EXPECT_EQ(update_lines(), c.lines) << c.what;
    }
  }
}

TEST(ReleaseCheckApp, CommandDuringACheckOnlyAnnouncesIt) {
  capture_log();
  UpdatesRig r;
  r.a.settings.check_updates = false;
  r.frame(0.0);
  r.frame(50.0);
  EXPECT_TRUE(r.bodies.empty());  // off: nothing starts by itself
  EXPECT_FALSE(r.a.auto_check_since);
  Ui ui = r.command(60.0);
  EXPECT_EQ(ui.repaint_ms, 86'400'000.0);
  // Commands during a check start no second thread and do not move last_update_check, which stays
  // at 60. Three commands therefore end in a single toast.
  r.command(61.0);
  r.command(62.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  EXPECT_EQ(r.a.last_update_check, 60.0);
  r.finish_all();
  r.frame(63.0);
  ASSERT_EQ(r.a.toasts.size(), 1u);
  r.frame(64.0);
  EXPECT_EQ(r.a.toasts.size(), 1u);
  EXPECT_FALSE(r.a.announce_update);

  // An automatic check in flight is announced when the command comes meanwhile.
  UpdatesRig auto_rig;
  // The first frame sets the reference and the second, ten seconds later, starts the check. The
  // command at 11 can then do no more than mark the running check for announcement.
  auto_rig.frame(0.0);
  auto_rig.frame(10.0);
  ASSERT_EQ(auto_rig.bodies.size(), 1u);
  auto_rig.command(11.0);
  EXPECT_EQ(auto_rig.bodies.size(), 1u);
  auto_rig.finish_all();
  auto_rig.frame(12.0);
  ASSERT_EQ(auto_rig.a.toasts.size(), 1u);
  EXPECT_EQ(auto_rig.a.toasts[0].text,
            "A new version is out: 1.2.10. The button in the bar at the bottom downloads it.");
}

TEST(ReleaseCheckApp, SilentEndsAndFailedStarts) {
  const bool log = capture_log();
  // A thread that ends without a result: the check ends quietly, and the one asked for is over,
  // so the next day's automatic check answers nobody with a toast.
  UpdatesRig r;
  r.command(1.0);
  ASSERT_EQ(r.bodies.size(), 1u);
  r.bodies.clear();  // its sending end goes without a word
  // The poll finds the sending end gone and closes the check. Without this step the receiver would
  // stay set and hold back the checks that follow.
  r.frame(2.0);
  EXPECT_FALSE(r.a.update_receiver);
  EXPECT_FALSE(r.a.announce_update);
  EXPECT_TRUE(r.a.toasts.empty());
  if (log) {
    EXPECT_TRUE(update_lines().empty());
  }

  // A thread that cannot start: no receiver, no word, and the day counts from that start; a
  // check asked for is over too.
  UpdatesRig asked;
  asked.thread_starts = false;
  asked.command(0.0);
  EXPECT_FALSE(asked.a.announce_update);
  UpdatesRig failed;
  failed.thread_starts = false;
  failed.frame(0.0);
  Ui ui = failed.frame(10.0);
  EXPECT_FALSE(failed.a.update_receiver);
  EXPECT_EQ(failed.a.last_update_check, 10.0);
  EXPECT_EQ(ui.repaint_ms, 86'400'000.0);
  failed.thread_starts = true;
  // Threads could start again by now, but the failed attempt at 10 counts as that day's check. The
  // next is due at 10 + 86,400 = 86,410.
  failed.frame(20.0);
  EXPECT_TRUE(failed.bodies.empty());
  failed.frame(86'410.0);
  EXPECT_EQ(failed.bodies.size(), 1u);

  // A reference in the future starts nothing.
  UpdatesRig future;
  future.frame(0.0);
  // More than a day passes between the two frames, so nothing but this later reference holds the
  // check back: the elapsed time comes out negative.
  future.a.last_update_check = 1e9;
  future.frame(2e5);
  EXPECT_TRUE(future.bodies.empty());
}

TEST(ReleaseCheckApp, WithoutTheProgramsServiceNothingStarts) {
  App a;
  a.settings.check_updates = true;
  // The three moments are the first poll, the end of the ten seconds, and a day after the check
  // that was due then. logic is called as in the running program, so this also covers its call to
  // poll.
  for (const double t : {0.0, 10.0, 86'410.0}) {
    Ui ui;
    ui.time = t;
    a.logic(ui);
  }
  // Each due check was started and dropped at once.
  EXPECT_EQ(a.last_update_check, 86'410.0);
  EXPECT_FALSE(a.update_receiver);
  EXPECT_FALSE(updates::thread_running());
  // The program's own service is complete.
  const updates::Service s = updates::Service::program();
  EXPECT_EQ(s.feed_url, updates::FEED_URL);
  EXPECT_TRUE(s.transport && s.start_thread && s.wake);
}

TEST(ReleaseCheckApp, TheCommandRunsThroughTheDispatcher) {
  UpdatesRig r;
  // The rig's own command helper calls the update code directly. Here the App has to find it
  // through its registered handlers, without which run_command would have nothing to pass the
  // command to.
  handlers::register_all(r.a.handlers);
  EXPECT_TRUE(r.a.command_enabled(Command::CheckUpdates));
  Ui ui;
  r.a.run_command(ui, Command::CheckUpdates);
  EXPECT_EQ(r.bodies.size(), 1u);
  EXPECT_TRUE(r.a.announce_update);
  EXPECT_TRUE(r.a.toasts.empty());  // no refusal
  // The logic pass polls it.
  r.finish_all();
  ui.time = 1.0;
  r.a.logic(ui);
  EXPECT_FALSE(r.a.update_receiver);
  EXPECT_EQ(r.a.toasts.size(), 1u);
}

// ---- against real sockets on this machine ----

// A child process, ended and reaped when the object goes.
struct Child {
  // Stays or becomes -1 when no process was started, which alive and the destructor both test for.
  pid_t pid = -1;
  explicit Child(const std::vector<std::string>& argv) {
    // posix_spawnp wants a null-terminated array of non-const pointers. They point into argv's
    // strings, which outlive the call and are not changed by it.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The call returns an error number instead of setting errno, and pid has no defined value
    // after a failure, hence the reset.
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) pid = -1;
  }
  bool alive() const { return pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0; }
  ~Child() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
  }
};

// Goes through the shell, so paths in the command need their own quotes. True means exit status 0;
// a program that is not installed gives false.
bool runs(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Serves canned feed answers over HTTPS on 127.0.0.1 with the certificate made for it, and writes
// down every request's method, header names and body length.
constexpr std::string_view SERVER = R"PY(
import http.server, json, os, ssl, sys
folder = sys.argv[1]
class Feed(http.server.BaseHTTPRequestHandler):
    def log_message(self, *a): pass
    def answer(self, status, body, location=None):
        self.send_response(status)
        if location: self.send_header('Location', location)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def record(self, version, host=None):
        host = host or '127.0.0.1:%d' % self.server.server_address[1]
        return json.dumps({'version': version, 'published': 0,
                           'download': 'https://%s/get' % host,
                           'notes': {'en': 'Faster.', 'es': 'M\u00e1s r\u00e1pido.'}}).encode()
    def do_GET(self):
        length = int(self.headers.get('Content-Length', '0'))
        with open(os.path.join(folder, 'requests'), 'a') as f:
            f.write('%s %s %s %d\n' % (self.command, self.path,
                                       ','.join(sorted(self.headers.keys())), length))
        p = self.path
        if p == '/latest': self.answer(200, self.record('1.2.2'))
        elif p == '/beta': self.answer(200, self.record('1.2.2-beta'))
        elif p == '/newer': self.answer(200, self.record('1.2.10'))
        elif p == '/other': self.answer(200, self.record('1.2.10', 'example.com'))
        elif p == '/moved': self.answer(302, b'<p>moved</p>', '/newer')
        elif p == '/plain': self.answer(302, b'', 'http://127.0.0.1:9/newer')
        elif p == '/loop': self.answer(302, b'', '/loop')
        elif p == '/big': self.answer(200, b' ' * (2 << 20))
        else: self.answer(404, b'{}')
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Feed)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(folder, 'cert.pem'), os.path.join(folder, 'key.pem'))
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(os.path.join(folder, 'port.tmp'), 'w') as f: f.write(str(server.server_address[1]))
os.rename(os.path.join(folder, 'port.tmp'), os.path.join(folder, 'port'))
server.serve_forever()
)PY";

// Waits for `done` while `child` lives; false when it died first or took minutes.
template <class Done>
bool wait_while_alive(const Child& child, Done&& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  // The condition is tested before the child, so a goal already reached counts even if the child
  // has ended since. The steady clock keeps the deadline free of changes to the system time.
  while (!done()) {
    if (!child.alive() || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

TEST(ReleaseCheckHttps, LocalFeedWithAThrowawayRoot) {
  if (!runs("python3 -c 1") || !runs("openssl version"))
    GTEST_SKIP() << "python3 and openssl are needed for a local HTTPS feed";
  // Declared before the server, so it is destroyed after it and the server still has its folder
  // while it is being stopped.
  const testenv::TempDir dir;
  const fs::path cert = dir.path / "cert.pem", key = dir.path / "key.pem";
  ASSERT_TRUE(runs(fmt::format(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
      "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 -keyout '{}' -out '{}'",
      key.string(), cert.string())));
  testenv::write_file(dir.path / "server.py", std::string(SERVER));
  const Child server({"python3", (dir.path / "server.py").string(), dir.path.string()});
  ASSERT_GT(server.pid, 0);
  // The server lets the system pick its port, writes the number to a temporary file and renames
  // that. Once "port" exists its content is therefore complete and can be read at once.
  ASSERT_TRUE(wait_while_alive(server, [&] { return fs::exists(dir.path / "port"); }));
  const std::string base = "https://127.0.0.1:" + testenv::read_file(dir.path / "port");

  updates::ClientOptions trusting;
  trusting.trusted_root = cert;
  // Joins the real client to check_feed, so each path below goes through the same validation as
  // the scripted answers.
  const auto check = [&](std::string_view path, const updates::ClientOptions& o) {
    return updates::check_feed([&](const std::string& url) { return updates::https_get(url, o); },
                               base + std::string(path));
  };
  // Proxy variables of the environment are not followed (this one leads nowhere).
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:9", 1);
  ::setenv("ALL_PROXY", "http://127.0.0.1:9", 1);
  // "/big" sends 2 MiB of spaces. "/other" is a well-formed newer release that fails because its
  // download link names another host than the feed's.
  const struct {
    const char* path;
    std::expected<std::string, ReleaseError> want;
  } cases[] = {
      {"/latest", "1.2.2"},
      {"/beta", "1.2.2-beta"},
      {"/newer", "1.2.10"},
      {"/moved", "1.2.10"},  // the redirect's own body is not read
      {"/other", std::unexpected(ReleaseError::Server)},
      {"/missing", std::unexpected(ReleaseError::Server)},
      {"/big", std::unexpected(ReleaseError::Server)},
      {"/loop", std::unexpected(ReleaseError::Network)},   // more than five redirects
      {"/plain", std::unexpected(ReleaseError::Network)},  // a redirect to http is not followed
  };
  for (const auto& c : cases) {
    const auto got = check(c.path, trusting);
    if (c.want) {
      ASSERT_TRUE(got) << c.path << " " << updates::error_name(got.error());
      EXPECT_EQ(got->version, *c.want) << c.path;
      EXPECT_EQ(got->notes.es, "M\u00e1s r\u00e1pido.");
    } else {
      ASSERT_FALSE(got) << c.path;
      EXPECT_EQ(got.error(), c.want.error()) << c.path;
    }
  }
  ::unsetenv("https_proxy");
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("ALL_PROXY");
  // Without the throwaway root the certificate is not trusted: no answer at all.
  const auto untrusted = check("/latest", {});
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error(), ReleaseError::Network);

  // Nothing but a plain GET went out: no body, and no header but the host and what to accept.
  const std::string requests = testenv::read_file(dir.path / "requests");
  // One term per path in the order of the table: "/moved" takes 2 requests and "/loop" 6, the
  // first and five redirects. "/plain" counts once because its target is not asked. The untrusted
  // check adds none, since its handshake fails before a request is sent: 15 lines in all.
  EXPECT_EQ(testenv::count(requests, "\n"), 1 + 1 + 1 + 2 + 1 + 1 + 1 + 6 + 1) << requests;
  for (std::size_t at = 0; at < requests.size();) {
    const std::size_t end = requests.find('\n', at);
    const std::string line = requests.substr(at, end - at);
    EXPECT_TRUE(line.starts_with("GET /")) << line;
    // The server sorts the header names and ends each line with the body length. The leading space
    // matters: it rules out a further name in front of Accept.
    EXPECT_TRUE(line.ends_with(" Accept,Host 0")) << line;
    at = end + 1;
  }

  // The program's own path: the command starts the "updates" thread, whose result the logic
  // pass takes and announces.
  App a;
  a.library.shown = true;
  a.settings.check_updates = false;
  // Keeps the program's real thread starter; the address, transport and wake are replaced below.
  // The transport holds its own copy of the options because it runs on the other thread.
  a.update_service = updates::Service::program();
  a.update_service.feed_url = base + "/newer";
  a.update_service.transport = [trusting](const std::string& url) {
    return updates::https_get(url, trusting);
  };
  // Set by the updates thread and read by this one, so a plain bool would be a data race.
  std::atomic<bool> woken = false;
  a.update_service.wake = [&woken] { woken = true; };
  Ui ui;
  ASSERT_TRUE(updates::run_command(a, ui, Command::CheckUpdates));
  ASSERT_TRUE(wait_while_alive(server, [&] { return woken.load(); }));
  ui.time = 1.0;
  // One poll is enough because the result is already waiting when the wake arrives.
  updates::poll(a, ui);
  ASSERT_TRUE(a.available_release);
  EXPECT_EQ(a.available_release->version, "1.2.10");
  EXPECT_EQ(a.available_release->download, base + "/get");
  ASSERT_EQ(a.toasts.size(), 1u);
  // The wake can come shortly before the thread has fully ended, so its end is waited for instead
  // of expected at once.
  EXPECT_TRUE(testenv::poll_until([] { return !updates::thread_running(); }));
}

TEST(ReleaseCheckHttps, AServerThatNeverAnswersRunsOutOfTime) {
  // Listens, and takes the connection into its backlog, but never says a word.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed port asks the system for a free one, and getsockname below reads back which it was,
  // in network byte order.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  // There is no accept: the kernel completes the TCP connection by itself, so connecting succeeds
  // and the client then waits for a TLS reply. Its time limit is what ends the exchange.
  ASSERT_EQ(::listen(fd, 4), 0);
  socklen_t len = sizeof at;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
  updates::ClientOptions quick;
  quick.limit = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  const auto got =
      updates::https_get(fmt::format("https://127.0.0.1:{}/feed", ntohs(at.sin_port)), quick);
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), ReleaseError::Network);
  // Shows that the client really waited out its limit and did not fail early, for example on a
  // refused connection, which would also give Network. There is no upper bound, so a slow machine
  // cannot fail the test.
  EXPECT_GE(took, std::chrono::milliseconds(300));
  // The default limit is the whole exchange's twenty seconds.
  EXPECT_EQ(updates::ClientOptions{}.limit, std::chrono::seconds(20));
}

}  // namespace
