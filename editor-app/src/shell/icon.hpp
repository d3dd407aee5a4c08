// The program's embedded images: the window icon as PNG bytes and a PNG decoder into RGBA rows.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "shell/shell.hpp"

namespace icon {

// The embedded 256 by 256 window icon.
std::span<const std::uint8_t> window_png();

// Decodes a PNG into 8-bit RGBA rows; none when the bytes are not a readable image.
std::shared_ptr<const shell::IconImage> decode_png(std::span<const std::uint8_t> png);

}  // namespace icon
