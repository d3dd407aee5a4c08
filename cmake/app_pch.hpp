// The headers that most of the application's files read, compiled once for a target instead of
// once a batch: the core's, Dear ImGui's and the application's state, widgets and theme.
#include "core_pch.hpp"

#include <imgui.h>

#include "app/mod.hpp"
#include "app/state.hpp"
#include "panels/toolbar/mod.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"
