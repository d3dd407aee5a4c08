// The choice lists of an adjustment layer's film section: the stock list of the stock combo box
// (in groups: colour negative, slide, black and white), the filter row of black-and-white stocks
// and the format row. Each edits one field of the working copy and reports a change; storing
// and the history step belong to the caller. UI thread only, except the pure tables.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "adjust/mod.hpp"
#include "app/state.hpp"

namespace filmui {

// The stocks in list order (values into the stock table).
std::span<const std::uint8_t> stock_order();
// 0 colour negative, 1 slide, 2 black and white.
std::uint8_t group_of(std::uint8_t stock);
bool is_bw(std::uint8_t stock);
bool is_tungsten(std::uint8_t stock);
// The stock's display name (never translated) and its key ("film.{key}.tip").
std::string_view stock_name(std::uint8_t stock);
std::string_view stock_key(std::uint8_t stock);

// The open list of the stock combo box; true when the stock changed.
bool stock_list(const app::App& app, std::optional<std::uint8_t>& stock);
// The filter row (values 0..4) and the format row (0..2); true when the value changed.
bool filter_row(const app::App& app, std::uint8_t& filter);
bool format_row(const app::App& app, std::uint8_t& format);

}  // namespace filmui
