/*
 * Finds the tools' State among the parts the App holds.
 */
#include "tools/state.hpp"

namespace tools {

State& state(app::App& app) {
  return app.parts.get<State>();
}

const State& state(const app::App& app) {
  return app.parts.get<State>();
}

}  // namespace tools
