#include "app/sizes.hpp"

#include <algorithm>
#include <cmath>

#include "app/state.hpp"
#include "cmyk/mod.hpp"
#include "document/build.hpp"

namespace app {

double document_ppi(const document::DocumentContent& c) {
  return document::resolution(c).value_or(DEFAULT_PPI);
}

std::int64_t canvas_offset(std::uint64_t old_side, std::uint64_t new_side, std::uint8_t anchor) {
  const std::int64_t change =
      static_cast<std::int64_t>(new_side) - static_cast<std::int64_t>(old_side);
  return change * static_cast<std::int64_t>(anchor) / 2;
}

std::optional<document::CanvasColour> canvas_fill(settings::imagesize::Fill fill,
                                                  const std::array<float, 3>& main,
                                                  const std::array<float, 3>& secondary,
                                                  std::uint8_t mode, std::uint8_t space) {
  using F = settings::imagesize::Fill;
  color::Rgb rgb{1.0f, 1.0f, 1.0f};
  switch (fill) {
    case F::Transparent:
      return std::nullopt;
    case F::White:
      break;
    case F::Black:
      rgb = {0.0f, 0.0f, 0.0f};
      break;
    case F::Main:
      rgb = main;
      break;
    case F::Secondary:
      rgb = secondary;
      break;
  }
  const color::ColorMode m = color::mode_or_rgb(mode);
  const color::WorkingSpace s = color::space_or_srgb(space);
  const color::Rgb v = mode::color_to_document(rgb, m, s);
  const float k = m == color::ColorMode::Cmyk ? mode::cmyk_from_rgb(rgb, s)[3] : 1.0f;
  return document::CanvasColour{v[0], v[1], v[2], k};
}

void App::apply_image_size(Ui& ui, std::uint64_t width, std::uint64_t height, double ppi) {
  if (!active) return;
  const document::DocumentContent& c = active->doc.content;
  const std::uint64_t w0 = c.width, h0 = c.height;
  const bool new_ppi = std::fabs(ppi - document_ppi(c)) >= 0.001;
  const bool same_size = width == w0 && height == h0;
  if (same_size && !new_ppi) return;
  commit_pending_edits();
  if (!active) return;
  const float r1 = static_cast<float>(ppi);
  if (same_size) {
    push_history("h.image.size");
    document::Document& d = active->doc;
    document::set_resolution(d.content, r1);
    document::refresh_reduced(d);
    d.view_dirty = true;
    d.changed = true;
    return;
  }
  const float sx = static_cast<float>(width) / static_cast<float>(std::max<std::uint64_t>(w0, 1));
  const float sy = static_cast<float>(height) / static_cast<float>(std::max<std::uint64_t>(h0, 1));
  geometric_step(
      ui, "h.image.size",
      [width, height, new_ppi, r1](document::DocumentContent& cn) {
        document::resize_image(cn, width, height);
        if (new_ppi) document::set_resolution(cn, r1);
        return true;
      },
      [sx, sy](std::array<float, 2> p) {
        return std::array<float, 2>{p[0] * sx, p[1] * sy};
      });
}

void App::apply_canvas_size(Ui& ui, std::uint64_t width, std::uint64_t height,
                            std::uint8_t anchor_x, std::uint8_t anchor_y) {
  if (!active) {
    fit_requested = true;
    return;
  }
  const document::DocumentContent& c = active->doc.content;
  if (width == c.width && height == c.height) return;
  const std::optional<document::CanvasColour> fill =
      canvas_fill(settings.size.fill, foreground, background, c.mode, c.space);
  std::string name = tr("canvas.layer");
  const std::int64_t dx = canvas_offset(c.width, width, anchor_x);
  const std::int64_t dy = canvas_offset(c.height, height, anchor_y);
  commit_pending_edits();
  if (!active) return;
  const float fx = static_cast<float>(dx), fy = static_cast<float>(dy);
  geometric_step(
      ui, "h.canvas.size",
      [=](document::DocumentContent& cn) {
        document::resize_canvas(cn, width, height, dx, dy, fill, name);
        return true;
      },
      [fx, fy](std::array<float, 2> p) {
        return std::array<float, 2>{p[0] + fx, p[1] + fy};
      });
}

}  // namespace app
