// The built-in lens database and what is read from it: camera bodies and calibrated lenses
// (database.cpp), matching a photo's camera and lens texts to them with a small answer cache
// (match.cpp), and a lens's calibrations interpolated at a photo's focal length and aperture into
// the correction the GPU lens stage applies (profile.cpp). The database is parsed once, on first
// use, and is immutable afterwards; every function here may be called from any thread.
#pragma once

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ca.hpp"
#include "develop/mod.hpp"

namespace lensprofile {

// [SECTION] the database

struct CameraEntry {
  std::string maker;    // Canon
  std::string model;    // Canon EOS 5D Mark IV
  std::string variant;  // EOS 5D Mark IV; often empty
  std::string mount;    // a built-in lens has a mount name of its own
  float crop = 1.0f;    // relative to a 36 x 24 mm frame
};

// r_d = r_u · (a·r_u³ + b·r_u² + c·r_u + 1 − a − b − c)
struct PtLens {
  double a = 0.0, b = 0.0, c = 0.0;
  friend bool operator==(const PtLens&, const PtLens&) = default;
};
// r_d = r_u · (1 − k1 + k1·r_u²)
struct Poly3 {
  double k1 = 0.0;
  friend bool operator==(const Poly3&, const Poly3&) = default;
};
// r_d = r_u · (1 + k1·r_u² + k2·r_u⁴)
struct Poly5 {
  double k1 = 0.0, k2 = 0.0;
  friend bool operator==(const Poly5&, const Poly5&) = default;
};
using DistModel = std::variant<PtLens, Poly3, Poly5>;

// The red and blue images scaled by kr and kb.
struct TcaLinear {
  double kr = 1.0, kb = 1.0;
  friend bool operator==(const TcaLinear&, const TcaLinear&) = default;
};
// The red radius scales by vr + cr·r + br·r², the blue by vb + cb·r + bb·r².
struct TcaPoly3 {
  double vr = 1.0, vb = 1.0, cr = 0.0, cb = 0.0, br = 0.0, bb = 0.0;
  friend bool operator==(const TcaPoly3&, const TcaPoly3&) = default;
};
using TcaModel = std::variant<TcaLinear, TcaPoly3>;

struct DistPoint {
  float focal = 0.0f;
  DistModel model;
};
struct TcaPoint {
  float focal = 0.0f;
  TcaModel model;
};
// The image falls off as 1 + k1·r² + k2·r⁴ + k3·r⁶.
struct VigPoint {
  float focal = 0.0f, aperture = 0.0f, distance = 0.0f;
  double k1 = 0.0, k2 = 0.0, k3 = 0.0;
};

struct LensEntry {
  std::string maker, model;
  std::vector<std::string> mounts;
  float crop = 1.0f;    // of the sensor the lens was calibrated on
  float aspect = 1.5f;  // long side over short side of that sensor
  bool fisheye = false;
  std::vector<DistPoint> dist;  // ascending focal length
  std::vector<TcaPoint> tca;    // ascending focal length
  std::vector<VigPoint> vig;    // file order
};

struct LensDatabase {
  std::vector<CameraEntry> cameras;  // file order
  std::vector<LensEntry> lenses;     // file order; a lens's position is its identity here
  std::string source;                // revision of the source data
};

// The record grammar: one record per line, fields split at "|". Lines that do not fit are
// skipped and numbers that do not parse count as 0; parsing never fails.
LensDatabase parse(std::string_view text);
// The text of one gzip member; on a broken stream, what was inflated before the fault, and
// nothing when that is not valid UTF-8.
std::string inflate_text(std::span<const unsigned char> gz);
// The compressed database built into the program.
std::span<const unsigned char> embedded_data();
// The process-wide database, parsed from the embedded data on the first call.
const LensDatabase& database();

// FNV-1a of "{maker}|{model}|{crop:.3}"; never 0, which means "no lens chosen".
std::uint64_t lens_id(const LensEntry& lens);

// The picker's text for a lens: the model alone when it starts with the maker's first word
// (ignoring case), else maker and model.
std::string lens_label(const LensEntry& lens);

struct IndexEntry {
  std::string label;
  std::size_t lens = 0;  // position in the database
};
// Every lens of `db` by lower-cased label, then crop; stable.
std::vector<IndexEntry> make_lens_index(const LensDatabase& db);
// The index of the process-wide database, built once.
const std::vector<IndexEntry>& lens_index();
// The order of the index: lower-cased labels byte by byte, then the smaller crop.
bool lens_before(const LensDatabase& db, const IndexEntry& a, const IndexEntry& b);

// Unicode lower case (root locale).
std::string lower(std::string_view text);

// [SECTION] matching

using Tokens = std::vector<std::string>;

// Lower-cased words with "f/" as "f", brackets and commas as spaces, ".0" dropped from focal
// lengths and a lone "mm" joined to the number before it.
Tokens tokens(std::string_view text);

// A lens of the database and, when the camera body was found, its crop factor.
struct Found {
  const LensEntry* lens = nullptr;
  std::optional<float> camera_crop;
};

// Matches camera and lens texts against one database. Models are tokenised once, when the
// matcher is made; answers by name are cached (16 entries, newest first, a hit does not move).
// Thread-safe: the cache has its own lock, held only to search and to insert.
class Matcher {
 public:
  explicit Matcher(const LensDatabase& db);
  Matcher(const Matcher&) = delete;
  Matcher& operator=(const Matcher&) = delete;

