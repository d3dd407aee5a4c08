/*
 * Turns a develop record and the facts of a decoded file into what the panel shows (ranges, preset
 * names, notes, lens and fringe texts) and turns choices made there back into a record. A
 * temperature of 0 stands for "as shot" throughout, so showing, storing and naming the white
 * balance must keep agreeing on it. One test for black and white serves both the treatment switch
 * and the process row, and one default treatment serves both the switch and the black and white
 * copy. The functions at the end take the app and store records in it; the others work on their
 * arguments alone.
 */
#include "panels/rawui/mod.hpp"

#include "app/rawedit.hpp"

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>

#include "develop/fields.hpp"
#include "document/mod.hpp"
#include "notation.hpp"
#include "ui/formats.hpp"
#include "ui/widgets.hpp"

namespace rawui {

using develop::Develop;

namespace {

// The smallest clip level, clamped so that a broken profile cannot ask for absurd ranges.
float smallest_clip(const DecodedFacts& f) {
  float c = std::min({f.clip[0], f.clip[1], f.clip[2]});
  // std::clamp hands a NaN back unchanged, so it is replaced by 1, which means no light above
  // clip, before the range is applied.
  if (std::isnan(c)) c = 1.0f;
  return std::clamp(c, 1.0f, 1'000'000.0f);
}

float round_half_away(float v) {
  return std::round(v);  // std::round rounds halves away from zero
}

}  // namespace

// The smallest of the three levels decides, so one channel at 1.0 keeps the range at 5 however
// high the other two are. Facts not known yet also give 5.
float exposure_limit(const std::optional<DecodedFacts>& f) {
  // Light above clip gets the whole range the develop text holds.
  if (f && f->camera_color && smallest_clip(*f) > 1.001f)
    return develop::field<&Develop::exposure>().hi;
  return 5.0f;
}

float highlight_headroom(const std::optional<DecodedFacts>& f) {
  if (!f || !f->camera_color) return 2.5f;
  // A smallest clip level of 4 gives log2(4) + 2.5 = 4.5 stops; a level of 1 gives the same 2.5 as
  // a file without facts or camera colour.
  return std::max(std::log2(smallest_clip(*f)), 0.0f) + 2.5f;
}

bool is_bw(const Develop& d) {
  return d.bw.has_value() || d.look == develop::Look::Monochrome;
}

float shown_temperature(const Develop& d, float shot_temperature) {
  // Only the as-shot value is rounded; a stored temperature is shown exactly as it is.
  return d.temperature > 0.0f ? d.temperature : round_half_away(shot_temperature);
}

void store_temperature(Develop& d, float value, float shown, float shot_temperature) {
  // Written as a negated comparison so that a NaN also leaves the record alone.
  if (!(std::fabs(value - shown) > 0.5f)) return;
  // With a shot temperature of 5212.4 shown as 5212, moving to 5213 is 0.6 K from the camera's
  // value and stores 0; moving to 5214 is 1.6 K away and stores 5214.
  d.temperature = std::fabs(value - shot_temperature) < 1.0f ? 0.0f : value;
}

namespace {
constexpr WbPreset PRESETS[] = {
    {"raw.wb.shot", 0.0f},     {"raw.wb.daylight", 5500.0f}, {"raw.wb.cloudy", 6500.0f},
    {"raw.wb.shade", 7500.0f}, {"raw.wb.tungsten", 2850.0f}, {"raw.wb.fluorescent", 3800.0f},
    {"raw.wb.flash", 5500.0f},
};
}  // namespace

std::span<const WbPreset> wb_presets() {
  return PRESETS;
}

std::string_view wb_preset_key(const Develop& d, bool is_auto) {
  if (is_auto) return "raw.wb.auto";
  // As shot needs a zero tint as well. A temperature of 0 with some tint reads "custom", because
  // the search below starts after the as-shot entry, while the other presets match on temperature
  // whatever the tint.
  if (d.temperature == 0.0f && d.tint == 0.0f) return "raw.wb.shot";
  // Flash shares daylight's temperature; daylight is found first and is the one named.
  for (std::size_t i = 1; i + 1 < std::size(PRESETS); ++i)
    if (d.temperature == PRESETS[i].temperature) return PRESETS[i].key;
  return "raw.wb.custom";
}

std::uint8_t clip_view_mode(bool alt, const LightActive& a) {
  if (!alt) return 2;
  if (a.blacks) return 1;
  if (a.whites) return 0;
  if (a.shadows) return 1;
  if (a.exposure || a.highlights) return 0;
  return 2;
}

bool process_row_shown(const Develop& d) {
  if (d.process <= 1) return true;
  // Process 3 gets the offer only for a colour development with some luminance or colour noise
  // reduction. Process 2 and anything from 4 up, the value update_process stores, get none.
  if (d.process == 3) return !is_bw(d) && (d.noise_luma > 0.0f || d.noise_color > 0.0f);
  return false;
}

float snap_capture_radius(float r) {
  // 0.1 becomes 0, while 0.2 and 0.3 become 0.4. Zero, negative values and radii from 0.4 up pass
  // through unchanged.
  if (r > 0.0f && r < 0.4f) return r < 0.2f ? 0.0f : 0.4f;
  return r;
}

std::string shot_note(const ShotInfo& s) {
  std::vector<std::string> lines{s.camera};
  if (!s.lens.empty()) lines.push_back(s.lens);
  std::vector<std::string> parts;
  if (s.iso > 0) parts.push_back(fmt::format("ISO {:.0f}", s.iso));
  // Below half a second the time is written as a fraction, so 0.004 gives "1/250 s" and 0.5 gives
  // "0.5 s". Values of zero or less are left out of the line.
  if (s.shutter > 0)
    parts.push_back(s.shutter < 0.5f ? fmt::format("1/{:.0f} s", 1.0f / s.shutter)
                                     : fmt::format("{:.1f} s", s.shutter));
  if (s.aperture > 0) parts.push_back(fmt::format("f/{:.1f}", s.aperture));
  if (s.focal > 0) parts.push_back(fmt::format("{:.0f} mm", s.focal));
  if (!parts.empty()) {
    std::string exp;
    for (const std::string& p : parts) {
      if (!exp.empty()) exp += "  \u00b7  ";
      exp += p;
    }
    lines.push_back(std::move(exp));
  }
  std::string out;
  for (const std::string& l : lines) {
    if (!out.empty()) out += "\n";
    out += l;
  }
  return out;
}

std::string capture_auto_text(const std::optional<DecodedFacts>& f, text::Lang lang) {
  const std::string_view a = text::tr(lang, "raw.capture.auto");
  if (f && f->capture_blur) {
    // One figure stands for the whole frame: the mean of centre and corner, so 0.6 and 1.0 show as
    // 0.8 px.
    const float r = ((*f->capture_blur)[0] + (*f->capture_blur)[1]) / 2.0f;
    return fmt::format("{} \u00b7 {:.1f} px", a, r);
  }
  return std::string(a);
}

Develop develop_reset(const Develop& working) {
  // A new raw's settings (capture sharpening, lens profile and fringes on), not the bare
  // record, whose zeros would switch those off.
  Develop d = Develop::defaults_for_raw({});
  d.scan = working.scan;
  d.dust = working.dust;
  d.process = working.process;
  return d;
}

bool develop_at_defaults(const Develop& working) {
  // As reset carries the scan, dust and process over from the working copy itself, those three
  // never count as a change here.
  return develop_reset(working).eq(working);
}

bw::Bw default_bw() {
  bw::Bw b;
  // The kinds are given by number, so reordering the enumerators would change the default
  // treatment.
  b.kind = static_cast<bw::BwKind>(0);
  b.emulsion = static_cast<bw::Emulsion>(0);
  b.filter = static_cast<bw::BwFilter>(1);
  b.filter_strength = 100;
  b.toning = 100;
  b.toning_reach = 50;
  return b;
}

void choose_treatment(Develop& d, bool bw) {
  // Clicking the treatment already in force must do nothing; otherwise the assignment below would
  // overwrite the user's black and white settings with the defaults.
  if (bw == is_bw(d)) return;
  if (bw) {
    d.bw = default_bw();
  } else {
    // Either the treatment or the monochrome look makes is_bw true, so both have to go before the
    // record counts as colour.
    d.bw.reset();
    if (d.look == develop::Look::Monochrome) d.look = develop::Look::Standard;
  }
}

void sort_preset_names(std::vector<std::string>& names) {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  for (std::string& n : names) {
    std::string lower;
    // The root locale keeps the order independent of the user's language. The key is made before
    // the name is moved from.
    icu::UnicodeString::fromUTF8(icu::StringPiece(n.data(), static_cast<std::int32_t>(n.size())))
        .toLower(icu::Locale::getRoot())
        .toUTF8String(lower);
    keyed.emplace_back(std::move(lower), std::move(n));
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  names.clear();
  for (auto& [k, n] : keyed) names.push_back(std::move(n));
}

// ---- formatters ----

std::string fmt_recovery_ev(float v) {
  // Compared in double: the float nearest 0.005 lies just below it and would print "+0.00 EV".
  if (std::fabs(static_cast<double>(v)) < 0.005) return "0 EV";
  return ui::fmt_ev(v);
}

std::string fmt_highlights_ev(float v) {
  return fmt_recovery_ev(-v);
}

float slider_reset(const develop::Field& field) {
  static const develop::Develop fresh = develop::Develop::defaults_for_raw({});
  // A field without a number member falls back to its own default.
  return field.number ? fresh.*field.number : field.def;
}

std::string fmt_capture_radius(float v, const std::string& auto_text) {
  if (v <= 0.0f) return auto_text;
  return fmt::format("{:.2f} px", v);
}

std::string fmt_ca_percent(float v, text::Lang lang) {
  const float pct = (v - 1.0f) * 100.0f;
  std::string s = fmt::format("{:+.2f} %", pct);
  if (lang == text::Lang::Es) std::replace(s.begin(), s.end(), '.', ',');
  return s;
}

// ---- lens and chromatic aberration ----

std::string lens_label(const lensprofile::LensEntry& lens) {
  return lensprofile::lens_label(lens);
}

std::string lens_status(const lensprofile::LensEntry* applied, std::uint64_t lens_id,
                        std::string_view lens_text, text::Lang lang) {
  if (applied) {
    // A lens id of 0 means nobody chose the lens: it was recognised, and the label says so.
    if (lens_id != 0) return rawui::lens_label(*applied);
    return fmt::format("{}  \u00b7  {}", rawui::lens_label(*applied),
                       text::tr(lang, "raw.lens.auto"));
  }
  // Unicode white space too: a camera may write its lens text padded with no-break spaces.
  const std::string named(notation::trim_space(lens_text));
  if (!named.empty()) return text::tr_fmt(lang, "raw.lens.none.named", named);
  return std::string(text::tr(lang, "raw.lens.none"));
}

std::string lens_row(const lensprofile::LensEntry& lens, text::Lang lang) {
  return fmt::format("{}  \u00b7  {}", rawui::lens_label(lens),
                     text::tr_fmt(lang, "raw.lens.crop", fmt::format("{:.2f}", lens.crop)));
}

std::string lens_auto_row(const lensprofile::LensEntry* recognised, text::Lang lang) {
  const std::string auto_text(text::tr(lang, "raw.lens.auto"));
  if (!recognised) return auto_text;
  return fmt::format("{} ({})", auto_text, rawui::lens_label(*recognised));
}

std::vector<std::size_t> lens_matches(std::span<const lensprofile::IndexEntry> index,
                                      std::string_view query, std::size_t limit) {
  ui::Search search(query);
  std::vector<std::size_t> out;
  // The search object carries the position from one call to the next, so each round continues
  // after the last match until the limit is reached or nothing is left.
  while (out.size() < limit)
    if (const auto i = ui::search_next(
            search, index,
            [](const lensprofile::IndexEntry& e) -> std::string_view { return e.label; }))
      out.push_back(*i);
    else
      break;
  return out;
}

std::optional<std::string> ca_status(bool profile_corrects,
                                     const std::optional<std::array<float, 6>>& fit,
                                     text::Lang lang) {
  if (profile_corrects) return std::string(text::tr(lang, "raw.ca.profile"));
  if (!fit) return std::nullopt;
  // Exactly 1, 0, 0 for both channels means no aberration was found. Otherwise a red fit of 1,
  // 0.0004, 0.0001 sums to 1.0005 and shows as "+0.05 %".
  const auto& f = *fit;
  if (f == std::array<float, 6>{1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f})
    return std::string(text::tr(lang, "raw.ca.none"));
  // Each channel's scale at the corners, where the relative radius is 1.
  return text::tr_fmt(lang, "raw.ca.measured", fmt_ca_percent(f[0] + f[1] + f[2], lang),
                      fmt_ca_percent(f[3] + f[4] + f[5], lang));
}

// ---- storing ----

std::optional<std::string_view> commit_label(const Develop& before, const Develop& edited,
                                             const develop::Masks& masks_at_start) {
  if (edited.eq(before)) return std::nullopt;
  // Any difference in the masks names the step after them, even when other settings changed too.
  return edited.masks == masks_at_start ? "h.raw" : "h.raw.mask";
}

void commit(app::App& app, const Develop& before, Develop edited,
            const develop::Masks& masks_at_start) {
  const auto label = commit_label(before, edited, masks_at_start);
  if (!label) return;
  app::set_develop(app, std::move(edited), *label);
}

void update_process(app::App& app) {
  if (!app.active || app.active->doc.editing_mask) return;
  const document::Layer* l = app.active->doc.content.active_layer();
  if (!l || !l->raw) return;
  Develop d = l->raw->develop;
  d.process = 4;
  app.push_history("h.raw.process");
  // The step has just been pushed, so it is marked as taken and the record goes into it instead of
  // opening a second one.
  app.gesture_step_taken = true;
  app::set_develop(app, std::move(d), "h.raw.process");
}

void duplicate_black_and_white(app::App& app) {
  app.push_history("cmd.raw.duplicate.bw");
  const std::string suffix = app.tr("layer.bw.suffix");
  if (!app.active) return;
  document::Document& doc = app.active->doc;
  const document::Layer* l = doc.content.active_layer();
  if (!l || !l->raw || l->raw->develop.bw || l->raw->scan_attached) return;
  // The id is kept by value and the copy is looked up by its own id afterwards, so nothing relies
  // on the layer pointer once copying has changed the stack.
  const std::uint64_t id = l->id;
  const auto copies = document::copy_layers(doc, std::span(&id, 1), suffix);
  if (copies.empty()) return;
  if (const auto at = doc.content.index_of(copies.front()))
    if (auto& raw = doc.content.layers[*at].raw) raw->develop.bw = default_bw();
  document::finish_command(doc);
}

}  // namespace rawui
