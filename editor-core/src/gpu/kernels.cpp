/*
 * Turns a kernel's name into the full GLSL text that the pipelines are compiled from. The name is
 * checked against the table, its libraries are looked up, and their embedded texts are joined with
 * the prelude, the generated constants and the kernel's own declarations and code. Numbers reach
 * the shader through one float printer, so a constant shared with C++ is the identical 32-bit
 * value on both sides. The lookup maps and the constants text are function-local statics, built
 * once on first use and only read afterwards, which is why no lock is needed. A name that can't be
 * resolved during assembly ends the process.
 */
#include "gpu/kernels.hpp"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "gpu/embedded.hpp"
#include "gpu/params.hpp"
#include "haze/estimators.hpp"

namespace gpu::kernels {

// Pipeline caches use these views as keys, so they must point to text that lives as long as the
// program, as literals do. A name added here needs COUNT raised with it: too many names fail to
// compile, while too few leave empty views at the end, which known() would accept.
const std::array<std::string_view, COUNT> KERNELS = {
    "box_mean_h",   "box_mean_v",   "box_ext_h",    "box_ext_v",    "box4_h",      "box4_v",
    "box4_2d",      "box2_2d",      "conv_h",       "conv_v",       "cap_prep",    "cap_base",
    "cap_ratio",    "cap_update",   "cap_finish",   "nr_prep",      "nr_prep_lin", "scan4_h",
    "scan4_v",      "scan2_h",      "scan2_v",      "scan_ext_h",   "scan_ext_v",  "guided_prep",
    "guided_ab",    "guided_out",   "guided3_ab",   "gs_box2d",     "gs_scan_h",   "gs_scan_v",
    "g3_box2d",     "g3_scan_v",    "lens",         "light",        "mask_alpha",  "mask_accum",
    "mask_brush",   "mask_combine", "brush_refs",   "brush_guide",  "max_stops",   "local_apply",
    "pyr_down",     "pyr_down4",    "buf_to_plane", "llf_remap4",   "llf_acc4",    "pyr_up",
    "tm_pack",      "tm_plain",     "pyr_mode",     "nr_shot",      "nr_matrix",   "nr_gain",
    "nr_sigma",     "nr_down",      "nr_nlm",       "nr_nlm_lin",   "nr_up",       "nr_join",
    "nr_join_box",  "presence",     "dehaze",       "bw",           "tone_level",  "tone_apply",
    "finish",       "present",      "reduce",       "view_warp",    "cmp_clear",   "cmp_over",
    "cmp_clip",     "cmp_adjust",   "cmp_scan",     "cmp_to_rgb",   "cmp_cmyk",    "cmp_klane",
    "film_level",   "film_gf_ab",   "film_expose",  "film_pick",    "film_down",   "film_up",
    "film_conv_h",  "film_conv_v",  "film_box_h",   "film_box_v",   "film_mix",    "film_join",
    "film_dens",    "film_adj",     "film_finish",  "histogram",    "fringe_lab",  "fringe_span",
    "fringe_max_h", "fringe_max_v", "fringe_mask",  "fringe_apply", "cmp_layers",  "cap_rows",
    "cap_ratio_v",  "cap_update_v", "gather_plane",
};

namespace {

// The fixed selection of libraries by kernel name (not derived from prefixes).
const std::unordered_map<std::string_view, std::vector<std::string_view>>& library_table() {
  // The background compile setup assembles one kernel before it registers its exit handler, so
  // that this map and the other statics here outlive the compiling thread.
  static const std::unordered_map<std::string_view, std::vector<std::string_view>> t = [] {
    std::unordered_map<std::string_view, std::vector<std::string_view>> m;
    // The order within a list is the order of the text, and GLSL needs a function declared before
    // it is called, so reordering a list can break a kernel. workgroup() reads these lists too:
    // giving a kernel lib_scan4 or lib_nlm also changes the group size reported for it.
    for (auto k : {"box_mean_h", "box_mean_v", "box_ext_h", "box_ext_v", "box4_h", "box4_v"})
      m[k] = {"lib_slide"};
    for (auto k : {"box4_2d", "box2_2d", "nr_gain", "nr_sigma"}) m[k] = {"lib_box2d"};
    for (auto k :
         {"scan4_h", "scan4_v", "scan2_h", "scan2_v", "gs_scan_h", "scan_ext_h", "scan_ext_v"})
      m[k] = {"lib_scan4"};
    for (auto k : {"gs_scan_v", "g3_scan_v"}) m[k] = {"lib_scan4", "lib_guided"};
    for (auto k : {"gs_box2d", "g3_box2d"}) m[k] = {"lib_box2d", "lib_guided"};
    for (auto k : {"guided_ab", "guided3_ab"}) m[k] = {"lib_guided"};
    for (auto k : {"nr_nlm", "nr_nlm_lin"}) m[k] = {"lib_nlm"};
    m["nr_up"] = {"lib_nrup"};
    m["nr_join"] = {"lib_nrup", "lib_nrjoin"};
    m["nr_join_box"] = {"lib_box2d", "lib_nrup", "lib_nrjoin"};
    for (auto k : {"light", "finish", "present", "fringe_lab", "fringe_apply"}) m[k] = {"lib_prm"};
    for (auto k : {"cmp_over", "cmp_layers"}) m[k] = {"lib_blend", "lib_at"};
    for (auto k : {"cmp_clip", "cmp_klane"}) m[k] = {"lib_at"};
    m["cmp_adjust"] = {"lib_blend", "lib_mode", "lib_scan", "lib_at"};
    m["cmp_scan"] = {"lib_mode", "lib_scan", "lib_at"};
    m["cmp_to_rgb"] = {"lib_mode"};
    for (auto k : {"film_level", "film_expose", "film_dens"}) m[k] = {"lib_film"};
    for (auto k : {"pyr_down", "pyr_down4", "pyr_mode", "pyr_up", "llf_acc4"}) m[k] = {"lib_pyr"};
    for (auto k : {"llf_remap4", "local_apply"}) m[k] = {"lib_tonemap"};
    for (auto k : {"cap_ratio", "cap_update"}) m[k] = {"lib_cap"};
    for (auto k : {"cap_ratio_v", "cap_update_v", "cap_finish"}) m[k] = {"lib_cap", "lib_cap_cols"};
    m["film_finish"] = {"lib_blend", "lib_mode", "lib_film", "lib_at"};
    return m;
  }();
  return t;
}

// An empty span gives an empty string. LUMA comes out as "0.28804, 0.711874, 8.6e-5".
std::string join_floats(std::span<const float> v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i) out += ", ";
    out += float_text(v[i]);
  }
  return out;
}

