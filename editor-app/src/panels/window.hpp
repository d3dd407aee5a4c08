// The main window: the shell's application that lays the menus, canvas, panels and dialogs out
// around the App record each frame and routes their input (panels/canvasinput.hpp). The process's
// entry that runs it is panels/entry.hpp. The top of the application: everything else is below it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace app {
struct App;
}

namespace window {

// The window's content: the application record with its passes, made once the window and its
// renderer are up. `args` are the words after the program name.
std::unique_ptr<shell::Application> make_application(shell::CreationContext& cc, bool own_title_bar,
                                                     std::vector<std::string> args);

// The application record inside content that `make_application` made; none for other content.
const app::App* record_of(const shell::Application& application);

}  // namespace window
