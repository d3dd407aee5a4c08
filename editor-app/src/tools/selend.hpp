// The selection a selecting gesture ends in, made on the gesture's last round: the gesture's own
// shape composed by its mode with the selection the gesture began on, rasterised and outlined for
// the document's sizes at the press, so that the frame that commits the gesture only puts it in
// place. The quick selection's and the wand's rounds make it on their threads, and the marquee's
// and the lassos' releases hand it to a "select-release" thread of its own; the commit is the
// interface thread's, and composes and builds there only when the document's selection changed
// since the gesture began.
#pragma once

#include <cstdint>
#include <optional>

#include "app/state.hpp"
#include "document/mod.hpp"
#include "select/selection.hpp"
#include "tools/lend.hpp"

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

// A release's result on its way back from its thread, with the shape and mode kept at home in
// case the thread ends without answering.
struct Job {
  std::optional<Start> start;
  selection::SelectionShape shape;
  selection::SelectMode mode = selection::SelectMode::Add;
  std::optional<End> end;  // the answer
};
struct Pending {
  tools::Lent<Job> job;
  Start start;
  selection::SelectionShape shape;
  selection::SelectMode mode = selection::SelectMode::Add;
};

// Composes the shape with the active document's selection by the mode and builds the result on a
// "select-release" thread, leaving `pending` to wait for it; without a thread all of it happens
// here and is committed at once. A result still pending is committed first.
void hand(app::App& app, std::optional<Pending>& pending, selection::SelectionShape shape,
          selection::SelectMode mode);

// Commits a pending result once it has come (waiting for it when `wait`): false while it is
// still away. A thread that ended without answering leaves the composition to the commit.
bool settle(app::App& app, std::optional<Pending>& pending, bool wait);

}  // namespace selend
