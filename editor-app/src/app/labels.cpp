/*
 * Picks the translated text shown for a command from the current state: the active document's mode
 * and layers, the settings and the last filter used. A case that finds nothing special breaks out
 * of the switch and ends at the command's fixed label key. Without an active document the mode
 * counts as RGB.
 */
#include "app/state.hpp"

#include "app/state_helpers.hpp"
namespace app {

namespace {

using C = Command;

// Indexed by the numeric value of the colour mode, so the order here has to follow that enum.
constexpr std::array<std::string_view, 4> MODE_NAMES = {"channel.rgb", "channel.gray",
                                                        "channel.lab", "channel.cmyk"};

// Grey has no separate channels and gives an empty list, so channel_count is 0 for it; an unknown
// mode byte is treated as RGB.
std::span<const std::string_view> channel_names(std::uint8_t mode) {
  static constexpr std::string_view rgb[] = {"channel.red", "channel.green", "channel.blue"};
  static constexpr std::string_view lab[] = {"channel.l", "channel.a", "channel.b"};
  static constexpr std::string_view cmyk[] = {"channel.c", "channel.m", "channel.y", "channel.k"};
  switch (mode) {
    case document::MODE_GRAY:
      return {};
    case document::MODE_LAB:
      return lab;
    case document::MODE_CMYK:
      return cmyk;
    default:
      return rgb;
  }
}

}  // namespace

std::size_t channel_count(std::uint8_t mode) {
  return channel_names(mode).size();
}

// ---- labels ----

std::string App::command_label(Command c) const {
  const OpenDocument* od = active ? &*active : nullptr;
  const std::uint8_t mode = od ? od->doc.content.mode : document::MODE_RGB;
  switch (c) {
    case C::DuplicateLayer:
      if (duplicate_copies_selection()) return tr("cmd.layer.via.copy");
      break;
    case C::ViewComposite:
      return text::tr_fmt(lang(), "cmd.channel.composite",
                          tr(MODE_NAMES[static_cast<std::size_t>(color::mode_or_rgb(mode))]));
    case C::ViewChannel1:
    case C::ViewChannel2:
    case C::ViewChannel3:
    case C::ViewChannel4: {
      const auto names = channel_names(mode);
      // An index past the mode's channels, such as 3 in RGB with its three names, falls through to
      // the command's plain label.
      if (const auto i = channel_index(c); i && *i < names.size())
        return text::tr_fmt(lang(), "cmd.channel.view", tr(names[*i]));
      break;
    }
    case C::PsdDepth: {
      // The document's own depth wins over the setting unless it is unset. The label names the
      // depth to switch to: a 16-bit document reads "psd.depth.to8".
      const bool sixteen = od && od->doc.psd_depth != document::PSD_DEPTH_UNSET
                               ? od->doc.psd_depth == document::PSD_DEPTH_16
                               : settings.psd_16bit;
      return tr(sixteen ? "psd.depth.to8" : "psd.depth.to16");
    }
    case C::ClippingMask: {
      const auto* l = od ? od->doc.content.active_layer() : nullptr;
      if (l && l->clipped) return tr("cmd.unclip");
      break;
    }
    case C::SidePanel:
      if (settings.side_hidden) return tr("cmd.side.show");
      break;
    case C::RepeatFilter:
      if (last_filter_key)
        return text::tr_fmt(lang(), "cmd.filter.repeat.named", tr(*last_filter_key));
      break;
    case C::Language:
      return text::tr_fmt(lang(), "cmd.language", lang() == text::Lang::Es ? "English" : "Español");
    default:
      break;
  }
  return tr(command::label_key(c));
}

}  // namespace app