// Ends the process at once, without running destructors. Being noreturn, it lets callers go on as
// if the check had passed.
[[noreturn]] void internal_error(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

}  // namespace

bool known(std::string_view kernel) {
  for (auto k : KERNELS)
    if (k == kernel) return true;
  return false;
}

// The span points into the static table, which is not changed after it is built, so callers may
// keep it. An unknown name gives the same empty span as a kernel without libraries.
std::span<const std::string_view> libraries_of(std::string_view kernel) {
  const auto& t = library_table();
  auto it = t.find(kernel);
  if (it == t.end()) return {};
  return it->second;
}

// The answer has to agree with the local size declared in the kernel's GLSL, which is not read
// here. The sizes stay within what suitable() demands of a device: at most 256 invocations, 256 in
// x and 16 in y.
std::array<unsigned, 2> workgroup(std::string_view kernel) {
  for (auto k : {"box_mean_h", "box_mean_v", "box_ext_h", "box_ext_v", "box4_h", "box4_v"})
    if (kernel == k) return {64, 1};
  for (auto k : {"scan_ext_h", "scan_ext_v", "gather_plane"})
    if (kernel == k) return {256, 1};
  // The first library in the list that matches decides: gs_scan_v has lib_scan4 and gets 256 x 1,
  // while gs_box2d matches neither and falls through to 16 x 16.
  for (auto lib : libraries_of(kernel)) {
    if (lib == "lib_scan4") return {256, 1};
    // 2 x 4 pixels a thread over a 32 x 32 tile.
    if (lib == "lib_nlm") return {16, 8};
  }
  return {16, 16};
}

