// The process's entry: sets the process up (heap, signals, log, old data moved over), runs the
// main window with the chosen renderer and reports a window that could not start.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "shell/shell.hpp"

namespace window {

// Runs the main window with the chosen renderer until it closes; the shell's error when it
// cannot start. `args` are the words after the program name.
std::expected<void, shell::Error> run(const shell::WindowDesc& window, bool vulkan,
                                      std::vector<std::string> args = {});

// The program's entry: returns the exit status.
int main(int argc, char** argv);

}  // namespace window
