#include "app/rawedit.hpp"

#include <utility>

#include "document/mod.hpp"
#include "session/mod.hpp"

namespace app {

void set_develop(App& app, develop::Develop d, std::string_view label_key) {
  app.push_history_once(label_key);
  if (!app.active) return;
  document::Document& doc = app.active->doc;
  for (document::DocumentContent* stack : {&doc.content, &doc.reduced}) {
    // A copy for each: the reduced copy is what the screen's previews develop, masks and
    // mixer points included (the mask list is shared until written).
    if (document::Layer* l = stack->active_layer(); l && l->raw) store_develop(*stack, *l, d);
  }
  // The view is not composed again here: the layer's pixels are those of the old settings until
  // the session installs a develop of the new ones, and that install marks the view. Composing
  // the same pictures again on every slider move took the processor from the live develop.
}

void store_develop(const document::DocumentContent& stack, document::Layer& l, develop::Develop d) {
  // A layer read from a saved document holds pixels that stand for its stored settings
  // (NO_DEVELOP_KEY). Once the settings change those pixels are of the previous settings: it
  // takes their key, so that it tests stale and is developed again (and a conversion or a
  // full-size export no longer takes the old pixels for current ones).
  if (l.raw->key == document::NO_DEVELOP_KEY && !l.raw->develop.eq(d))
    l.raw->key = session::current_key(stack, l);
  l.raw->develop = std::move(d);
}

}  // namespace app
