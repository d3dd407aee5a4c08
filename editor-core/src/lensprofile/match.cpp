#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "lensprofile/detail.hpp"
#include "lensprofile/mod.hpp"

namespace lensprofile {

namespace {

// Maker and brand words say nothing about which lens it is, and metadata writes them
// inconsistently ("Canon EF…" beside "EF…"), so lens names are compared without them.
constexpr std::string_view STOP_WORDS[] = {
    "canon",     "nikon", "nikkor", "sony",        "fujifilm", "fujinon", "olympus",
    "panasonic", "lumix", "pentax", "leica",       "sigma",    "tamron",  "tokina",
    "samyang",   "zeiss", "carl",   "corporation", "lens",     "smc"};

bool is_stop_word(std::string_view t) {
  return std::find(std::begin(STOP_WORDS), std::end(STOP_WORDS), t) != std::end(STOP_WORDS);
}

// Every `from` (not empty) replaced by `to`, left to right. Made as a new string: replace() in
// place warns falsely about overlapping copies with g++ 12 at -O3 (-Wrestrict).
void replace_all(std::string& s, std::string_view from, std::string_view to) {
  std::size_t pos = 0, hit = s.find(from);
  if (from.empty() || hit == std::string::npos) return;
  std::string out;
  for (; hit != std::string::npos; hit = s.find(from, pos)) {
    out.append(s, pos, hit - pos).append(to);
    pos = hit + from.size();
  }
  s = std::move(out.append(s, pos));
}

bool has_digit(std::string_view t) {
  return std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string joined(const Tokens& t) {
  return fmt::format("{}", fmt::join(t, " "));
}

Tokens without_stop_words(Tokens t) {
  std::erase_if(t, [](const std::string& w) { return is_stop_word(w); });
  return t;
}

bool contains(const Tokens& t, std::string_view w) {
  return std::find(t.begin(), t.end(), w) != t.end();
}

// Ranks lenses calibrated on a sensor at most slightly larger-cropped than the camera's by how
// close they are; a lens from a smaller sensor covers less than the photo and goes behind all.
float crop_penalty(float lens_crop, float camera_crop) {
  if (lens_crop <= camera_crop + 0.02f) return camera_crop - lens_crop;
  return lens_crop - camera_crop + 10.0f;
}

}  // namespace

Tokens tokens(std::string_view text) {
  std::string s = lower(text);
  replace_all(s, "f/", "f");
  for (char& c : s)
    if (c == '(' || c == ')' || c == ',' || c == '[' || c == ']') c = ' ';
  Tokens out;
  for (std::string_view word : detail::split_space(s)) {
    std::string w;
    std::size_t start = 0;
    while (true) {
      const std::size_t dash = word.find('-', start);
      std::string segment(word.substr(start, dash == std::string_view::npos ? dash : dash - start));
      if (segment.size() >= 2 && segment.ends_with(".0")) segment.resize(segment.size() - 2);
      replace_all(segment, ".0mm", "mm");
      w += segment;
      if (dash == std::string_view::npos) break;
      w += '-';
      start = dash + 1;
    }
    if (w == "mm" && !out.empty() && !out.back().empty() && out.back().front() >= '0' &&
        out.back().front() <= '9')
      out.back() += "mm";
    else
      out.push_back(std::move(w));
  }
  return out;
}

Matcher::Matcher(const LensDatabase& db) : db_(db) {
  model_keys_.reserve(db.cameras.size());
  variant_keys_.reserve(db.cameras.size());
  for (const CameraEntry& c : db.cameras) {
    model_keys_.push_back(joined(tokens(c.model)));
    const auto words = detail::split_space(c.maker);
    const std::string_view first = words.empty() ? std::string_view{} : words.front();
    variant_keys_.push_back(joined(tokens(fmt::format("{} {}", first, c.variant))));
  }
  lens_tokens_.reserve(db.lenses.size());
  lens_ids_.reserve(db.lenses.size());
  for (const LensEntry& l : db.lenses) {
    lens_tokens_.push_back(without_stop_words(tokens(l.model)));
    lens_ids_.push_back(lens_id(l));
  }
}

const CameraEntry* Matcher::camera(std::string_view camera_text) const {
  const std::string query = joined(tokens(camera_text));
  if (query.empty()) return nullptr;
  for (std::size_t i = 0; i < db_.cameras.size(); ++i)
    if (model_keys_[i] == query || variant_keys_[i] == query) return &db_.cameras[i];
  return nullptr;
}

const LensEntry* Matcher::built_in(const CameraEntry& cam) const {
  const LensEntry* best = nullptr;
  float best_penalty = 0.0f;
  for (const LensEntry& l : db_.lenses) {
    if (!contains(l.mounts, cam.mount)) continue;
    // A mount that several lens models share does not tell which one is on the body.
    if (best && best->model != l.model) return nullptr;
    const float p = crop_penalty(l.crop, cam.crop);
    if (!best || p < best_penalty) {
      best = &l;
      best_penalty = p;
    }
  }
  return best;
}

const LensEntry* Matcher::by_name(const CameraEntry* cam, std::string_view lens_text) const {
  const Tokens query = without_stop_words(tokens(lens_text));
  if (query.empty()) return nullptr;
  Tokens required;
  for (const std::string& t : query)
    if (has_digit(t)) required.push_back(t);
  const float camera_crop = cam ? cam->crop : 1.0f;

  const LensEntry* best = nullptr;
  double best_score = 0.0;
  float best_penalty = 0.0f;
  for (std::size_t i = 0; i < db_.lenses.size(); ++i) {
    const Tokens& lt = lens_tokens_[i];
    if (!std::all_of(required.begin(), required.end(),
                     [&](const std::string& r) { return contains(lt, r); }))
      continue;
    std::size_t o = 0;
    for (const std::string& q : query) o += contains(lt, q) ? 1 : 0;
    const double union_size = static_cast<double>(lt.size() + query.size() - o);
    double score = static_cast<double>(o) / std::max(1.0, union_size);
    const LensEntry& l = db_.lenses[i];
    if (cam && contains(l.mounts, cam->mount)) score += 0.05;
    if (score < 0.45) continue;
    const float penalty = crop_penalty(l.crop, camera_crop);
    const bool better = !best || score > best_score + 1e-9 ||
                        (std::abs(score - best_score) <= 1e-9 && penalty < best_penalty);
    if (better) {
      best = &l;
      best_score = score;
      best_penalty = penalty;
    }
  }
  return best;
}

std::optional<Found> Matcher::find(std::string_view camera_text, std::string_view lens_text,
                                   std::uint64_t id) const {
  std::optional<Answer> answer;
  {
    const std::lock_guard lk(mutex_);
    for (const Entry& e : cache_)
      if (e.camera_text == camera_text && e.lens_text == lens_text) {
        answer = e.answer;  // a hit stays where it is
        break;
      }
  }
  if (!answer) {
    // Matching runs unlocked: two threads missing the same key both compute and both insert,
    // which only costs a duplicate entry.
    Answer a;
    a.camera = camera(camera_text);
    const std::string_view trimmed = detail::trim(lens_text);
    if (trimmed.empty() || trimmed == "-")
      a.lens = a.camera ? built_in(*a.camera) : nullptr;
    else
      a.lens = by_name(a.camera, lens_text);
    const std::lock_guard lk(mutex_);
    while (cache_.size() > CACHE_SIZE - 1) cache_.pop_back();
    cache_.push_front(Entry{std::string(camera_text), std::string(lens_text), a});
    answer = a;
  }
  const LensEntry* lens = answer->lens;
  if (id != 0) {
    // A lens chosen by hand wins over whatever the names matched, and an id from other data
    // chooses nothing rather than falling back.
    lens = nullptr;
    for (std::size_t i = 0; i < lens_ids_.size(); ++i)
      if (lens_ids_[i] == id) {
        lens = &db_.lenses[i];
        break;
      }
  }
  if (!lens) return std::nullopt;
  Found f{lens, std::nullopt};
  if (answer->camera) f.camera_crop = answer->camera->crop;
  return f;
}

std::vector<std::pair<std::string, std::string>> Matcher::cached() const {
  const std::lock_guard lk(mutex_);
  std::vector<std::pair<std::string, std::string>> out;
  for (const Entry& e : cache_) out.emplace_back(e.camera_text, e.lens_text);
  return out;
}

const Matcher& matcher() {
  static const Matcher m(database());
  return m;
}

const CameraEntry* camera(std::string_view camera_text) {
  return matcher().camera(camera_text);
}

std::optional<Found> find(std::string_view camera_text, std::string_view lens_text,
                          const develop::Develop& develop) {
  return matcher().find(camera_text, lens_text, develop.lens_id);
}

}  // namespace lensprofile
