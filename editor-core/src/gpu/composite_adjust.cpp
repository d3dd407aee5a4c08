#include "gpu/composite_adjust.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace gpu::composite {

namespace {

void remove_film(adjust::Film& f) {
  f.stock.reset();
  f.strength = 1.0f;
  f.grain = 1.0f;
  f.exposure = 0.0f;
  f.halation = 1.0f;
}

color::WorkingSpace space_of(std::uint8_t s) { return color::space_or_srgb(s); }
color::ColorMode mode_of(std::uint8_t m) { return color::mode_or_rgb(m); }

}  // namespace

bool has_scan(const document::DocumentContent& doc) {
  return std::ranges::any_of(doc.layers, [](const document::Layer& l) {
    const auto* a = std::get_if<adjust::Adjustments>(&l.content);
    return l.scan.has_value() || (a && a->scan.has_value());
  });
}

adjust::Adjustments adapted(const document::DocumentContent& source, const adjust::Adjustments& settings) {
  adjust::Adjustments a = settings;
  const bool cmyk = source.mode == document::MODE_CMYK;
  if (cmyk) {
    a.scan.reset();
    remove_film(a.film);
  }
  if (a.scan || has_scan(source)) remove_film(a.film);
  if (source.mode == document::MODE_GRAY || cmyk) a.grade = adjust::Grade{};
  if (source.mode == document::MODE_GRAY) a.temperature = a.tint = 0.0f;
  return a;
}

adjust::Prepared film_block(const document::DocumentContent& source, const adjust::Adjustments& settings,
                            std::uint64_t width, std::uint64_t height) {
  const bool cmyk = source.mode == document::MODE_CMYK;
  return adjust::prepare(adapted(source, settings), width, height,
                         cmyk ? color::WorkingSpace::Srgb : space_of(source.space), mode_of(source.mode));
}

std::string adjust_key(const adjust::Adjustments& a, std::uint8_t mode, std::uint8_t space, std::uint64_t width,
                       std::uint64_t height, bool shows_selection, bool any_scan) {
  return fmt::format("{}|{}|{}|({}, {})|{}|{}", adjust::key_text(a), mode, space, width, height, shows_selection,
                     any_scan);
}

std::vector<adjust::FilmSpatial> film_items(const document::DocumentContent& doc, std::size_t first, std::size_t end) {
  std::vector<adjust::FilmSpatial> out;
  for (std::size_t i = first; i < std::min(end, doc.layers.size()); ++i) {
    const auto& l = doc.layers[i];
    const auto* a = std::get_if<adjust::Adjustments>(&l.content);
    if (!l.visible || !a) continue;
    const auto p = film_block(doc, *a, doc.width, doc.height);
    if (p.film) out.push_back(p.film->gpu().spatial);
  }
  return out;
}

std::array<float, SPACE_PARAMS_LEN> space_params(std::uint8_t space, std::uint8_t mode) {
  std::array<float, SPACE_PARAMS_LEN> p{};
  p[0] = space_of(space) == color::WorkingSpace::Srgb ? 1.0f : 0.0f;
  const auto doc = mode::gpu_block(mode_of(mode), space_of(space));
  const auto srgb = mode::gpu_block(color::ColorMode::Rgb, color::WorkingSpace::Srgb);
  std::copy(doc.begin(), doc.end(), p.begin() + 1);
  std::copy(srgb.begin(), srgb.end(), p.begin() + 21);
  return p;
}

}  // namespace gpu::composite
