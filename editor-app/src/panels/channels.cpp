/*
 * Each frame channels_list drops the thumbnails of closed documents, builds the row list from the
 * active document, brings the thumbnails up to date and then draws the rows. Rows, thumbnail
 * entries and texture names are matched by position in that list, so these steps have to work from
 * the same one. What is shown lives in a few fields of the open document, which viewed reads back
 * as a Key and view writes; a row click ends in view or load_selection. The save, load and delete
 * commands come in through run_command. Thumbnail state hangs on the app and is keyed by document
 * id.
 */
#include "panels/channels.hpp"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "cmyk/mod.hpp"
#include "document/convert.hpp"
#include "document/mod.hpp"
#include "panels/toolbar/mod.hpp"
#include "raster/map.hpp"
#include "raster/resample.hpp"
#include "raster/scan.hpp"
#include "select/selection.hpp"
#include "shell/theme.hpp"
#include "text.hpp"
#include "ui/widgets.hpp"

namespace channels {

namespace {

using app::App;
using command::Command;

// Shared by the row's button, its thumbnail box and the height of the scroll area, so all three
// change together.
constexpr float ROW_H = 44.0f;

ImU32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return IM_COL32(r, g, b, 255);
}

// A mode that matches none of the cases is named as RGB, the same fallback colour_keys takes, so
// the two always agree.
std::string_view composite_key(std::uint8_t mode) {
  switch (mode) {
    case document::MODE_GRAY:
      return "channel.gray";
    case document::MODE_LAB:
      return "channel.lab";
    case document::MODE_CMYK:
      return "channel.cmyk";
    default:
      return "channel.rgb";
  }
}

// The position in this list is the index of a COLOUR key. The thumbnails and load_selection read
// planes by that index, so the order must stay that of the planes, with black at 3. Grey has no
// entries: its composite row already is its one channel.
std::vector<std::string_view> colour_keys(std::uint8_t mode) {
  switch (mode) {
    case document::MODE_GRAY:
      return {};
    case document::MODE_LAB:
      return {"channel.l", "channel.a", "channel.b"};
    case document::MODE_CMYK:
      return {"channel.c", "channel.m", "channel.y", "channel.k"};
    default:
      return {"channel.red", "channel.green", "channel.blue"};
  }
}

// A composite of every layer through the App's compositor (the GPU in the program).
std::optional<document::Composite> composite_all(const App& app) {
  // The compositor hook may be unset; callers see that as the same empty answer as a failed
  // composite.
  if (!app.active || !app.hooks.composite) return std::nullopt;
  const document::DocumentContent& c = app.active->doc.content;
  return app.hooks.composite(c, c.layers.size());
}

// Whether any element of the mask is above zero.
bool covers_anything(const raster::MaskRaster& m) {
  return raster::mask_bounds(m).has_value();
}

}  // namespace

State& state(App& app) {
  return app.parts.get<State>();
}

// The order is fixed: composite, colours, mask, alphas. channel_rows relies on the composite and
// colours coming first when it works out the shortcut from the row's position, and an RGB document
// therefore has them at 0 to 3.
std::vector<Row> rows(const App& app) {
  std::vector<Row> out;
  if (!app.active) return out;
  const document::DocumentContent& c = app.active->doc.content;
  out.push_back({{COMPOSITE, 0}, app.tr(composite_key(c.mode))});
  const auto keys = colour_keys(c.mode);
  for (std::size_t i = 0; i < keys.size(); ++i) out.push_back({{COLOUR, i}, app.tr(keys[i])});
  // The mask row exists only while the active layer has a mask, so changing layers can shift the
  // alpha rows by one.
  if (const document::Layer* l = c.active_layer(); l && l->mask)
    out.push_back({{MASK, 0}, text::tr_fmt(app.lang(), "channel.mask.of", l->name)});
  for (std::size_t i = 0; i < c.channels.size(); ++i)
    out.push_back({{ALPHA, i}, c.channels[i].name});
  return out;
}

