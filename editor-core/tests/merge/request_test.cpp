// The merge's shared rules: exposure values, white-balance gains, the result's name and the text
// of every error.
#include "merge/request.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "../scratch.hpp"
#include "io/mod.hpp"

namespace {

using merge::MergeError;
using K = MergeError::Kind;

// The value is shutter times ISO over the aperture squared: 0.5 * 100 / 16 = 3.125. An ISO of 0
// counts as 1, so 0.5 / 4 = 0.125. A shutter that is zero, negative, infinite or NaN gives 0, and
// so does an aperture of 0.
TEST(MergeRequest, ExposureValue) {
  struct Case {
    float shutter, iso, aperture, value;
  };
  const float inf = std::numeric_limits<float>::infinity();
  for (const Case& c : {Case{0.5f, 100.0f, 4.0f, 3.125f}, Case{0.5f, 0.0f, 2.0f, 0.125f},
                        Case{0.0f, 100.0f, 4.0f, 0.0f}, Case{0.5f, 100.0f, 0.0f, 0.0f},
                        Case{-1.0f, 100.0f, 4.0f, 0.0f}, Case{inf, 100.0f, 4.0f, 0.0f},
                        Case{std::nanf(""), 100.0f, 4.0f, 0.0f}})
    EXPECT_EQ(merge::exposure_value(c.shutter, c.iso, c.aperture), c.value) << c.shutter;
}

TEST(MergeRequest, GainsAndNeutralReadBadMultipliersAsOne) {
  struct Case {
    std::array<float, 3> m, gains, neutral;
  };
  const float nan = std::nanf(""), inf = std::numeric_limits<float>::infinity();
  for (const Case& c : {Case{{2.0f, 1.0f, 1.6f}, {0.5f, 1.0f, 0.625f}, {0.5f, 1.0f, 0.625f}},
                        Case{{0.0f, 1.0f, 2.0f}, {1.0f, 1.0f, 0.5f}, {1.0f, 1.0f, 0.5f}},
                        Case{{nan, inf, 4.0f}, {1.0f, 1.0f, 0.25f}, {1.0f, 1.0f, 0.25f}}}) {
    EXPECT_EQ(merge::white_gains(c.m), c.gains);
    EXPECT_EQ(merge::as_shot_neutral(c.m), c.neutral);
  }
}

TEST(MergeRequest, ResultPathTakesTheNextFreeNumber) {
  // The plain name and number 2 are both taken, so the first row must go on to 3. The other
  // suffixes are free and get no number.
  const std::set<std::string> taken = {"/p/IMG_1-HDR.dng", "/p/IMG_1-HDR-2.dng"};
  // Looks only in the set above, so the paths in the table need not exist on disk.
  const auto exists = [&](const merge::fs::path& p) { return taken.contains(p.string()); };
  struct Case {
    const char* first;
    merge::MergeMode mode;
    const char* path;
  };
  using M = merge::MergeMode;
  // Only the last extension is dropped, and a leading dot doesn't start one, so ".hidden" stays
  // whole. A path that ends in ".." or in a slash has no usable file name and falls back to
  // "merge".
  for (const Case& c :
       {Case{"/p/IMG_1.CR3", M::Hdr, "/p/IMG_1-HDR-3.dng"},
        Case{"/p/IMG_1.CR3", M::Panorama, "/p/IMG_1-Pano.dng"},
        Case{"/p/IMG_1.CR3", M::PanoramaHdr, "/p/IMG_1-HDR-Pano.dng"},
        Case{"/p/a.b.nef", M::Hdr, "/p/a.b-HDR.dng"}, Case{"/p/noext", M::Hdr, "/p/noext-HDR.dng"},
        Case{"/p/.hidden", M::Hdr, "/p/.hidden-HDR.dng"}, Case{"/p/..", M::Hdr, "/p/merge-HDR.dng"},
        Case{"/p/", M::Hdr, "/p/merge-HDR.dng"},
        // A Latin-1 name: its bad byte is replaced, as the toast and the tab show it.
        Case{"/p/Caf\xE9_1.CR2", M::Hdr, "/p/Caf\xEF\xBF\xBD_1-HDR.dng"}})
    EXPECT_EQ(merge::result_path(c.first, c.mode, exists).string(), c.path) << c.first;
}

// A link by the result's name takes it, whether its target is a folder or missing: the result
// is published without replacing any entry, and a dangling link's name failed every try.
TEST(MergeRequest, ALinkTakesAResultName) {
  scratch::Dir dir("merge-names");
  // The target is never created. A check that follows links, as std::filesystem::exists does,
  // would report this name as free.
  std::filesystem::create_symlink(dir / "missing.dng", dir / "IMG_1-Pano.dng");
  std::filesystem::create_directory(dir / "elsewhere");
  std::filesystem::create_directory_symlink(dir / "elsewhere", dir / "IMG_1-Pano-2.dng");
  // With the plain name held by the dangling link and number 2 by the folder link, 3 is the first
  // free one.
  EXPECT_EQ(merge::result_path(dir / "IMG_1.CR2", merge::MergeMode::Panorama, io::entry_exists),
            dir / "IMG_1-Pano-3.dng");
  // Choosing a name creates no entry, so the returned one is still free afterwards.
  EXPECT_FALSE(io::entry_exists(dir / "IMG_1-Pano-3.dng"));
}

TEST(MergeRequest, ErrorTexts) {
  const std::vector<merge::fs::path> files = {"/a/one.CR2", "/a/two.NEF"};
  // PanoFailed has three texts: pano_kind 1 and 2 select the two set up here, and an error left at
  // its default gets the one about overlap.
  MergeError wide = MergeError::of(K::PanoFailed);
  wide.pano_kind = 1;
  MergeError large = MergeError::of(K::PanoFailed);
  large.pano_kind = 2;
  struct Case {
    MergeError e;
    std::string en;
  };
  // An index past the list, such as 7 with two files, leaves the name empty, hence the double
  // space. Decode and NoCalibration name the input by its file name alone and Decode leaves its
  // detail out, while Write shows the whole result path followed by the detail.
  for (const Case& c : {
           Case{MergeError::of(K::TooFew), "At least two photos are needed."},
           Case{MergeError::at(K::Decode, 1, "LibRaw -2: unsupported"),
                "Couldn't open two.NEF as a RAW."},
           Case{MergeError::at(K::Decode, 7), "Couldn't open  as a RAW."},
           Case{MergeError::at(K::NoCalibration, 0),
                "one.CR2 isn't a camera RAW (without its calibration it can't be merged)."},
           Case{MergeError::of(K::SizeMismatch),
                "The photos aren't the same size (or one is turned)."},
           Case{MergeError::of(K::CameraMismatch), "The photos are from different cameras."},
           Case{
               MergeError::of(K::PanoFailed),
               "The photos don't overlap enough to join them (about a third in common is needed)."},
           Case{wide, "Too wide for the perspective projection: try spherical or cylindrical."},
           Case{large, "The panorama would be too large (over 400 megapixels)."},
           Case{MergeError::of(K::TooMany), "Too many photos: a merge takes at most 255."},
           Case{MergeError::at(K::Write, 0, "No space left on device"),
                "Couldn't save /a/one-HDR.dng: No space left on device"},
           Case{MergeError::of(K::OutOfMemory), "The merge stopped without finishing."},
       })
    EXPECT_EQ(merge::error_text(text::Lang::En, c.e, files, "/a/one-HDR.dng"), c.en);
  // Names in another encoding show a replacement character for each stray byte, and keep the
  // bytes after it.
  const std::vector<merge::fs::path> latin = {"/a/one.CR2", "/a/caf\xE9.jpg"};
  // The result path is left out here, as this text names only an input.
  EXPECT_EQ(merge::error_text(text::Lang::En, MergeError::at(K::Decode, 1), latin),
            "Couldn't open caf\uFFFD.jpg as a RAW.");
  // The stray byte is in a folder's name this time: the whole path is cleaned, not just its last
  // part.
  EXPECT_EQ(merge::error_text(text::Lang::En, MergeError::at(K::Write, 0, "Permission denied"),
                              latin, "/a/ro\xE9x/one-HDR.dng"),
            "Couldn't save /a/ro\uFFFDx/one-HDR.dng: Permission denied");
  EXPECT_EQ(merge::error_text(text::Lang::En, MergeError::of(K::Stopped), files), "cancelled.");
  EXPECT_EQ(merge::error_text(text::Lang::Es, MergeError::of(K::Stopped), files),
            "se cancel\u00f3.");
  EXPECT_EQ(merge::error_text(text::Lang::Es, MergeError::of(K::TooMany), files),
            "Demasiadas fotos: una combinaci\u00f3n admite como mucho 255.");
}

// Both ends of the accepted range, 2 to 255, are checked along with the counts just outside them.
// An accepted count yields no error object.
TEST(MergeRequest, PhotoCounts) {
  EXPECT_EQ(merge::count_error(1)->kind, K::TooFew);
  EXPECT_FALSE(merge::count_error(2));
  EXPECT_FALSE(merge::count_error(255));
  EXPECT_EQ(merge::count_error(256)->kind, K::TooMany);
}

}  // namespace
