#include "tools/selend.hpp"

#include <utility>

namespace selend {

Start start_of(const document::Document& doc) {
  return {doc.id, doc.selection, document::selection_sizes(doc)};
}

End make(Start start, selection::SelectionShape shape, selection::SelectMode mode) {
  End e{std::move(start), std::move(shape), mode, {}};
  e.built = document::build_selection(selection::compose(e.start.selection, e.shape, mode),
                                      e.start.sizes);
  return e;
}

void commit(app::App& app, End end) {
  // A gesture belongs to the document it began on.
  if (!app.active || app.active->doc.id != end.start.document) return;
  const std::optional<selection::SelectionPart>& current = app.active->doc.selection;
  if (current == end.start.selection) {
    app.install_selection(std::move(end.built));
    return;
  }
  app.set_selection(selection::compose(current, std::move(end.shape), end.mode));
}

}  // namespace selend