// Checks alpha first, then mask, then colour. view clears all three before setting one, so after
// it at most one of them applies and the order decides nothing.
Key viewed(const app::OpenDocument& od) {
  if (od.alpha_channel_viewed) return {ALPHA, od.viewed_alpha};
  if (od.layer_mask_viewed) return {MASK, 0};
  if (od.viewed_channel) return {COLOUR, *od.viewed_channel};
  return {COMPOSITE, 0};
}

void view(App& app, Key k) {
  if (!app.active) return;
  app::OpenDocument& od = *app.active;
  // All three are cleared first, so the case below only has to set its own and no earlier view
  // survives.
  od.viewed_channel.reset();
  od.layer_mask_viewed = false;
  od.alpha_channel_viewed = false;
  switch (k.kind) {
    case COLOUR:
      od.viewed_channel = static_cast<std::uint8_t>(k.index);
      od.doc.editing_mask = false;
      break;
    case MASK:
      od.layer_mask_viewed = true;
      od.doc.editing_mask = true;
      break;
    // editing_mask is left alone here: looking at an alpha channel does not change what is being
    // edited.
    case ALPHA:
      od.alpha_channel_viewed = true;
      od.viewed_alpha = k.index;
      break;
    default:
      od.doc.editing_mask = false;
      break;
  }
  od.doc.view_dirty = true;
  // Runs last, so it can overrule the editing_mask chosen above where the active layer does not
  // allow it.
  if (od.doc.content.active_layer()) document::force_edit_target(od.doc);
}

// Stores the selection's coverage at the document's full size, then views the new channel and asks
// for the Channels tab. After the history step, nothing more happens without a document or a
// selection.
void save_selection(App& app) {
  // The number is the count of stored channels plus one, taken before the new one is added: two
  // stored channels give 3.
  const std::size_t n = app.active ? app.active->doc.content.channels.size() + 1 : 1;
  const std::string name = text::tr_fmt(app.lang(), "channel.alpha.name", n);
  app.push_history("cmd.channel.save");
  if (!app.active || !app.active->doc.selection) return;
  document::Document& doc = app.active->doc;
  // The ready-made selection mask is copied only if its size is exactly the document's; otherwise
  // the coverage is rasterized anew from the shape, so the stored channel always fits the canvas.
  raster::MaskRaster m =
      doc.selection_mask && doc.selection_mask->width() == doc.content.width &&
              doc.selection_mask->height() == doc.content.height
          ? *doc.selection_mask
          : selection::rasterize(*doc.selection, doc.content.width, doc.content.height, 1.0f);
  doc.content.channels.push_back({name, std::move(m)});
  document::finish_command(doc);
  // The new channel was appended, so its index is the last one; this has to come after the
  // push_back.
  view(app, {ALPHA, doc.content.channels.size() - 1});
  state(app).show_tab = true;
}

