// The colour-grading window's right-hand column: the node row (which adjustment layer is graded,
// and a new node), the vectorscope and the grade's intensity and skin protection. The sliders edit
// the working grade; choosing a node makes another adjustment layer active. UI thread only, except
// the pure helper.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "adjust/mod.hpp"
#include "document/mod.hpp"

namespace app {
struct App;
struct Ui;
}  // namespace app
namespace shell {
class TextureStore;
}

namespace gradeui {

// One grading node: an adjustment layer, by index, with its name.
struct Node {
  std::size_t index = 0;
  std::string name;
};
// The adjustment layers of a document, from the top of the list to the bottom.
std::vector<Node> node_list(const document::DocumentContent& doc);

// Makes the adjustment layer at `index` the graded one; nothing for an index out of range.
void choose_node(app::App& app, std::size_t index);

// The vectorscope's side from the column's available height and the height the column's other
// items take: V = min(height - rest, 230).
float scope_side(float available_height, float rest);

// The column of width S: node row, the vectorscope (when at least 70 px fit), intensity and skin
// protection.
void mix_column(float S, adjust::Grade& g, app::App& app, app::Ui& ui,
                shell::TextureStore* textures);

}  // namespace gradeui
