#include "panels/entry.hpp"
#include "panels/window.hpp"

#include <SDL2/SDL.h>
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "app/create.hpp"
#include "app/mod.hpp"
#include "app/updates.hpp"
#include "gpu/mod.hpp"
#include "gpu/view.hpp"
#include "hooks.hpp"
#include "job.hpp"
#include "shell/logfile.hpp"
#include "shell/memory.hpp"

namespace window {

// The window drives the App record; its names are the window's vocabulary.
using namespace app;

std::expected<void, shell::Error> run(const shell::WindowDesc& window, bool vulkan,
                                      std::vector<std::string> args) {
  shell::Options o;
  o.window = window;
  o.renderer = vulkan ? shell::Renderer::Vulkan : shell::Renderer::OpenGL;
  if (auto d = data_dir()) o.store_file = *d / STORE_FILE;
  o.app_name = std::string(APP_ID);
  const bool own_title_bar = !window.decorations;
  o.create = [own_title_bar, args = std::move(args)](shell::CreationContext& cc) {
    return make_application(cc, own_title_bar, args);
  };
  return shell::run(std::move(o));
}

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
  if (asks_for_usage(args)) {
    std::fputs(usage_text().c_str(), stdout);
    return 0;
  }
  memory::set_up_heap();
  // Before any thread starts, so that every thread of the program inherits it: on a processor
  // shared with busy programs, a stroke's frame and a preview's loop then wait less for their turn.
  job::ask_short_slices();
  // A log line to a standard error whose reader has gone must not end the program.
  ::signal(SIGPIPE, SIG_IGN);
  migrate();
  if (const auto T = state_dir()) logfile::open_in(*T);
  logfile::log(fmt::format("start {} ({})", VERSION, ARCH));
  install_panic_hook();
  hooks::set_log_hook(&logfile::log);
  const shell::WindowDesc window = window_desc();
  const bool vulkan = wants_vulkan(process_env("EDITOR_RENDERER"));
  const auto result = run(window, vulkan, std::move(args));
  // Before the exit handlers take the driver's compiler apart: the named threads may still be
  // submitting GPU work, and the device may still be running what they and the window left.
  // A release check still talking to its server is abandoned, not waited for: the exit handlers
  // would take its TLS library apart under it.
  if (!wait_for_every_named_thread() || updates::thread_running()) {
    std::fflush(nullptr);
    ::_exit(result ? 0 : 1);
  }
  gpu::composite::stop_fill_thread();
  gpu::finish_before_exit();
  if (result) return 0;

  logfile::log(fmt::format("interface: couldn't start ({})", result.error().display));
  const std::string text = start_failed_text(result.error().display);
  // Without a display no box can show (and a helper SDL may start for one fails without saying
  // so): the text then goes where someone may still read it.
  const bool display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
  if (!display || SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, std::string(TITLE).c_str(),
                                           text.c_str(), nullptr) != 0) {
    const std::string shown = text + "\n";
    std::fputs(shown.c_str(), stderr);
  }
  const std::string line = fmt::format("Error: {}\n", result.error().diagnostic);
  std::fputs(line.c_str(), stderr);
  return 1;
}

}  // namespace window