// Works in two stages: the switch turns the key into a coverage mask, then the mask becomes a
// selection shape that is composed with the present selection. Each early return leaves the
// selection as it was.
void load_selection(App& app, app::Ui& ui, Key k, bool add, bool subtract) {
  if (!app.active) return;
  document::Document& doc = app.active->doc;
  const document::DocumentContent& c = doc.content;
  std::optional<raster::MaskRaster> coverage;
  switch (k.kind) {
    case COMPOSITE:
    case COLOUR: {
      // Both the composite and the colour rows need a freshly rendered composite of all layers;
      // mask and alpha rows read their stored coverage and work without the compositor.
      const auto composite = composite_all(app);
      if (!composite) {
        app.toast(ui, app.tr("op.gpu.failed"), true);
        return;
      }
      if (k.kind == COLOUR) {
        // The black plane is passed as a pointer, null when the composite has none.
        coverage =
            raster::channel_coverage(composite->colour, composite->k ? &*composite->k : nullptr,
                                     static_cast<unsigned>(k.index));
      } else {
        // The callback hands back the composite already rendered above instead of rendering the
        // document a second time.
        const auto rgb = document::composite_rgb(
            c,
            [&](const document::DocumentContent&)
                -> std::expected<document::Composite, document::CompositeError> {
              return *composite;
            });
        if (!rgb) {
          app.toast(ui, app.tr("op.gpu.failed"), true);
          return;
        }
        coverage = raster::luminosity_coverage(*rgb);
      }
      break;
    }
    case MASK:
      // With no mask on the active layer the coverage stays empty, and the function ends below
      // without a toast.
      if (const document::Layer* l = c.active_layer(); l && l->mask) coverage = *l->mask;
      break;
    case ALPHA:
      // An index past the list likewise leaves the coverage empty.
      if (k.index < c.channels.size()) coverage = c.channels[k.index].coverage;
      break;
    default:
      break;
  }
  if (!coverage) return;
  if (!covers_anything(*coverage)) {
    app.toast(ui, app.tr("channel.empty"), true);
    return;
  }
  // Taken before the coverage is moved into the shape below. The bounds are there, because
  // covers_anything has just tested the same mask for them.
  const auto box = raster::mask_bounds(*coverage);
  const selection::Bounds b{static_cast<float>(box->x0), static_cast<float>(box->y0),
                            static_cast<float>(box->x1), static_cast<float>(box->y1)};
  selection::SelectionShape shape =
      selection::raster_shape(std::make_shared<const raster::MaskRaster>(std::move(*coverage)), b);
  // Subtract is tested first, so with Shift and Alt both held the channel is subtracted.
  const selection::SelectMode mode = subtract ? selection::SelectMode::Subtract
                                     : add    ? selection::SelectMode::Add
                                              : selection::SelectMode::New;
  // With no selection there is nothing to subtract from, so no step is made.
  if (mode == selection::SelectMode::Subtract && !doc.selection) return;
  app.set_selection(selection::compose(doc.selection, std::move(shape), mode));
}

// Acts only while an alpha channel is viewed, and checks before the history step so that no empty
// step is left behind in other views.
void delete_channel(App& app) {
  if (!app.active || !app.active->alpha_channel_viewed) return;
  app.push_history("channel.delete");
  document::Document& doc = app.active->doc;
  // The index is checked again before erasing. Channels after the erased one move down: with three
  // stored, deleting index 1 makes the old index 2 the new 1.
  if (app.active->viewed_alpha < doc.content.channels.size()) {
    doc.content.channels.erase(doc.content.channels.begin() +
                               static_cast<std::ptrdiff_t>(app.active->viewed_alpha));
    document::finish_command(doc);
  }
  // Back to the composite, the edit target as it was: a mask being painted stays the target.
  app::OpenDocument& od = *app.active;
  od.viewed_channel.reset();
  od.layer_mask_viewed = false;
  od.alpha_channel_viewed = false;
  doc.view_dirty = true;
}

// Returns true for its three commands even when they find nothing to do, since the answer only
// tells the dispatcher whose command it was.
bool run_command(App& app, app::Ui& ui, Command c) {
  switch (c) {
    case Command::SaveChannel:
      save_selection(app);
      return true;
    case Command::LoadChannel:
      // The command replaces the selection with the viewed channel; adding and subtracting are
      // reached only through Ctrl-click on a row.
      if (app.active) load_selection(app, ui, viewed(*app.active), false, false);
      return true;
    case Command::DeleteChannel:
      delete_channel(app);
      return true;
    default:
      return false;
  }
}

// One scale serves both sides, so the proportions hold: 4096 x 1024 gives 64 x 16. Small documents
// are scaled up, 32 x 16 to 64 x 32. A very thin side would floor to 0, as in 10000 x 50, and is
// raised to 1. The 1 in the maximum avoids dividing by zero for an empty size.
std::pair<std::uint64_t, std::uint64_t> thumb_size(std::uint64_t w, std::uint64_t h) {
  const double s = 64.0 / static_cast<double>(std::max<std::uint64_t>({w, h, 1}));
  const auto side = [s](std::uint64_t v) {
    return std::max<std::uint64_t>(static_cast<std::uint64_t>(std::floor(v * s)), 1);
  };
  return {side(w), side(h)};
}

// For a 40 x 30 document with 64 x 48 thumbnails a 40 x 30 composite passes by the first test; for
// 4000 x 3000 a reduced 800 x 600 passes by the second.
bool composite_serves(std::uint64_t cw, std::uint64_t ch, std::uint64_t dw, std::uint64_t dh,
                      std::uint64_t tw, std::uint64_t th) {
  return (cw >= dw && ch >= dh) || (cw >= tw && ch >= th);
}

