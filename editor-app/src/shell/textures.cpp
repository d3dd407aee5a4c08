/*
 * Keeps named RGBA textures, either in OpenGL (GlTextures) or in plain memory (MemoryTextures),
 * and records which areas were written. put_rows creates or replaces a whole image; put_part then
 * overwrites a rectangle inside it and fails for a name not yet put. Both take rows with padding,
 * which pack_rows can remove. Writes are reported to the TextureStore base, where note merges them
 * into one entry per texture. The GL methods need a current context, and the uploads restore the
 * 2D texture binding they found.
 */
#include "shell/textures.hpp"

#include <GL/gl.h>
#include <GL/glext.h>
#include <imgui.h>

#include <cstring>

namespace shell {

// `stride` must be at least `row`, and `to` must hold row * rows bytes. With row 12 and stride 16,
// the second row is read from 16 and written at 12. Padding after the last row is never read, so
// the source may end there.
void pack_rows(std::uint8_t* to, const std::uint8_t* from, std::uint64_t row, std::uint64_t stride,
               std::uint64_t rows) {
  if (rows == 0 || row == 0) return;
  if (stride == row) {
    std::memcpy(to, from, row * rows);
    return;
  }
  for (std::uint64_t y = 0; y < rows; ++y) std::memcpy(to + y * row, from + y * stride, row);
}

// Subtracting instead of adding avoids wrap-around in x + width, and testing x <= image_w first
// keeps the subtraction from going below zero. In an image 10 wide at x = 8, a width of 2 fits and
// 3 does not.
bool part_fits(std::uint64_t image_w, std::uint64_t image_h, std::uint64_t x, std::uint64_t y,
               std::uint64_t width, std::uint64_t height, std::uint64_t stride) {
  return width > 0 && height > 0 && x <= image_w && width <= image_w - x && y <= image_h &&
         height <= image_h - y && stride >= width * 4;
}

// Turns the rectangle into texture coordinates, widened by one texel on each side because linear
// filtering lets a changed texel show in its neighbours. With storage 100 wide, x = 10 and width =
// 20 give 9 / 100 to 31 / 100. The ends are clamped to the storage; storage without a size marks
// the whole texture.
void TextureStore::wrote_part(TextureId id, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                              std::uint64_t height, std::uint64_t storage_w,
                              std::uint64_t storage_h) {
  if (storage_w == 0 || storage_h == 0) return note(id, std::nullopt);
  const auto u = [&](std::uint64_t at, std::uint64_t side) {
    return static_cast<float>(static_cast<double>(at) / static_cast<double>(side));
  };
  note(id, std::array{u(x > 0 ? x - 1 : 0, storage_w), u(y > 0 ? y - 1 : 0, storage_h),
                      u(std::min(x + width + 1, storage_w), storage_w),
                      u(std::min(y + height + 1, storage_h), storage_h)});
}

// A missing `part` means the whole texture, and once an entry is whole it stays so. Two parts
// merge into the box around both: 0.1 to 0.2 and 0.5 to 0.6 become 0.1 to 0.6, which may cover
// texels nobody wrote but never misses one.
void TextureStore::note(TextureId id, std::optional<std::array<float, 4>> part) {
  if (!id) return;
  const auto it = std::find_if(written_.begin(), written_.end(),
                               [&](const redraw::Written& w) { return w.texture == id; });
  if (it == written_.end()) {
    written_.push_back({id, part});
  } else if (!part || !it->part) {
    it->part.reset();  // all of it
  } else {
    auto& p = *it->part;
    p = {std::min(p[0], (*part)[0]), std::min(p[1], (*part)[1]), std::max(p[2], (*part)[2]),
         std::max(p[3], (*part)[3])};
  }
}

GlTextures::~GlTextures() {
  for (auto& [name, named] : names_) glDeleteTextures(1, &named.tex);
}

// Uploads the image under `name`, reusing its GL texture so that the id stays the same until
// remove. Filter and wrap are set again on each call, so the latest options apply. A stride
// shorter than a row gives a null id and changes nothing.
TextureId GlTextures::put_rows(std::string_view name, std::uint64_t width, std::uint64_t height,
                               const std::uint8_t* rgba, std::uint64_t stride,
                               TextureOptions opts) {
  const std::uint64_t row = width * 4;
  if (stride < row) return TextureId{};
  // GL takes a row length in texels: a stride that is not a whole number of texels is packed
  // here first (no caller has one today; the read-back pads to 256 bytes).
  if (stride % 4 != 0 && height > 0) {
    // `packed_` is a member so that its memory is reused by later uploads, here and in put_part.
    packed_.resize(row * height);
    pack_rows(packed_.data(), rgba, row, stride, height);
    rgba = packed_.data();
    stride = row;
  }
  auto it = names_.find(name);
  if (it == names_.end()) {
    Named named;
    glGenTextures(1, &named.tex);
    it = names_.emplace(std::string(name), named).first;
  }
  Named& named = it->second;
  // The binding is put back at the end, so an upload in the middle of other GL work does not
  // change which texture that work uses.
  GLint prev = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
  glBindTexture(GL_TEXTURE_2D, named.tex);
  const GLint filter = opts.filter == Filter::Nearest ? GL_NEAREST : GL_LINEAR;
  const GLint wrap = opts.wrap == Wrap::Repeat ? GL_REPEAT : GL_CLAMP_TO_EDGE;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  // Zero tells GL that rows are as long as the image is wide. For a width of 100 with a stride of
  // 512 bytes the value is 128 texels.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, stride == row ? 0 : static_cast<GLint>(stride / 4));
  const auto w = static_cast<GLsizei>(width), h = static_cast<GLsizei>(height);
  // The same size keeps the storage: a full-view texture written every frame would otherwise be
  // allocated again each time, its fresh pages faulted in on this thread (about 20 ms for a
  // 1600 x 1000 view). With keep_larger a smaller image keeps it too, and growing storage takes
  // the larger of each side, so that sizes alternating in width and height settle at once.
  const bool fits = opts.keep_larger ? named.width >= width && named.height >= height
                                     : named.width == width && named.height == height;
  if (fits && width > 0 && height > 0) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  } else if (opts.keep_larger && width > 0 && height > 0) {
    // Storage of 800 x 600 asked to hold 600 x 800 grows to 800 x 800, after which both sizes fit.
    // The null pointer only allocates; texels outside the image have no defined content, which is
    // why extent exists.
    named.width = std::max(named.width, width);
    named.height = std::max(named.height, height);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(named.width),
                 static_cast<GLsizei>(named.height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
  } else {
    // Also the path for an image without area, whose size is recorded as it is, so the next real
    // image allocates anew.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    named.width = width;
    named.height = height;
  }
  named.image_w = width;
  named.image_h = height;
  // ImGui's renderer and the other uploads assume packed rows.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev));
  const auto id = reinterpret_cast<TextureId>(static_cast<std::uintptr_t>(named.tex));
  wrote(id);
  return id;
}

// The rectangle is checked against the image last put and not against its storage, which
// keep_larger may have left bigger; nothing can be written into the unused margin.
bool GlTextures::put_part(std::string_view name, std::uint64_t x, std::uint64_t y,
                          std::uint64_t width, std::uint64_t height, const std::uint8_t* rgba,
                          std::uint64_t stride) {
  const auto it = names_.find(name);
  if (it == names_.end()) return false;
  const Named& named = it->second;
  if (!part_fits(named.image_w, named.image_h, x, y, width, height, stride)) return false;
  const std::uint64_t row = width * 4;
  if (stride % 4 != 0) {
    packed_.resize(row * height);
    pack_rows(packed_.data(), rgba, row, stride, height);
    rgba = packed_.data();
    stride = row;
  }
  GLint prev = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &prev);
  glBindTexture(GL_TEXTURE_2D, named.tex);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, stride == row ? 0 : static_cast<GLint>(stride / 4));
  glTexSubImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(x), static_cast<GLint>(y),
                  static_cast<GLsizei>(width), static_cast<GLsizei>(height), GL_RGBA,
                  GL_UNSIGNED_BYTE, rgba);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(prev));
  // Divided by the storage size and not the image size, since texture coordinates span the full
  // storage.
  wrote_part(reinterpret_cast<TextureId>(static_cast<std::uintptr_t>(named.tex)), x, y, width,
             height, named.width, named.height);
  return true;
}

