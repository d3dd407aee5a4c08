// The selection a selecting gesture ends in, made on the gesture's last round: the gesture's own
// shape composed by its mode with the selection the gesture began on, rasterised and outlined for
// the document's sizes at the press, so that the frame that commits the gesture only puts it in
// place. The quick selection's and the wand's rounds make it on their threads; the commit is the
// interface thread's, and composes and builds there only when the document's selection changed
// since the gesture began.
#pragma once

#include <cstdint>
#include <optional>

#include "app/state.hpp"
#include "document/mod.hpp"
#include "select/selection.hpp"

namespace selend {

// What the gesture began on: its document, that document's selection and sizes.
struct Start {
  std::uint64_t document = 0;
  std::optional<selection::SelectionPart> selection;
  document::SelectionSizes sizes;
};
Start start_of(const document::Document& doc);

// The gesture's result, ready to be installed.
struct End {
  Start start;
  selection::SelectionShape shape;  // the gesture's own
  selection::SelectMode mode = selection::SelectMode::Add;
  document::SelectionBuild built;  // the composition, built for start.sizes
};

// Composes and builds on the calling thread (a gesture's round); its loops run on that thread's
// pool.
End make(Start start, selection::SelectionShape shape, selection::SelectMode mode);

// Commits the gesture's result as one selection step of the active document: the build as it is
// while the document still has the selection the gesture began on, else the gesture's shape
// composed with the current selection here. Nothing when another document is active.
void commit(app::App& app, End end);

}  // namespace selend