// v is a straight value, not premultiplied. A fully transparent pixel comes out white, 255,
// whatever v is; v 0.5 at alpha 0.5 gives 0.75 and so 191. The clamp keeps values outside 0 to 1
// from overflowing the byte.
std::uint8_t channel_grey(float v, float a) {
  const float x = v * a + (1.0f - a);
  return static_cast<std::uint8_t>(std::floor(std::min(std::max(x, 0.0f), 1.0f) * 255.0f + 0.5f));
}

namespace {

// Builds an opaque RGBA image, four bytes a pixel and rows without padding, by asking g for the
// grey of each pixel.
raster::ByteImage grey_image(std::uint64_t w, std::uint64_t h,
                             const std::function<std::uint8_t(std::uint64_t, std::uint64_t)>& g) {
  raster::ByteImage img;
  img.width = w;
  img.height = h;
  img.bytes.resize(w * h * 4);
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      std::uint8_t* p = &img.bytes[(y * w + x) * 4];
      p[0] = p[1] = p[2] = g(x, y);
      p[3] = 255;
    }
  return img;
}

// Shrinks first and converts to bytes afterwards, so the averaging is done on the 16-bit values. A
// coverage of 32768 becomes 128.
raster::ByteImage mask_image(const raster::MaskRaster& m, std::uint64_t w, std::uint64_t h) {
  const raster::MaskRaster small = raster::box_downscale_mask(m, w, h);
  return grey_image(w, h, [&](std::uint64_t x, std::uint64_t y) {
    const float v = std::min(static_cast<float>(small.get(x, y)) / 65535.0f, 1.0f);
    return static_cast<std::uint8_t>(std::floor(v * 255.0f + 0.5f));
  });
}

// The stamp tells whether a row's thumbnail is out of date. Mask and alpha rows follow their own
// content, so a view change alone leaves them valid; composite and colour rows follow the view's
// generation. Content stamps are made odd and generation stamps even, so the two can never be
// confused: generation 7 gives 14, a content key of 14 gives 15. 1 stands for a missing mask or
// channel.
std::uint64_t row_stamp(const Row& r, const document::Document& doc, std::uint64_t generation) {
  const document::DocumentContent& red = doc.reduced;
  switch (r.key.kind) {
    case MASK: {
      const document::Layer* l = red.active_layer();
      return l && l->mask ? l->mask->content_key() | 1 : 1;
    }
    case ALPHA:
      return r.key.index < doc.content.channels.size()
                 ? doc.content.channels[r.key.index].coverage.content_key() | 1
                 : 1;
    default:
      return 2 * generation;
  }
}