void GlTextures::remove(std::string_view name) {
  auto it = names_.find(name);
  if (it == names_.end()) return;
  // Recorded while the entry still exists, because the id is taken from it.
  wrote(reinterpret_cast<TextureId>(static_cast<std::uintptr_t>(it->second.tex)));
  glDeleteTextures(1, &it->second.tex);
  names_.erase(it);
}

// The share of the storage that the image fills, for use as the far texture coordinate: 600 texels
// in storage 800 wide give 0.75. An unknown name or empty storage gives 1, which also avoids
// dividing by zero.
std::array<float, 2> GlTextures::extent(std::string_view name) const {
  const auto it = names_.find(name);
  if (it == names_.end() || it->second.width == 0 || it->second.height == 0) return {1.0f, 1.0f};
  const Named& n = it->second;
  return {static_cast<float>(static_cast<double>(n.image_w) / static_cast<double>(n.width)),
          static_cast<float>(static_cast<double>(n.image_h) / static_cast<double>(n.height))};
}

// Stores a tightly packed copy whatever the stride, and remembers the stride and options it was
// given. The id is the entry's address; entries are held by pointer so that it stays put while the
// map changes.
TextureId MemoryTextures::put_rows(std::string_view name, std::uint64_t width, std::uint64_t height,
                                   const std::uint8_t* rgba, std::uint64_t stride,
                                   TextureOptions opts) {
  const std::uint64_t row = width * 4;
  if (stride < row) return TextureId{};
  auto it = entries_.find(name);
  if (it == entries_.end())
    it = entries_.emplace(std::string(name), std::make_unique<Entry>()).first;
  Entry& e = *it->second;
  e.width = width;
  e.height = height;
  e.rgba.resize(row * height);
  pack_rows(e.rgba.data(), rgba, row, stride, height);
  e.opts = opts;
  e.stride = stride;
  ++e.uploads;
  // Counts the parts written since the last whole image, while `uploads` runs on for the life of
  // the entry.
  e.parts = 0;
  wrote(&e);
  return &e;
}

