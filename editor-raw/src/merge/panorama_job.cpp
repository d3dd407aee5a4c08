/*
 * Turns an ordered series of photos into one linear DNG panorama, optionally merging exposure
 * brackets first. merge_panorama wraps run, which loads photos one at a time, corrects the lens,
 * applies white gains, and hands one image per position to pano::stitch; the stitched pixels then
 * go to write_result. With HDR, bracket_size first decides from metadata how many consecutive
 * photos share a position. The first photo's camera, colour and shot data stand for the whole
 * panorama. Large buffers are released as soon as the next stage has its own copy, and progress
 * and the Stop go through the shared job.
 */
#include "merge/panorama_job.hpp"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>

#include "colorfacts.hpp"
#include "develop/mod.hpp"
#include "gpu/develop/lens.hpp"
#include "lensprofile/mod.hpp"
#include "lib.hpp"
#include "merge/panorama.hpp"
#include "pano/stitch.hpp"

namespace merge {

namespace {

using K = MergeError::Kind;

// Brackets hold at most this many frames.
constexpr std::size_t MAX_BRACKET = 9;

// A stop must stay distinguishable from a failure, so it maps to the plain Stopped kind; every
// other value travels as its number in pano_kind.
MergeError pano_error(pano::PanoError e) {
  if (e == pano::PanoError::Stopped) return MergeError::of(K::Stopped);
  MergeError m = MergeError::of(K::PanoFailed);
  m.pano_kind = static_cast<std::uint8_t>(e);
  return m;
}

// The photo's pixels as the lens profile and the measured colour fringes leave them, at full
// size; none when they cannot be corrected.
std::optional<Pixels> lens_corrected(const raw::Decoded& decoded) {
  // Unit gains leave the pixels unbalanced here; run applies the white gains after this
  // correction, so passing them here as well would apply them twice.
  Pixels pixels = frame_pixels(decoded, {1.0f, 1.0f, 1.0f});
  const ::develop::RawFacts facts{true, decoded.clip, decoded.pano, std::nullopt};
  const ::develop::Develop settings = ::develop::Develop::defaults_for_raw(facts);
  const camcolor::AsShot& shot = decoded.shot;
  const auto lens =
      lensprofile::lookup(lensprofile::matcher(), shot.camera, shot.lens, shot.focal_len,
                          shot.aperture, settings, decoded.ca, decoded.width, decoded.height);
  // With neither a profile nor measured fringes there is nothing to move, so the GPU pass is
  // skipped and the pixels count as corrected.
  if (!lens.profile && decoded.ca == ca::CaFit{}) return pixels;
  auto moved = gpu::develop::lens_map(pixels, decoded.width, decoded.height, lens, 0.0f,
                                      {1.0f, 1.0f}, decoded.ca);
  // The size check also protects the copy below, which writes into a buffer of the original size.
  if (!moved || moved->size() != pixels.size()) return std::nullopt;
  std::copy(moved->begin(), moved->end(), pixels.begin());
  return pixels;
}

std::expected<Bytes, MergeError> run(std::span<const Bytes> photos, std::optional<PanoHdr> hdr,
                                     bool crop, pano::Projection projection, const job::JobPtr& job,
                                     const PreviewDevelop& develop) {
  if (auto e = count_error(photos.size())) return std::unexpected(*e);
  const std::size_t n = photos.size();
  std::size_t k = 1;
  if (hdr) {
    auto size = bracket_size(photos);
    if (!size) return std::unexpected(size.error());
    k = *size;
  }
  // One bracket alone is no panorama: 3 photos found to be a bracket of 3 give 3 / 3 = 1 position
  // and TooFew.
  const std::size_t positions = n / k;
  if (positions < 2) return std::unexpected(MergeError::of(K::TooFew));

  std::vector<pano::PanoPhoto> placed;
  placed.reserve(positions);
  std::optional<camcolor::CameraColor> first_colour;
  std::optional<camcolor::AsShot> first_shot;
  std::optional<double> hint;
  std::vector<BracketFrame> frames;
  for (std::size_t p = 0; p < positions; ++p) {
    frames.clear();
    float done = 0.0f;
    for (std::size_t j = 0; j < k; ++j) {
      // Photos of one position are consecutive in the request: with k = 3, position 1 takes
      // indices 3, 4 and 5. Errors carry this request index.
      const std::size_t i = p * k + j;
      if (job::cancelled(job)) return std::unexpected(MergeError::of(K::Stopped));
      auto loaded = load_raw(photos[i], true);
      if (!loaded) return std::unexpected(MergeError::at(K::Decode, i, std::move(loaded.error())));
      const raw::Decoded& decoded = loaded->decoded;
      if (!decoded.profile) return std::unexpected(MergeError::at(K::NoCalibration, i));
      const camcolor::CameraColor& colour = decoded.profile->color;
      const camcolor::AsShot& shot = loaded->shot;
      // Copied, not referenced, because the decode is released at the end of each pass while these
      // are needed for the final write.
      if (!first_colour) {
        first_colour = colour;
        first_shot = shot;
      } else if (shot.camera != first_shot->camera) {
        return std::unexpected(MergeError::of(K::CameraMismatch));
      }
      auto pixels = lens_corrected(decoded);
      if (!pixels) return std::unexpected(MergeError::at(K::NoCalibration, i));
      // Tried again with each photo until one yields a value, then kept; if none does, stitch gets
      // an empty hint.
      if (!hint)
        if (const auto* cam = lensprofile::camera(shot.camera))
          hint = focal_hint(decoded.width, decoded.height, shot.focal_len, cam->crop);
      apply_gains(*pixels, white_gains(colour.white_gains));
      BracketFrame f;
      f.pixels = std::move(*pixels);
      f.width = decoded.width;
      f.height = decoded.height;
      f.exposure = exposure_value(shot.shutter, shot.iso_speed, shot.aperture);
      frames.push_back(std::move(f));
      loaded = std::unexpected(std::string());  // the decode goes before the next one's
      // Loading fills the first half of the progress: the third of 6 photos reports 3 * 0.5 / 6 =
      // 0.25.
      done = std::min(static_cast<float>(i + 1) * 0.5f / static_cast<float>(n), 1.0f);
      job::set_progress(job, done);
    }
    if (hdr) {
      auto merged = merge_bracket(frames, hdr->align, hdr->ghost, Progress{job.get(), done, done});
      if (!merged) return std::unexpected(merged.error());
      frames.clear();
      placed.push_back(to_pano_photo(merged->pixels, merged->width, merged->height, merged->clip));
    } else {
      const BracketFrame& f = frames.front();
      placed.push_back(to_pano_photo(f.pixels, f.width, f.height, 1.0f));
    }
  }
  frames.clear();

  // The stitcher's progress values are stored unconverted, in thousandths of the whole job;
  // write_result therefore starts at PROGRESS_DONE / 1000.
  auto stitched = pano::stitch(
      placed, hint, crop, projection,
      [&](std::uint32_t v) {
        if (job) job->progress.store(v, std::memory_order_relaxed);
      },
      [&] { return job::cancelled(job); });
  if (!stitched) return std::unexpected(pano_error(stitched.error()));
  // The last look at the Stop: a blend cut short by it is never written.
  if (job::cancelled(job)) return std::unexpected(MergeError::of(K::Stopped));
  placed.clear();

  MergedImage image;
  image.width = stitched->width;
  image.height = stitched->height;
  image.clip = std::max(stitched->clip, 1.0f);
  image.pixels.resize(image.width * image.height);
  // The stitched pixels are a flat run of floats, copied through the first pixel's first channel;
  // the resize above must come first and provide room for all of them.
  std::copy_n(stitched->pixels.data(), stitched->pixels.size(), image.pixels.data()->data());
  stitched->pixels = {};
  // The recorded frame count is the number of photos, not positions: two brackets of 3 are written
  // as 6.
  auto bytes = write_result(std::move(image), *first_colour, *first_shot,
                            kind_text(hdr ? MergeMode::PanoramaHdr : MergeMode::Panorama), n,
                            develop, Progress{job.get(), pano::PROGRESS_DONE / 1000.0f, 1.0f});
  if (!bytes) return std::unexpected(MergeError::at(K::Write, 0, bytes.error().message));
  job::set_progress(job, 1.0f);
  return std::move(*bytes);
}

}  // namespace

// Reads only metadata, so a series that forms no brackets is refused before any photo is decoded.
// Sizes are tried upwards from 2 and the smallest fit wins; fewer than two photos never enter that
// loop and end as Brackets.
std::expected<std::size_t, MergeError> bracket_size(std::span<const Bytes> photos) {
  std::vector<float> exposures;
  exposures.reserve(photos.size());
  for (std::size_t i = 0; i < photos.size(); ++i) {
    const auto meta = editor_raw::read_info(photos[i]);
    if (!meta) return std::unexpected(MergeError::at(K::Decode, i, meta.error().text));
    const camcolor::AsShot shot = camcolor::as_shot(editor_raw::color_facts(*meta));
    exposures.push_back(exposure_value(shot.shutter, shot.iso_speed, shot.aperture));
  }
  for (std::size_t k = 2; k <= std::min(photos.size(), MAX_BRACKET); ++k)
    if (bracket_fits(exposures, k)) return k;
  return std::unexpected(MergeError::of(K::Brackets));
}

// The focal length in pixels of the longer side: 6000 x 4000 at 50 mm with crop 1.5 gives 6000 *
// 50 * 1.5 / 36 = 12500. The negated comparisons reject NaN as well as zero and negative values.
std::optional<double> focal_hint(std::uint64_t width, std::uint64_t height, float focal_mm,
                                 float crop) {
  if (!(crop > 0.0f) || !(focal_mm > 0.0f)) return std::nullopt;
  return static_cast<double>(std::max(width, height)) * static_cast<double>(focal_mm) *
         static_cast<double>(crop) / 36.0;
}

std::expected<Bytes, MergeError> merge_panorama(std::span<const Bytes> photos,
                                                std::optional<PanoHdr> hdr, bool crop,
                                                pano::Projection projection, const job::JobPtr& job,
                                                const PreviewDevelop& develop) {
  // A canvas within the limits can still need more memory than the system gives: that is the
  // panorama being too large, not a crash.
  try {
    return run(photos, hdr, crop, projection, job, develop);
  } catch (const std::bad_alloc&) {
    return std::unexpected(pano_error(pano::PanoError::TooLarge));
  }
}

}  // namespace merge
