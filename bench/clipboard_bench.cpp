// The clipboard's two goals, each beside its measure in the same run:
// - a paste of a 24-megapixel PNG (decode, conversion and the new layer of a 6000 x 4000
//   document) beside ImageMagick's `convert x.png rgba:-` decoding the same file (skipped when
//   /usr/local/bin/convert is missing): at most 1.3 times its time;
// - the interface thread's share of a copy of 4,000,000 pixels done at once (the render to 8-bit
//   sRGB and the hand-over to the clipboard's writer, whose PNG is made on its own thread)
//   beside a plain single loop packing the same pixels: under 30 ms.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/clipboard.hpp"
#include "app/state.hpp"
#include "document/build.hpp"
#include "io/decode.hpp"
#include "raster/build.hpp"
#include "shell/sysclip.hpp"

namespace clipboard_bench {

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t PASTE_W = 6000, PASTE_H = 4000;
constexpr std::uint64_t COPY_SIDE = 2000;  // 4,000,000 pixels

// A photograph-like picture: smooth gradients with fine noise, so that PNG does real work.
raster::ByteImage picture(std::uint64_t w, std::uint64_t h) {
  raster::ByteImage img{w, h, std::vector<std::uint8_t>(w * h * 4)};
  std::uint32_t seed = 12345;
  for (std::uint64_t y = 0; y < h; ++y)
    for (std::uint64_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const std::uint8_t n = static_cast<std::uint8_t>(seed >> 29);
      std::uint8_t* p = &img.bytes[(y * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / w + n);
      p[1] = static_cast<std::uint8_t>(y * 255 / h + n);
      p[2] = static_cast<std::uint8_t>((x + y) * 127 / (w + h) + n);
      p[3] = 255;
    }
  return img;
}

const std::vector<std::uint8_t>& paste_png() {
  static const std::vector<std::uint8_t> png = [] {
    return sysclip::encode_png(picture(PASTE_W, PASTE_H)).value();
  }();
  return png;
}

fs::path paste_file() {
  static const fs::path path = [] {
    fs::path p = fs::temp_directory_path() / "verdalux-clipboard-bench.png";
    const auto& png = paste_png();
    std::FILE* f = std::fopen(p.c_str(), "wb");
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    return p;
  }();
  return path;
}

// A board whose image is decoded from PNG bytes on each paste, and whose put only keeps the
// pixels (the real writer encodes on its own thread).
class BenchBoard final : public sysclip::Board {
 public:
  std::expected<void, std::string> put_image(raster::ByteImage image,
                                             sysclip::PutDone done) override {
    kept = std::move(image);
    done({});
    return {};
  }
  std::vector<fs::path> files() override { return {}; }
  std::expected<sysclip::Image, sysclip::ImageFault> image() override {
    return sysclip::decode_png(paste_png(), io::decode_budget());
  }
  raster::ByteImage kept;
};

app::App app_with(std::uint64_t w, std::uint64_t h, raster::Rgba16Raster px) {
  app::App a;
  a.hooks.open_clipboard = []() -> std::expected<std::shared_ptr<sysclip::Board>, std::string> {
    return std::make_shared<BenchBoard>();
  };
  app::OpenDocument od;
  od.doc = document::make_document(a.next_document_id++, "bench",
                                   document::from_single_layer(std::move(px), "layer"));
  (void)w, (void)h;
  a.add_document(std::move(od));
  return a;
}

void BM_ClipboardPaste24MP(benchmark::State& s) {
  paste_png();
  for (auto _ : s) {
    s.PauseTiming();
    app::App a = app_with(PASTE_W, PASTE_H,
                          raster::new_rgba16(PASTE_W, PASTE_H, {30000, 30000, 30000, 65535}));
    app::Ui ui;
    s.ResumeTiming();
    a.paste(ui);
    benchmark::DoNotOptimize(a.active->doc.content.layers.size());
    s.PauseTiming();
    a = app::App{};
    s.ResumeTiming();
  }
}
BENCHMARK(BM_ClipboardPaste24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_ClipboardPaste24MP_ConvertPeer(benchmark::State& s) {
  if (!fs::exists("/usr/local/bin/convert")) {
    s.SkipWithError("ImageMagick's convert is not at /usr/local/bin/convert");
    return;
  }
  const std::string cmd =
      "/usr/local/bin/convert " + paste_file().string() + " rgba:- > /dev/null 2>&1";
  for (auto _ : s) benchmark::DoNotOptimize(std::system(cmd.c_str()));
}
BENCHMARK(BM_ClipboardPaste24MP_ConvertPeer)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);

raster::Rgba16Raster copy_layer() {
  const raster::ByteImage pic = picture(COPY_SIDE, COPY_SIDE);
  const raster::RgbaRaster f =
      raster::rgba_from_rgba8(COPY_SIDE, COPY_SIDE, {0, 0, 0, 0}, COPY_SIDE, pic.bytes);
  return raster::rgba16_from_rgba_in_rect(COPY_SIDE, COPY_SIDE, {0, 0, 0, 0},
                                          raster::Rect{0, 0, COPY_SIDE, COPY_SIDE}, f, 0, 0,
                                          {0, 0, 0, 0});
}

// The interface thread's work of Copy on a 2000 x 2000 layer (at most 4,000,000 pixels: inline).
void BM_ClipboardCopyInline4MP(benchmark::State& s) {
  app::App a = app_with(COPY_SIDE, COPY_SIDE, copy_layer());
  app::Ui ui;
  for (auto _ : s) {
    a.copy(ui, false, false);
    s.PauseTiming();
    a.logic(ui);  // the writer's answer
    s.ResumeTiming();
  }
  if (a.operation) s.SkipWithError("the copy went to the operation thread");
}
BENCHMARK(BM_ClipboardCopyInline4MP)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same pixels packed to 8 bits by one plain loop, for scale.
void BM_ClipboardCopyInline4MP_PlainLoop(benchmark::State& s) {
  const raster::Rgba16Raster px = copy_layer();
  std::vector<std::uint8_t> out(COPY_SIDE * COPY_SIDE * 4);
  for (auto _ : s) {
    std::uint8_t* o = out.data();
    for (std::uint64_t y = 0; y < COPY_SIDE; ++y)
      for (std::uint64_t x = 0; x < COPY_SIDE; ++x) {
        const raster::Rgba16 v = px.get(x, y);
        for (int c = 0; c < 4; ++c)
          *o++ = static_cast<std::uint8_t>((v[c] * 255u + 32767u) / 65535u);
      }
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ClipboardCopyInline4MP_PlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace clipboard_bench
