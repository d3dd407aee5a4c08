// The library's background threads as the browser starts them: one "thumb-load", one to three
// "thumb-make" and one "library-chores" thread, started together on first use and left running
// until the program ends (dropping the library record lets them end on their own).
// UI thread only.
#pragma once

#include <optional>

#include "chan.hpp"
#include "library/state.hpp"

namespace app {
struct App;
}

namespace library_ui {

// The workers' ends of the channels the library record talks through.
struct WorkerEnds {
  chan::Sender<library::LibraryReply> replies;
  chan::Receiver<library::LibraryRequest> chores;
};

// Gives the record fresh thumbnail queues and channels, keeps the interface's ends and returns
// the workers'. Tests and benchmarks play the workers with them.
WorkerEnds connect(LibraryState& st);

// Starts the workers and keeps their ends in the library record; nothing when they run already.
// A thread that cannot start is logged and the others still start.
void start_workers(app::App& a);

}  // namespace library_ui
