// What every merge shares: the modes and their names, the ghost removal levels, the request the
// merge dialog hands to the "merge" thread, the error a merge job returns instead of its bytes and
// the translated text of each error, the exposure value of a photo and its white-balance gains.
// Plain values and pure functions; any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job.hpp"
#include "text.hpp"

namespace merge {

namespace fs = std::filesystem;

enum class MergeMode : std::uint8_t { Hdr = 0, Panorama = 1, PanoramaHdr = 2 };
enum class GhostLevel : std::uint8_t { Off = 0, Low = 1, Medium = 2, High = 3 };

// The panorama projections as the dialog offers them (0 spherical, 1 cylindrical, 2 perspective);
// the panorama's own records give the byte its meaning.
inline constexpr std::uint8_t PROJECTION_COUNT = 3;

// The mode's text in the private lines of the result ("hdr", "pano", "pano-hdr"), the suffix of
// the result's file name ("HDR", "Pano", "HDR-Pano") and its interface key.
std::string_view kind_text(MergeMode m);
std::string_view suffix(MergeMode m);
std::string_view mode_key(MergeMode m);
std::string_view ghost_key(GhostLevel g);

// Labels and the HDR's reference map hold a photo index in one byte: more photos are refused
// before any is read.
inline constexpr std::size_t MAX_PHOTOS = 255;

struct MergeRequest {
  std::vector<fs::path> files;  // in the dialog's order
  fs::path target;              // the result's path, chosen when the merge started
  bool align = true;
  GhostLevel ghost = GhostLevel::Medium;
  bool crop = true;
  std::uint8_t projection = 0;
  text::Lang language = text::Lang::En;
  MergeMode mode = MergeMode::Hdr;
  job::JobPtr job;
};

struct MergeError {
  enum class Kind : std::uint8_t {
    TooFew,
    Decode,         // `message`, `index`
    NoCalibration,  // `index`
    SizeMismatch,
    CameraMismatch,
    Stopped,
    PanoFailed,  // `pano_kind` 0 overlap, 1 too wide, 2 too large
    Brackets,
    TooMany,  // over MAX_PHOTOS
    Write,    // `message`: the DNG writer's
    // Memory ran out in an HDR merge, which has no size of its own to blame (a panorama's is
    // PanoFailed kind 2): told as a merge that stopped without finishing.
    OutOfMemory,
  };
  Kind kind = Kind::TooFew;
  std::string message;
  std::size_t index = 0;
  std::uint8_t pano_kind = 0;

  static MergeError of(Kind k) {
    MergeError e;
    e.kind = k;
    return e;
  }
  static MergeError at(Kind k, std::size_t index, std::string message = {}) {
    MergeError e = of(k);
    e.index = index;
    e.message = std::move(message);
    return e;
  }

  friend bool operator==(const MergeError&, const MergeError&) = default;
};

// The interface text of an error in `lang`: photos are named by the last component of their path
// in `files` (empty when the index is outside the list); the decoder's message is not shown. A
// failed write names `target`.
std::string error_text(text::Lang lang, const MergeError& e, std::span<const fs::path> files,
                       const fs::path& target = {});

// Base name for the result: the first photo's file name minus its final extension, or "merge" if it
// has no name or the name is "." or "..".
std::string result_stem(const fs::path& first);
// In the first photo's folder, "{stem}-{suffix}.dng", then "{stem}-{suffix}-{n}.dng" for n = 2,
// 3, ... while `exists` says the path is taken.
fs::path result_path(const fs::path& first, MergeMode mode,
                     const std::function<bool(const fs::path&)>& exists);

// TooFew below two photos, TooMany above MAX_PHOTOS, nothing otherwise.
std::optional<MergeError> count_error(std::size_t photos);

// Exposure time x max(ISO, 1) / f-number squared; 0 when the time or the f-number is not above 0
// (or not a number), or the result is not finite.
float exposure_value(float shutter, float iso, float aperture);

// m / m_c for the multipliers m_c with m the smallest of them: the smallest channel stays and no
// channel grows. A multiplier that is zero, negative or not finite counts as 1.
std::array<float, 3> white_gains(const std::array<float, 3>& multipliers);

// (1 / m_c) divided by the largest of the three, with the same reading of bad multipliers.
std::array<float, 3> as_shot_neutral(const std::array<float, 3>& multipliers);

}  // namespace merge
