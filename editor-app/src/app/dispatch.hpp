// The command dispatcher: the registered handlers first, then the App's own branches, one per
// command family. UI thread.
#pragma once

#include "app/state.hpp"

namespace app {

// The tool a tool command selects from the current one: pressing a command again steps through
// its family (lassos, healing tools, bucket and gradient, brush and mixer, dodge and burn).
Tool next_tool(Command c, Tool current);

}  // namespace app