// Brings the document's thumbnails up to its rows and the view's generation.
void refresh_thumbs(App& app, app::Ui& ui, ui::TextureStore& textures,
                    const std::vector<Row>& list) {
  // The caller makes sure that a document is active. Any return before the last lines leaves the
  // old entries and their key as they were, so the next frame compares again and tries once more.
  State& st = state(app);
  document::Document& doc = app.active->doc;
  // Creates an empty record on the document's first visit; keyed is false in it, which forces a
  // full build.
  State::Thumbs& t = st.thumbs[doc.id];
  const std::uint64_t generation = st.generation ? st.generation(app) : 0;
  const document::Layer* active = doc.content.active_layer();
  // Part of the key because the mask row belongs to the active layer: another layer means another
  // mask in the same position.
  const std::optional<std::uint64_t> active_id = active ? std::optional(active->id) : std::nullopt;
  std::vector<std::uint64_t> stamps;
  for (const Row& r : list) stamps.push_back(row_stamp(r, doc, generation));
  const bool same_rows = t.keyed && t.rows == list.size() && t.active_layer == active_id;
  if (same_rows && t.generation == generation) {
    bool all = true;
    for (std::size_t i = 0; i < list.size() && all; ++i)
      all = t.entries[i].texture && t.entries[i].stamp == stamps[i];
    if (all) return;
  }
  // Not while a button is held: painting would rebuild them every frame.
  if (same_rows && t.generation != generation && ImGui::IsAnyMouseDown()) {
    // The old thumbnails stay up, and a later frame is asked for so that they catch up once the
    // button is released.
    ui.repaint_after(200.0);
    return;
  }
  const auto [tw, th] = thumb_size(doc.content.width, doc.content.height);
  bool composite_needed = false;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Mask and alpha rows are drawn from the document's own masks, so they never call for the
    // view's picture.
    if (list[i].key.kind > COLOUR) continue;
    if (!same_rows || i >= t.entries.size() || t.entries[i].stamp != stamps[i] ||
        !t.entries[i].texture)
      composite_needed = true;
  }
  std::optional<Picture> picture;
  if (composite_needed) {
    if (!st.picture) return;
    PictureAnswer a = st.picture(app, tw, th);
    if (a.state == PictureState::Pending) {
      // The read-back is still on its way, so another frame is asked for to collect it.
      ui.repaint_after(16.0);
      return;
    }
    if (a.state == PictureState::Nothing || !a.picture) return;
    picture = std::move(a.picture);
  }
  const std::uint8_t mode = doc.content.mode;
  std::vector<State::Entry> fresh;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (same_rows && i < t.entries.size() && t.entries[i].texture &&
        t.entries[i].stamp == stamps[i]) {
      // The row is unchanged, so its texture is carried over. This is right only while the rows
      // keep their positions, which same_rows stands for.
      fresh.push_back(t.entries[i]);
      continue;
    }
    std::optional<raster::ByteImage> img;
    const Key k = list[i].key;
    if (k.kind == COMPOSITE && picture) {
      auto d = color::display_rgba8_with(
          picture->colour, picture->k ? &*picture->k : nullptr, static_cast<color::ColorMode>(mode),
          static_cast<color::WorkingSpace>(doc.content.space), false);
      if (d) img = std::move(*d);
    } else if (k.kind == COLOUR && picture) {
      const raster::RgbaRaster& p = picture->colour;
      // The black plane is a raster of its own, read from its first component. The min below keeps
      // the index within the three colour components when there is no such plane.
      const bool black = k.index == 3 && picture->k;
      img = grey_image(p.width(), p.height(), [&](std::uint64_t x, std::uint64_t y) {
        const raster::Rgba c = p.get(x, y);
        const float v = black ? picture->k->get(x, y)[0] : c[std::min<std::size_t>(k.index, 2)];
        return channel_grey(v, c[3]);
      });
    } else if (k.kind == MASK) {
      if (const document::Layer* l = doc.reduced.active_layer(); l && l->mask)
        img = mask_image(*l->mask, tw, th);
    } else if (k.kind == ALPHA) {
      // The reduced copy is preferred as it is cheaper to shrink; a channel it does not hold is
      // taken from the full document.
      const auto& red = doc.reduced.channels;
      const auto& own = doc.content.channels;
      if (k.index < red.size())
        img = mask_image(red[k.index].coverage, tw, th);
      else if (k.index < own.size())
        img = mask_image(own[k.index].coverage, tw, th);
    }
    // A row that yielded no picture gets a black image, so that fresh still holds exactly one
    // entry per row.
    if (!img) img = grey_image(tw, th, [](std::uint64_t, std::uint64_t) { return 0; });
    State::Entry e;
    e.stamp = stamps[i];
    // The picture's size may differ from tw x th, so each entry keeps its own for channel_rows to
    // fit.
    e.width = img->width;
    e.height = img->height;
    // The name is made of document id and row position. The removals below and in forget_closed
    // build the same name, so the format must change in all of them together.
    e.texture = textures.put(fmt::format("channel-{}-{}", doc.id, i), img->width, img->height,
                             img->bytes.data(), {ui::Filter::Linear, ui::Wrap::Clamp});
    fresh.push_back(e);
  }
  // Removes the textures of positions the list no longer reaches: going from six rows to four
  // drops 4 and 5.
  for (std::size_t i = list.size(); i < t.entries.size(); ++i)
    textures.remove(fmt::format("channel-{}-{}", doc.id, i));
  t.entries = std::move(fresh);
  t.keyed = true;
  t.rows = list.size();
  t.active_layer = active_id;
  t.generation = generation;
}

