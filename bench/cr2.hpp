// The Canon CR2 the develop benchmarks share: decoded once per process through the raw layer,
// with its camera colour, its shot and the blur and noise a decode measures for the develop.
#pragma once

#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "camcolor/transform.hpp"
#include "capture.hpp"
#include "colorfacts.hpp"
#include "denoise.hpp"
#include "gpu/develop/driver.hpp"
#include "lib.hpp"

namespace bench {

inline const char* const CR2_FILE = "/usr/share/doc/rawtran/IMG_5952.CR2";

struct DecodedCr2 {
  editor_raw::DecodedRaw raw;
  gpu::develop::RawAnalysis analysis;
  gpu::develop::Shot shot;
};

// None when the file is missing or does not decode.
inline const DecodedCr2* decoded_cr2() {
  static const std::optional<DecodedCr2> d = []() -> std::optional<DecodedCr2> {
    std::ifstream in(CR2_FILE, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (bytes.empty()) return std::nullopt;
    RawInfo info{};
    std::uint8_t* data = nullptr;
    void* owner = nullptr;
    const auto code =
        pa_raw_decode(bytes.data(), bytes.size(), 0, 3, nullptr, &info, &data, &owner, nullptr);
    auto r = editor_raw::from_libraw_image(code, info, data, owner);
    if (!std::holds_alternative<editor_raw::DecodedRaw>(r)) return std::nullopt;
    DecodedCr2 out;
    out.raw = std::move(std::get<editor_raw::DecodedRaw>(r));
    const auto facts = editor_raw::color_facts(out.raw.meta);
    if (auto color = camcolor::CameraColor::from_meta(facts))
      out.analysis.camera =
          std::make_shared<const raw::CameraProfile>(raw::CameraProfile{*color, {}});
    const auto s = camcolor::as_shot(facts);
    // The blur and noise measured as a decode for the develop measures them.
    const std::span<const std::array<float, 3>> px = out.raw.pixels;
    const std::size_t w = out.raw.meta.width, h = out.raw.meta.height;
    std::optional<camcolor::Transform> transform;
    if (out.analysis.camera)
      transform =
          camcolor::develop_transform(out.analysis.camera->color, camcolor::WhiteChoice::shot());
    out.analysis.blur = capture::measure(px, w, h, out.analysis.white);
    out.analysis.noise = denoise::measure(px, w, h, out.analysis.white, transform);
    out.shot = {s.camera,    s.lens,        s.iso_speed, s.shutter,           s.aperture,
                s.focal_len, s.temperature, s.tint,      s.baseline_exposure, false};
    return out;
  }();
  return d ? &*d : nullptr;
}

}  // namespace bench
