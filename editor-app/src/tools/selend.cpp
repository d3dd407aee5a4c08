/*
 * Carries a selecting gesture from its start to one selection on the document. The start snapshot
 * is taken first, the result is composed and built against it, and the commit installs that build
 * only if document and selection still match the snapshot. A release can have the build made on a
 * lent thread; settling the pending record then collects it, and must be repeated until it reports
 * true.
 */
#include "tools/selend.hpp"

#include <utility>

namespace selend {

Start start_of(const document::Document& doc) {
  return {doc.id, doc.selection, document::selection_sizes(doc)};
}

End make(Start start, selection::SelectionShape shape, selection::SelectMode mode) {
  End e{std::move(start), std::move(shape), mode, {}};
  // Reads e.start and e.shape because both parameters were moved from above.
  e.built = document::build_selection(selection::compose(e.start.selection, e.shape, mode),
                                      e.start.sizes);
  return e;
}

namespace {

// The shape composed with the document's selection as it is now, and built here.
void compose_here(app::App& app, const Start& start, selection::SelectionShape shape,
                  selection::SelectMode mode) {
  // A gesture belongs to the document it began on.
  if (!app.active || app.active->doc.id != start.document) return;
  app.set_selection(selection::compose(app.active->doc.selection, std::move(shape), mode));
}

}  // namespace

void commit(app::App& app, End end) {
  if (app.active && app.active->doc.id == end.start.document &&
      app.active->doc.selection == end.start.selection) {
    app.install_selection(std::move(end.built));
    return;
  }
  compose_here(app, end.start, std::move(end.shape), end.mode);
}

void hand(app::App& app, std::optional<Pending>& pending, selection::SelectionShape shape,
          selection::SelectMode mode) {
  settle(app, pending, true);
  if (!app.active) return;
  Job job{start_of(app.active->doc), shape, mode, std::nullopt};
  // Keeps its own copy of the start, since the thread's work moves the job's away and the fallback
  // still needs the document id.
  Pending p{nullptr, *job.start, std::move(shape), mode};
  p.job = tools::lend(app.hooks.spawn, "select-release", job, [](Job& j) {
    j.end = make(std::move(*j.start), std::move(j.shape), j.mode);
  });
  if (p.job) {
    pending.emplace(std::move(p));
    return;
  }
  // No thread was lent, so the work has already run on `job` itself.
  commit(app, std::move(*job.end));
}

bool settle(app::App& app, std::optional<Pending>& pending, bool wait) {
  if (!pending) return true;
  Job back;
  const tools::Back where = tools::take_back(pending->job, back, wait);
  if (where == tools::Back::Away) return false;
  Pending p = std::move(*pending);
  // Emptied before the commit, so one result cannot be committed twice.
  pending.reset();
  if (where == tools::Back::Home && back.end)
    commit(app, std::move(*back.end));
  else
    compose_here(app, p.start, std::move(p.shape), p.mode);
  return true;
}

}  // namespace selend
