// The haze view of the develop session: where the photo holds haze, one value per sample of its
// haze model, for the canvas's blue veil. The session asks a "haze" thread for it (the body is
// gpu::develop::haze_job) and keeps the last answer on screen until a newer one arrives; at most
// one request runs at a time.
//
// UI thread only, like the rest of the session; the thread answers on its own channel and then
// calls the notifier.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>

#include "chan.hpp"
#include "develop/mod.hpp"
#include "gpu/develop/hazejob.hpp"
#include "raw/decoded.hpp"
#include "session/decode.hpp"

namespace session {

// The haze frame of a decoded photo for a develop record (brush references and the haze
// frame's cache behind it). Injected, so that the session's tests run without a GPU.
using HazeFrameFn =
    std::function<std::expected<std::shared_ptr<const gpu::develop::HazeFrame>, gpu::GpuError>(
        const raw::Decoded& decoded, const ::develop::Develop& develop)>;

// The request key of a develop record: its text with dehaze set to 0 and a final 0xFF byte.
// Moving the dehaze slider keeps the key, as it keeps the model.
std::uint64_t haze_key(const ::develop::Develop& d);

struct HazeRequest {
  chan::Receiver<std::optional<gpu::develop::HazeView>> rx;
  DecodeKey decode;
  std::uint64_t key = 0;
};

struct LastHaze {
  DecodeKey decode;
  std::shared_ptr<const gpu::develop::HazeView> view;
};

}  // namespace session