// g++ 12 at -O3 sees string copies here of up to SIZE_MAX bytes, overlapping (its known false
// alarms for short strings built from pieces); the unity batches happen to inline it otherwise.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wrestrict"
#endif
std::string float_text(float v) {
  // Zero would otherwise fall under the small-number limit below and come out as "0e0". The sign
  // of a negative zero is kept.
  if (v == 0.0f) return std::signbit(v) ? "-0.0" : "0.0";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string sci(buf, end);  // d[.ddd]e±XX, shortest round-trip digits
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e_at = sci.find('e');
  // stoi accepts the plus sign and the leading zero, so "+01" gives 1 and "-05" gives -5.
  const int exp = std::stoi(sci.substr(e_at + 1));
  std::string digits = sci.substr(0, e_at);
  if (digits.size() > 1) digits.erase(1, 1);  // drop the point
  const float mag = std::fabs(v);
  // The lower limit itself stays decimal: 1e-4f has exponent -4 and is written "0.0001". The upper
  // one does not: 1e16f becomes "1e16".
  if (mag < 1e-4f || mag >= 1e16f) {
    std::string m = digits.substr(0, 1);
    if (digits.size() > 1) m += "." + digits.substr(1);
    return sign + m + "e" + std::to_string(exp);
  }
  std::string whole, frac;
  if (exp >= 0) {
    // Exponent 1 means two digits before the point. 16 has the digits "16" and no fraction;
    // 1000000 has the single digit "1" and is padded with six zeros.
    const auto int_len = static_cast<std::size_t>(exp) + 1;
    if (digits.size() <= int_len) {
      whole = digits + std::string(int_len - digits.size(), '0');
    } else {
      whole = digits.substr(0, int_len);
      frac = digits.substr(int_len);
    }
  } else {
    whole = "0";
    // For 0.015625 the digits are "15625" and the exponent is -2, so one zero goes between the
    // point and the digits.
    frac = std::string(static_cast<std::size_t>(-exp - 1), '0') + digits;
  }
  // Keeps a whole number a float literal in GLSL: "16.0", where "16" would be an int.
  if (frac.empty()) frac = "0";
  return sign + whole + "." + frac;
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The nine values are written flat in array order, so shader code has to index them with the same
// layout as the C++ array.
std::string const_matrix(std::string_view name, const std::array<float, 9>& m) {
  return fmt::format("const float {}[9] = float[9]({});\n", name, join_floats(m));
}

const std::string& constants_block() {
  static const std::string block = [] {
    std::string s;
    s += fmt::format("const vec3 LUMA = vec3({});\n", join_floats(LUMA));
    // The string is the name the shaders see and the value is the C++ constant. The compiler does
    // not tie the two together, so a rename in C++ leaves the GLSL name as it was.
    const std::pair<const char*, float> scalars[] = {
        {"NEAR_CLIP_FROM", NEAR_CLIP_FROM}, {"NEAR_CLIP_TO", NEAR_CLIP_TO},
        {"SENSOR_NEAR", SENSOR_NEAR},       {"WHITE_FROM", WHITE_FROM},
        {"WHITE_REACH", WHITE_REACH},       {"WHITE_PULL_FROM", WHITE_PULL_FROM},
        {"BLACK_REACH", BLACK_REACH},       {"WHITE_STRETCH", WHITE_STRETCH},
        {"WHITE_PULL", WHITE_PULL},         {"WHITE_CURVE", WHITE_CURVE},
        {"BLACK_POINT", BLACK_POINT},       {"BLACK_LIFT", BLACK_LIFT},
        {"BLACK_CURVE", BLACK_CURVE}};
    for (const auto& [name, v] : scalars)
      s += fmt::format("const float {} = {};\n", name, float_text(v));
    const std::array<float, 8> hues = {29.0f,  57.0f,  105.0f, 142.0f,
                                       195.0f, 262.0f, 295.0f, 330.0f};
    // The length 8 is part of the text as well as of the array above; both change together.
    s += fmt::format("const float BAND_HUES[8] = float[8]({});\n", join_floats(hues));
    s += fmt::format("const float GAMUT_THRESHOLD = {};\n", float_text(GAMUT_THRESHOLD));
    s += fmt::format("const float GAMUT_POWER = {};\n", float_text(GAMUT_POWER));
    s += fmt::format("const float GAMUT_SAFE = {};\n", float_text(GAMUT_SAFE));
    s += const_matrix("OKLAB_M2", OKLAB_M2);
    s += const_matrix("OKLAB_M2_INV", OKLAB_M2_INV);
    // The dehaze kernel and the CPU clearing read the same constants.
    const std::pair<const char*, float> haze[] = {{"HAZE_ADD_MOST", haze::HAZE_ADD_MOST},
                                                  {"HAZE_ADD_NEAR", haze::HAZE_ADD_NEAR},
                                                  {"HAZE_KEEPS", haze::HAZE_KEEPS},
                                                  {"HAZE_KEEPS_CLEAR", haze::HAZE_KEEPS_CLEAR},
                                                  {"HAZE_CLEAR_UP_TO", haze::HAZE_CLEAR_UP_TO},
                                                  {"HAZE_MORE_COLOR", haze::HAZE_MORE_COLOR}};
    for (const auto& [name, v] : haze)
      s += fmt::format("const float {} = {};\n", name, float_text(v));
    s += fmt::format("const float BW_LEAST = {};\n", float_text(0.015625f));
    s += fmt::format("const float BW_MOST = {};\n", float_text(16.0f));
    // Written directly as an int, because float_text would make it "65.0", which GLSL does not
    // accept as an array size.
    s += "const int TONING_STEPS = 65;\n";
    return s;
  }();
  return block;
}

std::string_view text_of(std::string_view name) {
  // Kernels and libraries share this one map, and emplace keeps the first of two equal names. It
  // holds views only, so the embedded texts must outlive it.
  static const std::unordered_map<std::string_view, std::string_view> by_name = [] {
    std::unordered_map<std::string_view, std::string_view> m;
    for (const auto& s : embedded::sources()) m.emplace(s.name, s.text);
    return m;
  }();
  auto it = by_name.find(name);
  return it == by_name.end() ? std::string_view{} : it->second;
}

std::string assemble_body(std::span<const std::string_view> libraries, std::string_view body) {
  std::string_view decls, code = body;
  // The body is cut at the first mark: "A\n//@code\nB" gives the declarations "A\n" and the code
  // "B". The declarations keep their final newline, so the library text that follows directly
  // starts on a line of its own. A body without the mark is all code.
  if (auto at = body.find(CODE_MARK); at != std::string_view::npos) {
    decls = body.substr(0, at);
    code = body.substr(at + CODE_MARK.size());
    if (!code.empty() && code.front() == '\n') code.remove_prefix(1);
  }
  std::string libs;
  for (std::size_t i = 0; i < libraries.size(); ++i) {
    if (i) libs += '\n';
    const auto text = text_of(libraries[i]);
    if (text.empty()) internal_error(fmt::format("unknown kernel library {}", libraries[i]));
    libs += text;
  }
  // The parameter blocks' types come before the declarations and libraries that use them.
  const bool typed = !decls.empty() || !libraries.empty();
  const std::string_view types =
      typed ? std::string_view(params::glsl_block()) : std::string_view{};
  return fmt::format("{}\n{}\n{}{}{}\n{}", text_of("lib_shared"), constants_block(), types, decls,
                     libs, code);
}

std::string assemble(std::string_view kernel) {
  const auto body = text_of(kernel);
  // Both tests are needed: text_of also finds library files, which known() turns away, and a name
  // in the table may have no embedded text. pipeline() relies on this stop for names it can't
  // find.
  if (!known(kernel) || body.empty()) internal_error(fmt::format("unknown kernel {}", kernel));
  return assemble_body(libraries_of(kernel), body);
}

}  // namespace gpu::kernels