// Thumbnails of documents that are closed go with them.
void forget_closed(App& app, ui::TextureStore& textures) {
  State& st = state(app);
  for (auto it = st.thumbs.begin(); it != st.thumbs.end();) {
    if (app.find_tab_by_document_id(it->first).first) {
      ++it;
      continue;
    }
    // Textures go before the record, since its entry count is what gives their names. erase then
    // returns the next position, which keeps the loop valid.
    for (std::size_t i = 0; i < it->second.entries.size(); ++i)
      textures.remove(fmt::format("channel-{}-{}", it->first, i));
    it = st.thumbs.erase(it);
  }
}

// Draws the rows and records a click, which is carried out only after the loop, so that every row
// of the frame is drawn against the same viewed channel and thumbnails.
void channel_rows(App& app, app::Ui& ui, const std::vector<Row>& list) {
  const Key current = app.active ? viewed(*app.active) : Key{};
  const State& st = state(app);
  const State::Thumbs* thumbs = nullptr;
  if (app.active)
    if (auto it = st.thumbs.find(app.active->doc.id); it != st.thumbs.end()) thumbs = &it->second;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* semibold = theme::font(theme::Family::Semibold, 13.0f);
  ImFont* regular = theme::font(theme::Family::Proportional, 13.0f);
  ImFont* small = theme::font(theme::Family::Proportional, 11.0f);
  if (!semibold) semibold = ImGui::GetFont();
  if (!regular) regular = ImGui::GetFont();
  if (!small) small = ImGui::GetFont();
  std::optional<std::pair<Key, int>> clicked;  // the row and the modifiers' bits
  for (std::size_t p = 0; p < list.size(); ++p) {
    const Row& r = list[p];
    const ImVec2 a = ImGui::GetCursorScreenPos();
    const float w = std::max(ImGui::GetContentRegionAvail().x, 1.0f);
    // All rows share one button label, so the position is what gives each its own ImGui id.
    ImGui::PushID(static_cast<int>(p));
    const bool click = ImGui::InvisibleButton("##channel-row", ImVec2(w, ROW_H));
    const bool hovered = ImGui::IsItemHovered();
    ImGui::PopID();
    const ImVec2 b(a.x + w, a.y + ROW_H);
    // The index counts only for colour and alpha rows; there is one composite and at most one
    // mask.
    const bool is_current =
        r.key.kind == current.kind &&
        ((r.key.kind != COLOUR && r.key.kind != ALPHA) || r.key.index == current.index);
    if (is_current)
      dl->AddRectFilled(a, b, rgb(60, 60, 60), 6.0f);
    else if (hovered)
      dl->AddRectFilled(a, b, rgb(53, 53, 53), 6.0f);
    const ImVec2 ba(a.x + 10.0f, a.y + 5.0f), bb(ba.x + ROW_H - 10.0f, ba.y + ROW_H - 10.0f);
    dl->AddRectFilled(ba, bb, rgb(36, 36, 36), 3.0f);
    // The bounds test is needed because refresh_thumbs may have returned early with entries for a
    // shorter list.
    if (thumbs && p < thumbs->entries.size() && thumbs->entries[p].texture) {
      const State::Entry& e = thumbs->entries[p];
      const float bw = bb.x - ba.x, bh = bb.y - ba.y;
      // Fits the image into the 34-point box without distorting it: 64 x 32 gets a factor of
      // 0.53125, is drawn 34 x 17 and sits 8.5 points down.
      const float k = std::min(bw / static_cast<float>(e.width), bh / static_cast<float>(e.height));
      const float iw = static_cast<float>(e.width) * k, ih = static_cast<float>(e.height) * k;
      const ImVec2 p0(ba.x + (bw - iw) / 2.0f, ba.y + (bh - ih) / 2.0f);
      dl->AddImage(e.texture, p0, ImVec2(p0.x + iw, p0.y + ih));
    }
    if (is_current)
      dl->AddRect(ImVec2(ba.x - 2.0f, ba.y - 2.0f), ImVec2(bb.x + 2.0f, bb.y + 2.0f),
                  rgb(240, 166, 58), 4.0f, 0, 1.5f);
    ImFont* f = r.key.kind == MASK ? regular : semibold;
    const float room = std::max(w - (bb.x - ba.x) - 60.0f, 1.0f);
    const std::string name = ui::elide_text(r.name, f, 13.0f, room);
    const ImVec2 ts = f->CalcTextSizeA(13.0f, FLT_MAX, 0.0f, name.c_str());
    dl->AddText(f, 13.0f, ImVec2(bb.x + 12.0f, a.y + (ROW_H - ts.y) / 2.0f),
                is_current ? theme::TEXT_PRIMARY_COL : theme::TEXT_SECONDARY_COL, name.c_str());
    // The view commands follow ViewComposite in row order, so position 2 of an RGB document,
    // green, is ViewComposite + 2. Position 4 is the last colour a CMYK document has.
    if (p <= 4 && r.key.kind <= COLOUR) {
      const auto cmd =
          static_cast<Command>(static_cast<int>(Command::ViewComposite) + static_cast<int>(p));
      const std::string chord = toolbar::shortcut_text(cmd);
      if (!chord.empty()) {
        const ImVec2 cs = small->CalcTextSizeA(11.0f, FLT_MAX, 0.0f, chord.c_str());
        dl->AddText(small, 11.0f, ImVec2(b.x - 10.0f - cs.x, a.y + (ROW_H - cs.y) / 2.0f),
                    rgb(112, 112, 112), chord.c_str());
      }
    }
    if (hovered) ImGui::SetTooltip("%s", app.tr("channel.row.tip").c_str());
    if (click) {
      const ImGuiIO& io = ImGui::GetIO();
      // Bit 1 is Ctrl, 2 is Shift and 4 is Alt. Ctrl with Alt is 5 and subtracts; Shift alone is 2
      // and, lacking Ctrl, just views the row.
      clicked = {r.key, (io.KeyCtrl ? 1 : 0) | (io.KeyShift ? 2 : 0) | (io.KeyAlt ? 4 : 0)};
    }
  }
  if (!clicked) return;
  const auto [key, mods] = *clicked;
  if (mods & 1)
    load_selection(app, ui, key, (mods & 2) != 0, (mods & 4) != 0);
  else
    view(app, key);
}

}  // namespace

