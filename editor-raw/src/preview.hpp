// The library's thumbnail of a camera raw file that is not open: without stored develop
// settings the camera's own embedded picture (no decode at all); otherwise, or when there is no
// usable embedded picture, a half-size decode developed at most 768 pixels on its longer side
// with the stored settings (or the defaults) and made into the catalogue's thumbnail.
//
// Runs on the library's worker threads; the GPU develop goes through the process-wide context.
// Every failure gives no thumbnail, without a message.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

#include "catalog/thumb.hpp"
#include "develop/mod.hpp"
#include "document/build.hpp"
#include "lib.hpp"
#include "library/preview.hpp"

namespace editor_raw {

// The stored develop settings of a photo by its path and fingerprint (its sidecar first, then
// the catalogue), or nothing.
using StoredLookup = std::function<std::optional<develop::DevelopDocument>(
    const std::filesystem::path&, std::string_view fingerprint)>;

// An embedded thumbnail as the library's thumbnail maker takes it, with its quarter turns.
std::pair<library::EmbeddedPicture, std::uint8_t> embedded_picture(const Thumbnail& t);

// The size a develop gives after the stored geometry, started from (w, h) and not fitted: a
// turn swaps the sides, a crop or a scale takes its own size (at least 1), the rest keep it.
std::pair<std::uint64_t, std::uint64_t> edited_size(std::uint64_t w, std::uint64_t h,
                                                    std::span<const develop::GeomOp> geometry);

// The stored settings as the library's previews read them: the sidecar when it belongs to these
// contents and holds develop settings, else the catalogue's newest settings for the fingerprint
// (under its lock; nothing when no catalogue is open).
std::optional<develop::DevelopDocument> stored_settings(const std::filesystem::path& path,
                                                        std::string_view fingerprint);

// The thumbnail. `stored` defaults to stored_settings; `composite` to the GPU composite.
std::optional<catalog::Thumbnail> library_preview(const std::filesystem::path& path,
                                                  const StoredLookup& stored = {},
                                                  const document::Compositor& composite = {});

}  // namespace editor_raw