bool MemoryTextures::put_part(std::string_view name, std::uint64_t x, std::uint64_t y,
                              std::uint64_t width, std::uint64_t height, const std::uint8_t* rgba,
                              std::uint64_t stride) {
  const auto it = entries_.find(name);
  if (it == entries_.end()) return false;
  Entry& e = *it->second;
  if (!part_fits(e.width, e.height, x, y, width, height, stride)) return false;
  // The copy is packed, so row r of the part starts at ((y + r) * width + x) * 4: in an image 10
  // wide, x = 2 and y = 1 begin at byte 48.
  for (std::uint64_t r = 0; r < height; ++r)
    std::memcpy(e.rgba.data() + ((y + r) * e.width + x) * 4, rgba + r * stride, width * 4);
  ++e.parts;
  wrote_part(&e, x, y, width, height, e.width, e.height);
  return true;
}

void MemoryTextures::remove(std::string_view name) {
  auto it = entries_.find(name);
  if (it == entries_.end()) return;
  wrote(it->second.get());
  entries_.erase(it);
}

// The pointer is valid until the name is removed; later puts change the entry in place.
const MemoryTextures::Entry* MemoryTextures::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : it->second.get();
}

// A draw-list callback for colours already multiplied by alpha: the result is source + destination
// * (1 - alpha), so 0.5 at alpha 0.5 over 0.4 gives 0.7. The blend state stays in force for later
// draw commands until something sets it again.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*) {
  glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

}  // namespace shell
