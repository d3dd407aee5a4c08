/*
 * Prepares the values a GPU develop starts from and writes them as text for cache keys. Masks are
 * filtered by activity and by control for the run, while the key functions spell mask floats as
 * bit patterns, so that values that compare equal but differ in bits stay distinct. The mutable
 * state shared between calls is one atomic counter, behind new_generation.
 */
#include "gpu/develop/inputs.hpp"

#include <atomic>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "camcolor/transform.hpp"
#include "color.hpp"
#include "curves.hpp"
#include "hash.hpp"

namespace gpu::develop {

RawAnalysis RawAnalysis::from_decoded(const raw::Decoded& d) {
  RawAnalysis a;
  a.white = d.clip;
  if (d.profile) a.camera = std::make_shared<const raw::CameraProfile>(*d.profile);
  a.ca = d.ca;
  a.blur = d.blur;
  a.noise = d.noise;
  return a;
}

Prepared::Prepared(const ::develop::Develop& d) {
  // Without bw only the address is kept, so d must outlive this object.
  if (!d.bw) {
    lent_ = &d;
    return;
  }
  owned_ = d;
  static constexpr std::array<std::uint8_t, 13> KEEP = {2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
  owned_->masks = masks_for_controls(d.masks.list(), KEEP);
}

std::vector<const rawmask::Mask*> active_masks(std::span<const rawmask::Mask> masks) {
  std::vector<const rawmask::Mask*> out;
  for (const auto& m : masks)
    if (is_active(m)) out.push_back(&m);
  return out;
}

::develop::Masks masks_for_controls(std::span<const rawmask::Mask> masks,
                                    std::span<const std::uint8_t> controls) {
  ::develop::Masks out;
  for (const auto& m : masks) {
    if (!is_active(m)) continue;
    // Starting from zeros clears the controls that are not listed; numbers past the array are
    // skipped, and a NaN counts as set.
    std::array<float, rawmask::LOCAL_COUNT> local{};
    bool any = false;
    for (auto c : controls) {
      if (c >= rawmask::LOCAL_COUNT) continue;
      local[c] = m.local[c];
      if (local[c] != 0.0f) any = true;
    }
    if (!any) continue;
    rawmask::Mask copy = m;
    copy.local = local;
    out.edit().push_back(std::move(copy));
  }
  return out;
}

// True exactly when masks_for_controls would return a mask for the same arguments.
bool masks_use(std::span<const rawmask::Mask> masks, std::span<const std::uint8_t> controls) {
  for (const auto& m : masks) {
    if (!is_active(m)) continue;
    for (auto c : controls)
      if (c < rawmask::LOCAL_COUNT && m.local[c] != 0.0f) return true;
  }
  return false;
}

namespace {

// Bit patterns keep -0 apart from 0 and every NaN apart from the others.
std::string bits(float v) {
  // Eight hex digits: 1.0 gives 3f800000 and 0.0 gives 00000000.
  return fmt::format("{:08x}", std::bit_cast<std::uint32_t>(v));
}

std::string point_text(const rawmask::Point& p) {
  return bits(p[0]) + "," + bits(p[1]);
}

std::string shape_text(const rawmask::Shape& s) {
  if (const auto* l = std::get_if<rawmask::Linear>(&s))
    return fmt::format("Linear({} {})", point_text(l->a), point_text(l->b));
  if (const auto* r = std::get_if<rawmask::Radial>(&s))
    return fmt::format("Radial({} {} {} {})", point_text(r->center), point_text(r->radii),
                       bits(r->angle), bits(r->feather));
  const auto& b = std::get<rawmask::Brush>(s);
  std::string out = "Brush(";
  for (const auto& st : b.strokes()) {
    // The fixed seed makes equal points give equal digests, and a long stroke adds only a short
    // hash to the key.
    hash::SipHasher13 h(0, 0);
    for (const auto& p : st.points) {
      h.write_u32(std::bit_cast<std::uint32_t>(p[0]));
      h.write_u32(std::bit_cast<std::uint32_t>(p[1]));
    }
    out += fmt::format(
        "Stroke({} points #{:x}, r {}, feather {}, flow {}, density {}, erase {}, "
        "auto {})",
        st.points.size(), h.finish(), bits(st.r), bits(st.feather), bits(st.flow), bits(st.density),
        st.erase, st.auto_);
  }
  return out + ")";
}

}  // namespace

std::string masks_key_text(std::span<const rawmask::Mask> masks) {
  std::string out = "[";
  for (const auto& m : masks) {
    // The name is quoted and escaped, so brackets or spaces in it cannot pass for structure.
    out += fmt::format("Mask({:?} {} {} [", m.name, m.on, bits(m.amount));
    for (const auto& p : m.parts)
      out += fmt::format("({} {} {})", shape_text(p.shape), static_cast<int>(p.mode), p.invert);
    out += "] [";
    for (float v : m.local) out += bits(v) + " ";
    out += "])";
  }
  return out + "]";
}

std::string develop_key_text(const ::develop::Develop& d) {
  ::develop::Develop bare = d;
  bare.masks = {};
  return ::develop::debug_text(bare) + " masks " + masks_key_text(d.masks.list());
}

std::array<float, 9> white_adaptation(std::array<float, 2> first, std::array<float, 2> second) {
  using color::Mat3;
  const auto xyz = [](std::array<float, 2> w) {
    // Chromaticity x, y to XYZ with Y = 1, so y must not be 0: (0.3127, 0.3290) gives about
    // (0.950, 1, 1.089).
    return color::Rgb{w[0] / w[1], 1.0f, (1.0f - w[0] - w[1]) / w[1]};
  };
  const Mat3 b{whitebalance::BRADFORD};
  const Mat3 b_inv{whitebalance::BRADFORD_INV};
  const auto c1 = b.apply(xyz(first));
  const auto c2 = b.apply(xyz(second));
  // Scaling by first over second in cone space carries the second white onto the first; equal
  // whites give the identity up to rounding.
  const Mat3 d{{c1[0] / c2[0], 0, 0, 0, c1[1] / c2[1], 0, 0, 0, c1[2] / c2[2]}};
  const Mat3 a = b_inv * d * b;
  const Mat3 to_xyz = color::space_info(color::WorkingSpace::ProPhoto).to_xyz;
  // Read right to left: ProPhoto to XYZ, the adaptation, then XYZ back to ProPhoto.
  return (camcolor::xyz_to_prophoto() * a * to_xyz).m;
}

std::uint64_t new_generation() {
  // fetch_add returns the value before the addition, so the first serial is 1 and concurrent
  // callers get different ones.
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1);
}

}  // namespace gpu::develop

namespace raw {

std::string plain_float(float v) {
  std::string s;
  curves::append_shortest(s, v);
  return s;
}

std::string shot_text(const gpu::develop::Shot& shot) {
  // Line breaks and equals signs would break the name=value lines, so a lens called "A=B" is
  // written as "A B".
  const auto clean = [](std::string s) {
    for (auto& c : s)
      if (c == '\n' || c == '\r' || c == '=') c = ' ';
    return s;
  };
  std::string out = fmt::format(
      "camera={}\nlens={}\niso={}\nshutter={}\naperture={}\nfocal={}\nshot_temperature={}\n"
      "shot_tint={}\nbaseline_ev={}\n",
      clean(shot.camera), clean(shot.lens), plain_float(shot.iso), plain_float(shot.shutter),
      plain_float(shot.aperture), plain_float(shot.focal), plain_float(shot.shot_temperature),
      plain_float(shot.shot_tint), plain_float(shot.baseline_ev));
  if (shot.mono) out += "mono=1\n";
  return out;
}

}  // namespace raw
