/*
 * Draws the film choice lists with ImGui and answers table questions about stocks. The lists work
 * on raw byte values, which are range-checked before being cast to a stock and looked up. The list
 * functions draw every row each frame and write the caller's value only when a row other than the
 * current one is clicked, so a repeated click on the current choice reports no change. ORDER alone
 * sets the order of the stock list, and its groups must stay contiguous, because separators are
 * drawn wherever the group changes.
 */
#include "panels/filmui.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include <optional>
#include <string>

#include "adjust/stocks.hpp"
#include "shell/theme.hpp"

namespace filmui {

namespace {

using S = adjust::Stock;

constexpr std::uint8_t code(S s) {
  return static_cast<std::uint8_t>(s);
}

// Kodak's colour negatives from the finest up, the cinema films, then Fujifilm; slides; black
// and white by maker and speed.
constexpr std::uint8_t ORDER[] = {
    code(S::Portra160),    code(S::Portra400),     code(S::Portra800),   code(S::Ektar100),
    code(S::Gold200),      code(S::UltraMax400),   code(S::Vision3_50D), code(S::Vision3_250D),
    code(S::Vision3_200T), code(S::CineStill800T), code(S::Pro160NS),    code(S::SuperiaXtra400),
    code(S::Velvia50),     code(S::Provia100F),    code(S::TMax100),     code(S::TMax400),
    code(S::TMaxP3200),    code(S::TriX400),       code(S::DoubleX),     code(S::Acros100II),
    code(S::FP4Plus),      code(S::HP5Plus),       code(S::Delta3200),   code(S::XP2Super),
};
// A stock added to the table stops the build until this list grows too. Only the length is
// compared, so the entries themselves need care.
static_assert(std::size(ORDER) == adjust::STOCK_COUNT);

std::optional<adjust::Stock> stock_of(std::uint8_t stock) {
  if (stock >= adjust::STOCK_COUNT) return std::nullopt;
  return static_cast<adjust::Stock>(stock);
}

// Acts on the item submitted just before the call, so it must directly follow that item. The text
// goes through "%s" so that a percent sign in a translation is not read as a format.
void hover(const std::string& s) {
  if (!s.empty() && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", s.c_str());
}

void label_at(const std::string& text, const std::string& tip) {
  // The font may be null; push and pop then both have to be skipped to keep the font stack
  // balanced.
  ImFont* f = theme::font(theme::Family::Proportional, 12.5f);
  if (f) ImGui::PushFont(f);
  ImGui::TextUnformatted(text.c_str());
  if (f) ImGui::PopFont();
  hover(tip);
}

}  // namespace

std::span<const std::uint8_t> stock_order() {
  return ORDER;
}

// An unknown value falls into group 0, the same as a colour negative, so the result does not prove
// that the stock exists.
std::uint8_t group_of(std::uint8_t stock) {
  const auto s = stock_of(stock);
  if (!s) return 0;
  switch (adjust::stock_data(*s).kind) {
    case adjust::FilmKind::Slide:
      return 1;
    case adjust::FilmKind::BlackAndWhite:
      return 2;
    default:
      return 0;
  }
}

bool is_bw(std::uint8_t stock) {
  return group_of(stock) == 2;
}

bool is_tungsten(std::uint8_t stock) {
  return stock == code(S::CineStill800T) || stock == code(S::Vision3_200T);
}

std::string_view stock_name(std::uint8_t stock) {
  if (stock >= adjust::STOCK_COUNT) return {};
  return adjust::stock_data(static_cast<adjust::Stock>(stock)).name;
}

std::string_view stock_key(std::uint8_t stock) {
  if (stock >= adjust::STOCK_COUNT) return {};
  return adjust::stock_data(static_cast<adjust::Stock>(stock)).key;
}

bool stock_list(const app::App& app, std::optional<std::uint8_t>& stock) {
  bool changed = false;
  // With no stock set this row is the selected one, and the second test keeps a click on it from
  // counting as a change.
  if (ImGui::Selectable((app.tr("film.none") + "##film-none").c_str(), !stock) && stock) {
    stock.reset();
    changed = true;
  }
  // Starts empty, which differs from any group, so a separator also comes between the "none" row
  // and the first stock.
  std::optional<std::uint8_t> last_group;
  for (std::uint8_t v : ORDER) {
    if (last_group != group_of(v)) ImGui::Separator();
    last_group = group_of(v);
    const std::string label = fmt::format("{}##stock{}", stock_name(v), v);
    const bool chosen = stock == v;
    const bool clicked = ImGui::Selectable(label.c_str(), chosen);
    hover(app.tr(fmt::format("film.{}.tip", stock_key(v))));
    if (clicked && !chosen) {
      stock = v;
      changed = true;
    }
  }
  return changed;
}

bool filter_row(const app::App& app, std::uint8_t& filter) {
  constexpr std::string_view names[] = {"none", "yellow", "orange", "red", "green"};
  label_at(app.tr("film.filter"), app.tr("film.filter.tip"));
  bool changed = false;
  const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
  for (std::uint8_t v = 0; v < 5; ++v) {
    const std::string text = app.tr(fmt::format("film.filter.{}", names[v]));
    const ImVec2 sz = ImGui::CalcTextSize(text.c_str());
    // Wraps to a further line when the row is full.
    ImGui::SameLine();
    // Both sides are screen coordinates. With the right edge at 300 and the cursor at 270, a word
    // 40 wide would end at 310 and moves down.
    if (ImGui::GetCursorScreenPos().x + sz.x > right) ImGui::NewLine();
    const bool clicked =
        ImGui::Selectable(fmt::format("{}##filter{}", text, v).c_str(), filter == v, 0, sz);
    hover(app.tr(fmt::format("film.filter.{}.tip", names[v])));
    if (clicked && filter != v) {
      filter = v;
      changed = true;
    }
  }
  return changed;
}

bool format_row(const app::App& app, std::uint8_t& format) {
  constexpr std::string_view keys[] = {"film.format.35", "film.format.120", "film.format.4x5"};
  label_at(app.tr("film.format"), app.tr("film.format.tip"));
  bool changed = false;
  for (std::uint8_t v = 0; v < 3; ++v) {
    ImGui::SameLine();
    const std::string text = app.tr(keys[v]);
    const ImVec2 sz = ImGui::CalcTextSize(text.c_str());
    // The explicit size keeps each choice as wide as its text; a zero width would stretch it over
    // the rest of the row.
    if (ImGui::Selectable(fmt::format("{}##format{}", text, v).c_str(), format == v, 0, sz) &&
        format != v) {
      format = v;
      changed = true;
    }
  }
  return changed;
}

}  // namespace filmui
