// The develop record of a raw layer and the local-mask entries of its settings. Only what the
// document model carries is here: both are plain values, copied with the layer.
#pragma once

namespace develop {

struct Develop {
  friend bool operator==(const Develop&, const Develop&) = default;
};

// One local-mask entry of the develop settings.
struct LocalMask {
  friend bool operator==(const LocalMask&, const LocalMask&) = default;
};

}  // namespace develop
