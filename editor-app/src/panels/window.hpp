// The main window: the shell's application that lays the menus, canvas, panels and dialogs out
// around the App record each frame and routes their input, and the process's entry, which sets
// the process up and runs it. The top of the application: everything else is below it.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "tools/dispatch.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace input {
class Router;
}

namespace window {

// The window's content: the application record with its passes, made once the window and its
// renderer are up. `args` are the words after the program name.
std::unique_ptr<shell::Application> make_application(shell::CreationContext& cc, bool own_title_bar,
                                                     std::vector<std::string> args);

// The canvas's pointer input, first say first: the armed pickers (film, grade qualifier, white
// balance, fringe colour, the black-and-white photo drags, levels), the brush-sizing gesture,
// then the masks' shapes and brushes, the grade windows, the guides with their rulers, and the
// tools (zoom, eyedropper, the painting tools' strokes). What none takes goes on to the canvas's
// own gestures. `chrome` takes the requests of the qualifier's pick and
// the tools' toasts; `tool_hooks` lends the tools the view's zoom, the eyedropper's sampling and
// the cursor (none in a test).
void canvas_routes(input::Router& router, app::App& app, app::Ui& chrome,
                   tools::Hooks tool_hooks = {});

// The application record inside content that `make_application` made; none for other content.
const app::App* record_of(const shell::Application& application);

// Runs the main window with the chosen renderer until it closes; the shell's error when it
// cannot start. `args` are the words after the program name.
std::expected<void, shell::Error> run(const shell::WindowDesc& window, bool vulkan,
                                      std::vector<std::string> args = {});

// The program's entry: returns the exit status.
int main(int argc, char** argv);

}  // namespace window
