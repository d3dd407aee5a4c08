/*
 * Turns the program's arguments and a set of optional callbacks into the values a run starts with.
 * process_input fills a CreateInput with the real process's services, and create carries it out
 * step by step, skipping a step whose callback or folder is absent. Settings load before the
 * history budget and the library view values, because those are computed from them.
 */
#include "create.hpp"

#include <imgui.h>

#include <algorithm>
#include <system_error>

#include "gpu/mod.hpp"
#include "history.hpp"
#include "hooks.hpp"

namespace app {

namespace {
constexpr std::uint64_t GIB = 1ull << 30;
}

// "--sample" is counted, so giving it twice yields 2. Other words are taken as paths: folders go
// to the library, the rest are opened as files.
CommandLine parse_command_line(const std::vector<std::string>& words) {
  CommandLine out;
  for (const auto& w : words) {
    if (w == "--sample") {
      ++out.samples;
      continue;
    }
    std::error_code ec;
    const auto st = fs::status(w, ec);
    // A word that names nothing on disk, a mistyped option included, is dropped without a message.
    if (ec || !fs::exists(st)) continue;
    if (fs::is_directory(st))
      out.library_folders.emplace_back(w);
    else
      out.open_requests.emplace_back(w);
  }
  return out;
}

float library_cell(float stored) {
  if (!(stored >= 120.0f)) return 120.0f;  // NaN reads as the smallest size
  return std::min(stored, 340.0f);
}

// Sort orders 0 to 2 are kept; a stored 3 or more becomes 0.
std::uint8_t library_sort(std::uint8_t stored) { return stored <= 2 ? stored : 0; }

CreateInput process_input(const store::Store* store, int argc, char** argv) {
  CreateInput in;
  in.store = store;
  // Starts at 1 because argv[0] is the program itself.
  for (int i = 1; i < argc; ++i) in.args.emplace_back(argv[i]);
  in.recovery_folder = recovery::folder();
  in.wake_ui = [] { shell::request_repaint(); };
  in.start_gpu_prewarm = [] { gpu::start_prewarm_thread(); };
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
    ImGuiIO& io = ImGui::GetIO();
    out.fonts = theme::install_fonts(io, theme::find_fonts(), in.scale);
    theme::apply(ImGui::GetStyle());
  }
  out.interface_scale = in.scale;

  // Set at most once per process: a second creation keeps the first hook.
  if (in.wake_ui) hooks::set_repaint_hook(in.wake_ui);

  auto loaded = settings::load(in.store, log);
  out.settings = std::move(loaded.settings);
  out.unread_settings = std::move(loaded.unread);

  if (in.start_gpu_prewarm) in.start_gpu_prewarm();
  if (in.recovery_folder && in.open_catalog) in.open_catalog();

  // This run is marked alive before it looks at the others' markers.
  if (in.recovery_folder) {
    recovery::own_marker(*in.recovery_folder);
    out.recovery_offers = recovery::leftover_copies(*in.recovery_folder);
    recovery::sort_newest_first(out.recovery_offers);
  }

  // Without a memory callback the budget is worked out as if the total were 10 GiB.
  const std::uint64_t total = in.total_memory ? in.total_memory() : 10 * GIB;
  out.history_budget = history::budget_for(total, out.settings.history_gb);
  history::set_current_budget(out.history_budget);

  out.library_cell = library_cell(out.settings.library_cell);
  out.library_sort = library_sort(out.settings.library_sort);

  out.command_line = parse_command_line(in.args);
  return out;
}

}  // namespace app
