// The full-size decode that the core's whole-document develop asks for: the program's own
// linear DNGs first, anything else through LibRaw with the demosaic the develop process needs,
// then the decode-time processing. Installed into the core once at start-up.
//
// Callable from any thread; the decode runs on the caller's thread and its pool.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "gpu/develop/full.hpp"
#include "lib.hpp"

namespace editor_raw {

// The light of a camera file's bytes: the program's own linear DNGs first, else LibRaw with the
// demosaic of `kind` at `quality`; `cancel` (may be null) is polled by the decoder. Both the
// window's open and the whole-document develop decode through it.
std::expected<DecodedRaw, RawError> decode_light(std::span<const std::uint8_t> bytes,
                                                 std::uint32_t kind, std::uint32_t quality,
                                                 const std::int32_t* cancel);

// One decode of a camera file's bytes at full size. `kind` picks the demosaic (0 the full hook
// table, 1 the one-shot hook, 2 LibRaw's own interpolation at `quality`); `cancel` (may be null)
// is polled by the decoder. Failures carry LibRaw's code (or the layer's) and its message.
std::expected<gpu::develop::FullDecode, gpu::develop::DecodeFailure> decode_full(
    std::span<const std::uint8_t> bytes, std::uint32_t kind, std::uint32_t quality,
    const std::int32_t* cancel);

// Makes decode_full the core's full-size decoder.
void install_full_decoder();

}  // namespace editor_raw
