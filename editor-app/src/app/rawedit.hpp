// Storing a develop record into the active document's raw layer, as every control that edits
// develop settings does: the raw panel, the masks, the black-and-white panel, the presets.
#pragma once

#include <string_view>

#include "app/state.hpp"
#include "develop/mod.hpp"

namespace app {

// Stores a record into the active RAW layer (and its reduced mirror), taking one history step
// per pointer gesture under `label_key`.
void set_develop(App& app, develop::Develop d, std::string_view label_key);

// Stores a record into a raw layer `l` of `stack`, without a history step. Pixels that stood for
// their stored settings take the old settings' key, so that the layer tests stale.
void store_develop(const document::DocumentContent& stack, document::Layer& l, develop::Develop d);

}  // namespace app
