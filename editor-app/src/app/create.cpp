#include "app/create.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <algorithm>
#include <system_error>

#include "app/commands.hpp"
#include "app/mod.hpp"
#include "catalog/db.hpp"
#include "fulldecode.hpp"
#include "gpu/mod.hpp"
#include "history.hpp"
#include "hooks.hpp"
#include "library/upkeep.hpp"
#include "shell/memory.hpp"

namespace app {

namespace {
constexpr std::uint64_t GIB = 1ull << 30;

// A whole path in plain form: no "." or empty names, and "name/.." gone where the system would
// go back to the folder holding name. Past a link the system goes up from where the link leads,
// so there the path so far is resolved first; other links stay as named.
fs::path plain_path(const fs::path& whole) {
  fs::path out;
  for (const fs::path& part : whole) {
    if (part.empty() || part == ".") continue;
    if (part != "..") {
      out /= part;
      continue;
    }
    std::error_code ec;
    if (fs::is_symlink(out, ec)) {
      fs::path real = fs::canonical(out, ec);
      if (!ec) {
        out = real.parent_path();
        continue;
      }
    }
    if (out.has_relative_path()) out = out.parent_path();  // "/.." is "/"
  }
  return out;
}
}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& words) {
  CommandLine out;
  for (const auto& w : words) {
    if (w == "--sample") {
      ++out.samples;
      continue;
    }
    if (w.empty()) continue;
    std::error_code ec;
    const auto st = fs::status(w, ec);
    // Paths are made whole against the folder the program started in: the catalogue, the
    // recent list and the sidecars key on them, and a relative one would name another file
    // once the program starts elsewhere. "a/../b" is the same photo as "b" for all of them.
    std::error_code abs_ec;
    fs::path whole = fs::absolute(w, abs_ec);
    whole = abs_ec ? fs::path(w) : plain_path(whole);
    if (!ec && fs::is_directory(st))
      out.library_folders.push_back(std::move(whole));
    else if (ec || !fs::exists(st))  // a name of nothing is passed over without a message
      out.ignored.push_back(w);
    else
      out.files.push_back(std::move(whole));
  }
  return out;
}

bool asks_for_usage(const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(),
                     [](const std::string& w) { return w == "--help" || w == "-h"; });
}

std::string usage_text() {
  return "Usage: verdalux [--sample] [FILE | FOLDER]...\n"
         "Opens each FILE (PSD, JPEG, PNG, TIFF, WebP or a camera RAW) in a tab of its own and\n"
         "shows each FOLDER in the library.\n"
         "\n"
         "  --sample    open the built-in sample picture too\n"
         "  -h, --help  print this text and exit\n";
}

float library_cell(float stored) {
  if (!(stored >= 120.0f)) return 120.0f;  // NaN reads as the smallest size
  return std::min(stored, 340.0f);
}

std::uint8_t library_sort(std::uint8_t stored) {
  return stored <= 2 ? stored : 0;
}

