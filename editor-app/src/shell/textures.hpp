// The interface renderer's named textures: the store the OpenGL and Vulkan renderers implement
// and the panels draw through (as ui::TextureStore), and the draw callback that switches a
// renderer to premultiplied blending. They live with the window rather than the toolkit because
// the window makes the renderer and hands its store to every frame.
// UI thread only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/redraw.hpp"

struct ImDrawCmd;
struct ImDrawList;

namespace shell {

using TextureId = void*;  // ImTextureID of the OpenGL3 renderer
enum class Filter : std::uint8_t { Nearest, Linear };
enum class Wrap : std::uint8_t { Clamp, Repeat };
struct TextureOptions {
  Filter filter = Filter::Nearest;
  Wrap wrap = Wrap::Clamp;
  // The store may keep storage larger than the image, the image at its top left, so that an
  // image of a new size need not make storage anew (the canvas's read-back changes size on
  // every zoom step); TextureStore::extent then says what part the image covers. Only for
  // nearest, clamped sampling: a linear one would read the texels beyond the image.
  bool keep_larger = false;
};

// Whether a block of width x height texels at (x, y), from rows `stride` bytes apart, can be
// written into an image of image_w x image_h: it lies inside, is not empty, and its rows are
// whole.
bool part_fits(std::uint64_t image_w, std::uint64_t image_h, std::uint64_t x, std::uint64_t y,
               std::uint64_t width, std::uint64_t height, std::uint64_t stride);

// Named textures of the interface renderer: made once under a name, later replaced in place.
// Copies `rows` rows of `row` bytes that lie `stride` bytes apart in `from` to packed rows at `to`.
void pack_rows(std::uint8_t* to, const std::uint8_t* from, std::uint64_t row, std::uint64_t stride,
               std::uint64_t rows);

class TextureStore {
 public:
  virtual ~TextureStore() = default;
  // Creates the texture `name`, or replaces its image when it exists; RGBA 8-bit straight rows,
  // packed.
  TextureId put(std::string_view name, std::uint64_t width, std::uint64_t height,
                const std::uint8_t* rgba, TextureOptions opts) {
    return put_rows(name, width, height, rgba, width * 4, opts);
  }
  // The same from rows `stride` bytes apart, as a GPU read-back pads them, so that a mapped
  // buffer is taken as it lies. A stride under width * 4 is refused (no texture, a null id).
  virtual TextureId put_rows(std::string_view name, std::uint64_t width, std::uint64_t height,
                             const std::uint8_t* rgba, std::uint64_t stride,
                             TextureOptions opts) = 0;
  // Replaces only the block of `width` x `height` texels at (x, y) of the existing texture
  // `name` with rows `stride` bytes apart; the rest keeps its texels. False, with nothing
  // written, when there is no such texture or the block does not lie inside its last image:
  // the caller then puts the whole image.
  virtual bool put_part(std::string_view name, std::uint64_t x, std::uint64_t y,
                        std::uint64_t width, std::uint64_t height, const std::uint8_t* rgba,
                        std::uint64_t stride) = 0;
  virtual void remove(std::string_view name) = 0;
  // The texture coordinates of the far corner of `name`'s last image: (1, 1) unless its storage
  // was kept larger (TextureOptions::keep_larger).
  virtual std::array<float, 2> extent(std::string_view name) const {
    (void)name;
    return {1.0f, 1.0f};
  }
  // The textures whose pixels changed (written or removed) since the last call, with the part
  // written where only a block was: the window draws again only the places that show them.
  std::vector<redraw::Written> take_written() { return std::exchange(written_, {}); }

 protected:
  // All of the texture changed.
  void wrote(TextureId id) { note(id, std::nullopt); }
  // The block of width x height texels at (x, y) of storage of storage_w x storage_h changed,
  // and with it what sampling reaches from there: a texel more on each side.
  void wrote_part(TextureId id, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                  std::uint64_t height, std::uint64_t storage_w, std::uint64_t storage_h);

 private:
  void note(TextureId id, std::optional<std::array<float, 4>> part);
  std::vector<redraw::Written> written_;
};

// OpenGL textures; needs a current GL context. A texture that keeps its size is written in
// place: its storage is made again only when the size changes, or with keep_larger only when it
// grows beyond the storage.
class GlTextures final : public TextureStore {
 public:
  ~GlTextures() override;
  TextureId put_rows(std::string_view name, std::uint64_t width, std::uint64_t height,
                     const std::uint8_t* rgba, std::uint64_t stride, TextureOptions opts) override;
  bool put_part(std::string_view name, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                std::uint64_t height, const std::uint8_t* rgba, std::uint64_t stride) override;
  void remove(std::string_view name) override;
  std::array<float, 2> extent(std::string_view name) const override;

 private:
  struct Named {
    unsigned tex = 0;
    std::uint64_t width = 0, height = 0;     // of its storage
    std::uint64_t image_w = 0, image_h = 0;  // of the last image, at the storage's top left
  };
  std::map<std::string, Named, std::less<>> names_;
  std::vector<std::uint8_t> packed_;  // rows whose stride GL cannot be told, packed
};

// Textures kept in memory only, for tests and windowless runs.
class MemoryTextures final : public TextureStore {
 public:
  struct Entry {
    std::uint64_t width = 0, height = 0;
    std::vector<std::uint8_t> rgba;  // packed rows, whatever stride they came with
    TextureOptions opts;
    std::uint64_t uploads = 0;
    std::uint64_t stride = 0;  // of the last upload's rows
    std::uint64_t parts = 0;   // blocks put since the last whole image
  };
  TextureId put_rows(std::string_view name, std::uint64_t width, std::uint64_t height,
                     const std::uint8_t* rgba, std::uint64_t stride, TextureOptions opts) override;
  bool put_part(std::string_view name, std::uint64_t x, std::uint64_t y, std::uint64_t width,
                std::uint64_t height, const std::uint8_t* rgba, std::uint64_t stride) override;
  void remove(std::string_view name) override;
  const Entry* find(std::string_view name) const;

 private:
  std::map<std::string, std::unique_ptr<Entry>, std::less<>> entries_;
};

// The draw callback that switches the renderer to premultiplied blending for what follows. The
// OpenGL renderer runs the callback; the Vulkan renderer recognises it and switches its pipeline.
void premultiplied_blend(const ImDrawList*, const ImDrawCmd*);

}  // namespace shell
