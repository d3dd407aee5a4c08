/*
 * Turns the enums and errors of a merge into text, names the result file and derives exposure and
 * white-balance numbers from photo metadata. The functions keep no state, so a result depends on
 * the arguments, the translation tables and, in result_path, on the caller's exists test.
 * error_text picks a message by error kind and fills in names through photo_name, while
 * result_path builds on result_stem and suffix. white_gains and as_shot_neutral both clean their
 * input through usable, so they agree on what a bad multiplier means.
 */
#include "merge/request.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "notation.hpp"

namespace merge {

std::string_view kind_text(MergeMode m) {
  switch (m) {
    case MergeMode::Panorama:
      return "pano";
    case MergeMode::PanoramaHdr:
      return "pano-hdr";
    default:
      return "hdr";
  }
}

std::string_view suffix(MergeMode m) {
  switch (m) {
    case MergeMode::Panorama:
      return "Pano";
    case MergeMode::PanoramaHdr:
      return "HDR-Pano";
    default:
      return "HDR";
  }
}

std::string_view mode_key(MergeMode m) {
  switch (m) {
    case MergeMode::Panorama:
      return "merge.mode.pano";
    case MergeMode::PanoramaHdr:
      return "merge.mode.panohdr";
    default:
      return "merge.mode.hdr";
  }
}

std::string_view ghost_key(GhostLevel g) {
  switch (g) {
    case GhostLevel::Off:
      return "merge.ghost.off";
    case GhostLevel::Low:
      return "merge.ghost.low";
    case GhostLevel::High:
      return "merge.ghost.high";
    default:
      return "merge.ghost.medium";
  }
}

namespace {

std::string photo_name(std::span<const fs::path> files, std::size_t index) {
  // The index comes from the error, not from this list, so it is checked before the lookup.
  if (index >= files.size()) return {};
  const fs::path name = files[index].filename();
  if (name.empty() || name == "." || name == "..") return {};
  // A name in another encoding would swallow the bytes after its first stray one.
  return notation::lossy_utf8(name.native());
}

}  // namespace

std::string error_text(text::Lang lang, const MergeError& e, std::span<const fs::path> files,
                       const fs::path& target) {
  using K = MergeError::Kind;
  switch (e.kind) {
    case K::TooFew:
      return std::string(text::tr(lang, "merge.too_few"));
    case K::Decode:
      return text::tr_fmt(lang, "merge.err.decode", photo_name(files, e.index));
    case K::NoCalibration:
      return text::tr_fmt(lang, "merge.err.camera", photo_name(files, e.index));
    case K::SizeMismatch:
      return std::string(text::tr(lang, "merge.err.sizes"));
    case K::CameraMismatch:
      return std::string(text::tr(lang, "merge.err.cameras"));
    case K::Stopped:
      return std::string(text::tr(lang, "err.cancelled"));
    case K::PanoFailed:
      if (e.pano_kind == 1) return std::string(text::tr(lang, "merge.err.wide"));
      if (e.pano_kind == 2) return std::string(text::tr(lang, "merge.err.large"));
      // Kind 0 and any value other than 1 or 2 end up here.
      return std::string(text::tr(lang, "merge.err.overlap"));
    case K::Brackets:
      return std::string(text::tr(lang, "merge.err.brackets"));
    case K::TooMany:
      return text::tr_fmt(lang, "merge.err.many", MAX_PHOTOS);
    case K::Write:
      return text::tr_fmt(lang, "merge.err.write", notation::lossy_utf8(target.native()),
                          e.message);
    // Leaves the switch for the general text below, as does a value outside the enum.
    case K::OutOfMemory:
      break;
  }
  return std::string(text::tr(lang, "merge.err.stopped"));
}

std::string result_stem(const fs::path& first) {
  const fs::path name = first.filename();
  if (name.empty() || name == "." || name == "..") return "merge";
  // Shown in the toast and the tab: a name in another encoding gets U+FFFD for its bad bytes.
  const std::string stem = notation::lossy_utf8(name.stem().native());
  return stem.empty() ? std::string("merge") : stem;
}

fs::path result_path(const fs::path& first, MergeMode mode,
                     const std::function<bool(const fs::path&)>& exists) {
  const std::string stem = result_stem(first);
  const fs::path folder = first.parent_path();
  fs::path out = folder / fmt::format("{}-{}.dng", stem, suffix(mode));
  // An empty exists ends the loop at once and the first name stands. For IMG_1.CR2 in Hdr mode the
  // tries are IMG_1-HDR.dng, IMG_1-HDR-2.dng, IMG_1-HDR-3.dng.
  for (std::uint64_t n = 2; exists && exists(out); ++n)
    out = folder / fmt::format("{}-{}-{}.dng", stem, suffix(mode), n);
  return out;
}

std::optional<MergeError> count_error(std::size_t photos) {
  if (photos < 2) return MergeError::of(MergeError::Kind::TooFew);
  // 255 photos pass and 256 are refused.
  if (photos > MAX_PHOTOS) return MergeError::of(MergeError::Kind::TooMany);
  return std::nullopt;
}

float exposure_value(float shutter, float iso, float aperture) {
  // The comparisons are negated so that NaN, which fails every comparison, takes this exit too.
  if (!(shutter > 0.0f) || !(aperture > 0.0f)) return 0.0f;
  // 0.01 s at ISO 200 and f/2 gives 0.01 x 200 / 4 = 0.5. An unknown ISO of 0 counts as 1 and so
  // doesn't wipe out the product.
  const float v = shutter * std::max(iso, 1.0f) / (aperture * aperture);
  return std::isfinite(v) ? v : 0.0f;
}

namespace {

// Guarantees finite values above 0, so the divisions in the two callers never divide by zero.
std::array<float, 3> usable(const std::array<float, 3>& m) {
  std::array<float, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) out[c] = std::isfinite(m[c]) && m[c] > 0.0f ? m[c] : 1.0f;
  return out;
}

}  // namespace

std::array<float, 3> white_gains(const std::array<float, 3>& multipliers) {
  const std::array<float, 3> m = usable(multipliers);
  const float least = std::min({m[0], m[1], m[2]});
  // Multipliers {2, 1, 1.5} give {0.5, 1, 0.667}.
  return {least / m[0], least / m[1], least / m[2]};
}

std::array<float, 3> as_shot_neutral(const std::array<float, 3>& multipliers) {
  const std::array<float, 3> m = usable(multipliers);
  std::array<float, 3> n = {1.0f / m[0], 1.0f / m[1], 1.0f / m[2]};
  // {4, 2, 2} gives {0.25, 0.5, 0.5}, then {0.5, 1, 1} after the division by 0.5.
  const float largest = std::max({n[0], n[1], n[2]});
  for (float& v : n) v /= largest;
  return n;
}

}  // namespace merge