std::vector<char32_t> icons_in_use() {
  const auto fixed = theme::fixed_icons();
  std::vector<char32_t> out(fixed.begin(), fixed.end());
  for (const command::Command c : command::all()) {
    const std::string_view g = command::icon(c);
    // Icons are private-use characters: three bytes of UTF-8.
    if (g.size() != 3) continue;
    const auto b = [&](std::size_t i) {
      return static_cast<char32_t>(static_cast<unsigned char>(g[i]));
    };
    out.push_back(((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F));
  }
  return out;
}

void open_catalog(const fs::path& data_dir) {
  // Opened here, before the first frame, so that every later catalogue operation finds it
  // installed; only the check of its rows against the disk runs in the background.
  if (!catalog::open_at_start(data_dir)) return;
  spawn_named("catalog", [] { (void)library::check_catalog(); });
}

std::vector<fs::path> temp_folders(const CreateInput& in, const settings::Settings& s) {
  std::vector<fs::path> out;
  const auto add = [&](const fs::path& p) {
    if (p.empty()) return;
    fs::path f = p.lexically_normal();
    if (!f.has_filename() && f.has_parent_path()) f = f.parent_path();
    if (std::find(out.begin(), out.end(), f) == out.end()) out.push_back(std::move(f));
  };
  if (in.recovery_folder) add(*in.recovery_folder);
  if (in.data_dir) add(*in.data_dir);
  if (in.state_dir) add(*in.state_dir);
  // A save of a recent file writes its temporary file beside it.
  for (const fs::path& r : s.recent)
    if (r.has_parent_path()) add(r.parent_path());
  return out;
}

CreateInput process_input(const store::Store* store, int argc, char** argv) {
  CreateInput in;
  in.store = store;
  for (int i = 1; i < argc; ++i) in.args.emplace_back(argv[i]);
  in.recovery_folder = recovery::folder();
  in.data_dir = app::data_dir();
  in.state_dir = app::state_dir();
  in.open_catalog = open_catalog;
  in.wake_ui = [] { shell::request_repaint(); };
  in.start_gpu_prewarm = [] { gpu::start_prewarm_thread(); };
  // Whole-document work (export, save) decodes raw files again through the raw decoder.
  editor_raw::install_full_decoder();
  in.total_memory = [] { return history::budget_base(); };
  in.log = [](std::string_view line) { hooks::log(line); };
  return in;
}

Created create(const CreateInput& in) {
  Created out;
  const auto log = [&](std::string_view line) {
    if (in.log) in.log(line);
  };

  // Fonts and theme go into the toolkit's current context.
  if (in.install_look && ImGui::GetCurrentContext()) {
    auto faces = theme::choose_fonts(theme::embedded_fonts());
    log(theme::describe(faces));
    out.fonts = std::make_unique<theme::FontBook>(std::move(faces), icons_in_use());
    out.fonts->bake(ImGui::GetIO(), in.scale);
    theme::set_current(out.fonts.get());
    theme::apply(ImGui::GetStyle());
  }
  out.interface_scale = in.scale;

  // Set at most once per process: a second creation keeps the first hook.
  if (in.wake_ui) hooks::set_repaint_hook(in.wake_ui);

  auto loaded = settings::load(in.store, log);
  out.settings = std::move(loaded.settings);
  out.unread_settings = std::move(loaded.unread);

  // What a save or an export killed midway left behind would otherwise stay for good.
  const io::PidRunning running = in.pid_running ? in.pid_running : io::PidRunning(io::pid_running);
  std::size_t stale = 0;
  for (const fs::path& f : temp_folders(in, out.settings))
    stale += io::remove_stale_temps(f, running);
  if (stale > 0) log(fmt::format("removed {} stale temporary files", stale));

  if (in.start_gpu_prewarm) in.start_gpu_prewarm();
  // A data directory that does not exist yet is made by the catalogue's open (the first run).
  if (in.data_dir && in.open_catalog) in.open_catalog(*in.data_dir);

  // This run is marked alive before it looks at the others' markers.
  out.recovery_folder = [folder = in.recovery_folder] { return folder; };
  if (in.recovery_folder) {
    recovery::own_marker(*in.recovery_folder);
    out.recovery_offers = recovery::leftover_copies(*in.recovery_folder);
    recovery::sort_newest_first(out.recovery_offers);
  }

  const std::uint64_t total = in.total_memory ? in.total_memory() : 10 * GIB;
  out.history_budget = history::budget_for(total, out.settings.history_gb);
  history::set_current_budget(out.history_budget);
  // No document is open yet: the decoders, and the tile pool as it grows with the work, may use
  // the whole memory budget until the first open counts the documents.
  memory::count_documents(0);

  out.library_cell = library_cell(out.settings.library_cell);
  out.library_sort = library_sort(out.settings.library_sort);

  out.command_line = parse_command_line(in.args);
  for (const std::string& w : out.command_line.ignored)
    log(fmt::format("command line: {} ignored", w));
  return out;
}

void adopt(App& app, Created& c) {
  app.settings = std::move(c.settings);
  app.unread_settings = std::exchange(c.unread_settings, std::nullopt);
  app.tool = Tool::Brush;
  app.zoom = 1.0f;
  app.interface_scale = c.interface_scale;
  app.recovery_entries = std::move(c.recovery_offers);
  app.recovery_writer.folder = c.recovery_folder;
  app.library.shown = c.library_shown;
  app.library.reload = c.library_reload;
  app.library.cell = c.library_cell;
  // The view starts sorted by 0; another stored sort is set and announced as a change.
  app.library.sort_changed = c.library_sort != app.library.sort;
  app.library.sort = c.library_sort;
  for (auto& dir : c.command_line.library_folders)
    app.library.pending_folders.push_back(std::move(dir));
  for (const fs::path& file : c.command_line.files) app.open_path(file);
  c.command_line.library_folders.clear();
  c.command_line.files.clear();
}

}  // namespace app