  const CameraEntry* camera(std::string_view camera_text) const;
  std::optional<Found> find(std::string_view camera_text, std::string_view lens_text,
                            std::uint64_t lens_id) const;
  // The entries of the cache, newest first, as (camera text, lens text).
  std::vector<std::pair<std::string, std::string>> cached() const;

  static constexpr std::size_t CACHE_SIZE = 16;

 private:
  struct Answer {
    const CameraEntry* camera = nullptr;
    const LensEntry* lens = nullptr;
  };
  const LensEntry* by_name(const CameraEntry* cam, std::string_view lens_text) const;
  const LensEntry* built_in(const CameraEntry& cam) const;

  const LensDatabase& db_;
  std::vector<std::string> model_keys_, variant_keys_;  // per camera, tokens joined by spaces
  std::vector<Tokens> lens_tokens_;                     // per lens, without the stop words
  std::vector<std::uint64_t> lens_ids_;                 // per lens

  struct Entry {
    std::string camera_text, lens_text;
    Answer answer;
  };
  mutable std::mutex mutex_;
  mutable std::list<Entry> cache_;
};

// The matcher of the process-wide database.
const Matcher& matcher();

// Anything with the shot's camera and lens texts (maker and model as one text) and its focal
// length and aperture.
template <class S>
concept ShotLike = requires(const S& s) {
  { s.camera } -> std::convertible_to<std::string_view>;
  { s.lens } -> std::convertible_to<std::string_view>;
  { s.focal } -> std::convertible_to<float>;
  { s.aperture } -> std::convertible_to<float>;
};

const CameraEntry* camera(std::string_view camera_text);
// The chosen lens (`lens_id`, when not 0) or the lens recognised from the texts.
std::optional<Found> find(std::string_view camera_text, std::string_view lens_text,
                          const develop::Develop& develop);
template <ShotLike S>
std::optional<Found> find(const S& shot, const develop::Develop& develop) {
  return lensprofile::find(shot.camera, shot.lens, develop);
}

// [SECTION] interpolation and corrections

struct Profile {
  std::optional<DistModel> dist;
  std::optional<TcaModel> tca;
  std::optional<std::array<double, 3>> vig;  // k1, k2, k3
  double mm_per_px = 0.0;                    // along the image diagonal
  double hugin_mm = 0.0;                     // radius unit of dist and tca
  double vig_mm = 0.0;                       // radius unit of vig
  bool fisheye = false;
};

struct Amounts {
  float distortion = 0.0f, vignetting = 0.0f, ca = 0.0f;
};

struct LensCorrection {
  std::optional<Profile> profile;
  Amounts amounts;
  ca::CaFit ca;  // what the lens stage applies besides the profile
};

// (F, k1, k2, k3) at the farthest calibrated distance of focal length F, interpolated in stops.
std::optional<std::array<double, 4>> vignetting_at(const LensEntry& lens, float focal,
                                                   float aperture);
Profile profile_at(const LensEntry& lens, std::optional<float> camera_crop, std::uint64_t width,
                   std::uint64_t height, float focal, float aperture);

LensCorrection lookup(const Matcher& m, std::string_view camera_text, std::string_view lens_text,
                      float focal, float aperture, const develop::Develop& develop,
                      const ca::CaFit& measured, std::uint64_t width, std::uint64_t height);
// `analysis` is anything that carries the photo's measured fit as `ca` (the decoded record or
// its analysis).
template <ShotLike S, class A>
LensCorrection lookup(const S& shot, const develop::Develop& develop, const A& analysis,
                      std::uint64_t width, std::uint64_t height) {
  return lensprofile::lookup(matcher(), shot.camera, shot.lens, shot.focal, shot.aperture, develop,
                             analysis.ca, width, height);
}

// True when colour fringing is left to the lens profile: profile correction is enabled, `lens_ca`
// is positive, and the matched lens carries a chromatic aberration model for this focal length and
// aperture.
bool corrects_ca(const Matcher& m, std::string_view camera_text, std::string_view lens_text,
                 float focal, float aperture, const develop::Develop& develop);
template <ShotLike S>
bool corrects_ca(const S& shot, const develop::Develop& develop) {
  return lensprofile::corrects_ca(matcher(), shot.camera, shot.lens, shot.focal, shot.aperture,
                                  develop);
}

// Text forms, deterministic within a run; they key cached GPU results.
std::string text(const DistModel& m);
std::string text(const TcaModel& m);
std::string text(const Profile& p);
std::string text(const Amounts& a);
std::string text(const ca::CaFit& f);

// SipHash-1-3 (zero keys) of the tag's eight bytes, the settings text and one 0xFF byte.
std::uint64_t stage_key(std::uint64_t tag, std::string_view settings);

}  // namespace lensprofile