// The refresh comes before the drawing, so thumbnails rebuilt in this frame are already shown in
// it.
void channels_list(App& app, app::Ui& ui, ui::TextureStore& textures) {
  forget_closed(app, textures);
  const std::vector<Row> list = rows(app);
  if (app.active && !list.empty()) refresh_thumbs(app, ui, textures, list);
  // As tall as the rows, at most what is left less 4 points; beyond that it scrolls.
  const float max_h = std::max(ImGui::GetContentRegionAvail().y - 4.0f, 0.0f);
  const float rows_h = static_cast<float>(list.size()) * (ROW_H + ImGui::GetStyle().ItemSpacing.y);
  ImGui::BeginChild("##channels-rows", ImVec2(0, std::min(rows_h, max_h)), false);
  channel_rows(app, ui, list);
  ImGui::EndChild();
}

// The buttons go through the app's run_command, the same way as the menu commands. Delete is
// enabled only under the condition delete_channel itself checks.
void channel_buttons(App& app, app::Ui& ui) {
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(2, 2));
  if (ui::icon_button(ui::utf8(0xE69C), app.tr("channel.load"), 30, false, app.active.has_value()))
    app.run_command(ui, Command::LoadChannel);
  ImGui::SameLine();
  if (ui::icon_button(ui::utf8(0xEAF8), app.command_label(Command::SaveChannel), 30, false,
                      app.command_enabled(Command::SaveChannel)))
    app.run_command(ui, Command::SaveChannel);
  ImGui::SameLine(std::max(ImGui::GetContentRegionMax().x - 30.0f, 0.0f));
  const bool alpha = app.active && app.active->alpha_channel_viewed;
  if (ui::icon_button(ui::utf8(0xE4A6), app.tr("channel.delete"), 30, false, alpha))
    app.run_command(ui, Command::DeleteChannel);
  ImGui::PopStyleVar();
}

}  // namespace channels
