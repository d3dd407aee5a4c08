#include "shell/filedialog.hpp"

#include <fcntl.h>
#include <locale.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "shell/logfile.hpp"

extern char** environ;

namespace filedialog {

namespace {

std::string upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

std::string patterns(const Request& r) {
  std::string out;
  for (const std::string_view e : r.extensions) {
    if (!out.empty()) out += ' ';
    out += fmt::format("*.{} *.{}", e, upper(e));
  }
  return out;
}

}  // namespace

std::vector<std::string> zenity_args(const Request& r) {
  return {"zenity",
          "--file-selection",
          "--multiple",
          "--separator=\n",
          "--title=" + r.title,
          "--file-filter=" + r.filter_name + " | " + patterns(r)};
}

std::vector<std::string> kdialog_args(const Request& r) {
  return {"kdialog",           "--title",           r.title, "--multiple",
          "--separate-output", "--getopenfilename", ".",     patterns(r) + "|" + r.filter_name};
}

std::vector<fs::path> parse_output(std::string_view out) {
  // The dialogs write whole paths, each followed by a line feed. A name may itself hold line
  // feeds, so a line feed before a "/" ends a path only when it does not belong to a folder's
  // name: when no folder of the path so far with that line feed exists, or when the path so far
  // is a file (a chosen one) and that folder does not hold the next name. A path that does not
  // exist loses the line feeds at its end, which a blank line would leave.
  if (out.ends_with('\n')) out.remove_suffix(1);
  const auto directory = [](const std::string& p) {
    std::error_code ec;
    return fs::is_directory(fs::path(p), ec);
  };
  const auto exists = [](const std::string& p) {
    std::error_code ec;
    return fs::exists(fs::path(p), ec);
  };
  const auto file = [](const std::string& p) {
    std::error_code ec;
    return fs::is_regular_file(fs::path(p), ec);
  };
  // The first name of the rest, which starts with its "/".
  const auto next_name = [](std::string_view rest) {
    return std::string(rest.substr(0, rest.find_first_of("/\n", 1)));
  };
  std::vector<fs::path> paths;
  std::string path;
  const auto finish = [&] {
    if (!exists(path))
      while (path.ends_with('\n')) path.pop_back();
    while (path.starts_with('\n')) path.erase(0, 1);
    if (!path.empty()) paths.emplace_back(path);
    path.clear();
  };
  while (!out.empty()) {
    const std::size_t end = out.find("\n/");
    path.append(out.substr(0, end));
    if (end == std::string_view::npos) break;
    out.remove_prefix(end + 1);
    if (directory(path + '\n') && (!file(path) || exists(path + '\n' + next_name(out))))
      path += '\n';
    else
      finish();
  }
  finish();
  return paths;
}

namespace {

bool names_utf8(std::string_view locale) {
  std::string lower;
  for (const char c : locale)
    if (c != '-') lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find(".utf8") != std::string::npos;
}

// Whether the locale is installed here: one that is not counts as "C" for the programs run.
bool installed(const std::string& locale) {
  const locale_t l = ::newlocale(LC_CTYPE_MASK, locale.c_str(), nullptr);
  if (l == nullptr) return false;
  ::freelocale(l);
  return true;
}

}  // namespace

std::vector<std::string> chooser_environment(std::span<const std::string> env) {
  std::optional<std::string> all, ctype, lang;
  for (const std::string& e : env) {
    if (e.starts_with("LC_ALL=")) all = e.substr(7);
    if (e.starts_with("LC_CTYPE=")) ctype = e.substr(9);
    if (e.starts_with("LANG=")) lang = e.substr(5);
  }
  const auto set = [](const std::optional<std::string>& v) { return v && !v->empty(); };
  const std::string effective = set(all) ? *all : set(ctype) ? *ctype : set(lang) ? *lang : "C";
  if ((names_utf8(effective) && installed(effective)) || !installed("C.UTF-8"))
    return {env.begin(), env.end()};
  // The other categories that name a locale, LC_ALL and LC_CTYPE set apart.
  static constexpr std::array<std::string_view, 12> CATEGORIES = {
      "LANG=",           "LC_COLLATE=", "LC_MESSAGES=", "LC_MONETARY=",
      "LC_NUMERIC=",     "LC_TIME=",    "LC_ADDRESS=",  "LC_IDENTIFICATION=",
      "LC_MEASUREMENT=", "LC_NAME=",    "LC_PAPER=",    "LC_TELEPHONE="};
  std::vector<std::string> out;
  for (const std::string& e : env) {
    // LC_ALL would override the character type; the messages keep the user's language.
    if (e.starts_with("LC_ALL=") || e.starts_with("LC_CTYPE=")) continue;
    const auto category = std::find_if(CATEGORIES.begin(), CATEGORIES.end(),
                                       [&](std::string_view c) { return e.starts_with(c); });
    // One category naming a locale not installed here fails the programs' whole setlocale,
    // which leaves them in "C" whatever the character type says.
    if (category != CATEGORIES.end() && e.size() > category->size() &&
        !installed(e.substr(category->size()))) {
      out.push_back(std::string(*category) + "C.UTF-8");
      continue;
    }
    out.push_back(e);
  }
  if (set(all)) out.push_back("LC_MESSAGES=" + (installed(*all) ? *all : std::string("C.UTF-8")));
  out.push_back("LC_CTYPE=C.UTF-8");
  return out;
}

std::optional<Ran> run(const std::vector<std::string>& args,
                       std::optional<std::span<const std::string>> env) {
  if (args.empty()) return std::nullopt;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (env) {
    for (const std::string& e : *env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }
  pid_t pid = 0;
  const int rc =
      ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env ? envp.data() : environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  ::close(fds[0]);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // posix_spawnp reports a missing program through the child's exit status 127.
  if (!WIFEXITED(status)) return std::nullopt;
  return Ran{WEXITSTATUS(status), std::move(out)};
}

std::optional<std::string> run_program(const std::vector<std::string>& args) {
  auto r = run(args, std::nullopt);
  if (!r || r->status != 0) return std::nullopt;
  return std::move(r->out);
}

namespace {

// Hands the first installed chooser's answer to `answered`, nothing when the user cancelled; the
// command lines are tried in order. With no chooser installed the log says so for `what`.
void run_chooser(std::initializer_list<std::vector<std::string>> choosers, std::string_view what,
                 const std::function<void(std::string_view)>& answered) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  env = chooser_environment(env);
  bool found = false;
  for (const auto& args : choosers) {
    // Probe through PATH first, so that a cancelled dialog is not mistaken for a missing one.
    if (!run_program({"sh", "-c", "command -v \"$0\"", args[0]})) continue;
    found = true;
    const auto r = run(args, env);
    if (r && r->status == 0) {
      answered(r->out);
      return;
    }
    if (r && r->status == 1) return;  // cancelled
    // Refused its arguments or could not show itself: the next program may.
    logfile::log(fmt::format("{} dialog: {} failed (exit {})", what, args[0],
                             r ? std::to_string(r->status) : std::string("by a signal")));
  }
  if (!found)
    logfile::log(fmt::format("{} dialog: no dialog program found (zenity or kdialog)", what));
}

}  // namespace

std::optional<fs::path> parse_single(std::string_view out) {
  if (out.ends_with('\n')) out.remove_suffix(1);
  if (out.empty()) return std::nullopt;
  return fs::path(out);
}

namespace {

// The one path a save or folder chooser answers with, none when the user cancelled.
std::optional<fs::path> run_single(std::initializer_list<std::vector<std::string>> choosers,
                                   std::string_view what) {
  std::optional<fs::path> out;
  run_chooser(choosers, what, [&](std::string_view answer) { out = parse_single(answer); });
  return out;
}

}  // namespace

std::vector<fs::path> pick_files(const Request& r) {
  std::vector<fs::path> out;
  run_chooser({zenity_args(r), kdialog_args(r)}, "open",
              [&](std::string_view answer) { out = parse_output(answer); });
  return out;
}

namespace {

// Without a folder the chooser starts in its own folder with the proposed name alone.
std::string start_path(const SaveRequest& r) {
  return r.folder ? (*r.folder / r.proposed).string() : r.proposed;
}

}  // namespace

std::vector<std::string> zenity_save_args(const SaveRequest& r) {
  const Request filter{r.title, r.filter_name, r.extensions};
  return {"zenity",
          "--file-selection",
          "--save",
          "--confirm-overwrite",
          "--title=" + r.title,
          "--filename=" + start_path(r),
          "--file-filter=" + r.filter_name + " | " + patterns(filter)};
}

std::vector<std::string> kdialog_save_args(const SaveRequest& r) {
  const Request filter{r.title, r.filter_name, r.extensions};
  return {"kdialog",           "--title",     r.title,
          "--getsavefilename", start_path(r), patterns(filter) + "|" + r.filter_name};
}

std::optional<fs::path> pick_save(const SaveRequest& r) {
  return run_single({zenity_save_args(r), kdialog_save_args(r)}, "save");
}

std::vector<std::string> zenity_folder_args(std::string_view title) {
  return {"zenity", "--file-selection", "--directory", "--title=" + std::string(title)};
}

std::vector<std::string> kdialog_folder_args(std::string_view title) {
  return {"kdialog", "--title", std::string(title), "--getexistingdirectory", "."};
}

std::optional<fs::path> pick_folder(std::string_view title) {
  return run_single({zenity_folder_args(title), kdialog_folder_args(title)}, "folder");
}

}  // namespace filedialog
