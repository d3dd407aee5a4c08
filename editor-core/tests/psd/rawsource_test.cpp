// A raw layer's source file travels through a saved PSD: embedded bytes, or a path with the
// file's fingerprint that is followed again only to the very same file.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "catalog/statements.hpp"
#include "catalog_helpers.hpp"
#include "psd/private.hpp"
#include "psd/read.hpp"
#include "psd/save.hpp"
#include "raw/source.hpp"
#include "scratch.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Opening the stream truncates an existing file, so the tests also use this to change contents in
// place. The temporary stream closes at the end of the statement, so the data is out of its buffer
// before the next call reads the file.
void write_bytes(const fs::path& p, const Bytes& b) {
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Builds a 4 x 4 layer of one opaque colour with raw settings attached. The id goes into both
// names, so layer 3 is "raw 3" with source "IMG_3.CR2", and a mix-up between layers shows in the
// name check. The slot is shared, not copied.
document::Layer raw_layer(std::uint64_t id, std::shared_ptr<document::DecodeSlot> slot) {
  document::Layer l;
  l.id = id;
  l.name = "raw " + std::to_string(id);
  l.content = document::Pixels{raster::new_rgba16(4, 4, {100, 200, 300, 65535})};
  l.raw.emplace();
  l.raw->name = "IMG_" + std::to_string(id) + ".CR2";
  l.raw->develop.exposure = 0.5f;
  l.raw->decode = std::move(slot);
  return l;
}

TEST(PsdRawSource, SourceFileRoundTrips) {
  scratch::Dir dir{"psd_rawsource_test"};
  Bytes camera(13);  // an odd length: the block is zero-filled behind it
  // Gives the bytes 1, 8, 15 up to 85, all different and none of them zero, so leftover zero fill
  // or a lost last byte would show in the comparison.
  for (std::size_t i = 0; i < camera.size(); ++i) camera[i] = static_cast<std::uint8_t>(i * 7 + 1);
  const fs::path kept = dir.path / "kept.CR2", changed = dir.path / "changed.CR2",
                 fifo = dir.path / "fifo.CR2", gone = dir.path / "gone.CR2";
  write_bytes(kept, camera);
  write_bytes(changed, camera);
  // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
  // The reader must therefore turn the path down without waiting on it, or the test would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string print = raw::fingerprint(camera);

  struct Case {
    const char* what;
    bool embedded;
    std::optional<fs::path> path;
    bool available;  // after reopening
  };
  // Every slot gets the same fingerprint, so what differs between the cases is where the bytes can
  // be found. The last case has neither bytes nor a path and can't be read again.
  const Case cases[] = {
      {"embedded bytes", true, std::nullopt, true},
      {"unchanged file", false, kept, true},
      {"changed file", false, changed, false},
      {"a FIFO", false, fifo, false},
      {"deleted file", false, gone, false},
      {"fingerprint only", false, std::nullopt, false},
  };
  document::DocumentContent d;
  d.width = d.height = 4;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto slot = std::make_shared<document::DecodeSlot>();
    if (cases[i].embedded) slot->bytes = std::make_shared<const Bytes>(camera);
    slot->path = cases[i].path;
    slot->fingerprint = print;
    d.layers.push_back(raw_layer(i + 1, std::move(slot)));
  }
  // Ids run from 1 to 6 here, so the next free one is 7.
  d.next_layer_id = d.layers.size() + 1;
  const fs::path target = dir.path / "doc.psd";
  ASSERT_TRUE(psd::save_document(d, target, false));
  // Changed after the save, at the same length: the fingerprint tells it apart.
  write_bytes(changed, Bytes(camera.size(), 9));
  fs::remove(gone);

  const auto got = psd::read_document(target, "doc.psd");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->doc.layers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    // Layers come back in the order they were saved, which lets the index pair each one with its
    // case.
    const document::Layer& l = got->doc.layers[i];
    ASSERT_TRUE(l.raw);
    ASSERT_TRUE(l.raw->decode);
    const document::DecodeSlot& s = *l.raw->decode;
    EXPECT_EQ(l.raw->name, d.layers[i].raw->name);
    // Holds for the embedded case too, although TextLines below shows file_len and no file.print
    // after the engine line for such a source: the print has to come from the bytes once they are
    // cut to length.
    EXPECT_EQ(s.fingerprint, print);
    // The path survives even when the file there is no longer usable, so the document still says
    // where its source was.
    EXPECT_EQ(s.path, c.path);
    EXPECT_EQ(s.source_readable, c.available);
    EXPECT_EQ(l.raw->missing, !c.available);
    // A file found through its path isn't loaded on opening; the slot holds bytes just for the
    // embedded case.
    EXPECT_EQ(s.bytes != nullptr, c.embedded);
    if (s.bytes) {
      EXPECT_EQ(*s.bytes, camera);  // cut to its true length
    }
    // A source that can be read again and was not developed since keeps its pixels trusted.
    EXPECT_EQ(l.raw->key, document::NO_DEVELOP_KEY);
    if (c.available) {
      // Fetches the contents from whichever place the slot names, so the same check serves
      // embedded bytes and a file on disk.
      const auto bytes = raw::source_bytes(s.bytes, s.path, s.fingerprint);
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(**bytes, camera);
    }
  }
}

// A raw layer whose file has gone or changed since the save, or whose file travels in the
// document, takes the catalogue's copy of those contents on reopening; one still in its place
// keeps it, and one the catalogue does not know stays as it was.
TEST(PsdRawSource, MovedSourceIsFoundThroughTheCatalogue) {
  // Has to exist before read_document runs: that call takes no catalogue argument and finds the
  // installed one by itself.
  cattest::Installed catalogue;
  scratch::Dir dir{"psd_rawsource_test"};
  // Both contents are 21 bytes long, so length alone can't tell the known file from the unknown
  // one.
  Bytes camera(21), stranger(21, 3);
  for (std::size_t i = 0; i < camera.size(); ++i) camera[i] = static_cast<std::uint8_t>(i * 5 + 2);
  const fs::path before = dir.path / "before.CR2", changed = dir.path / "changed.CR2",
                 now = dir.path / "moved/now.CR2", lost = dir.path / "lost.CR2";
  write_bytes(before, camera);
  write_bytes(changed, camera);
  write_bytes(lost, stranger);
  // An output stream doesn't create missing directories, so the folder has to be there before the
  // write below.
  fs::create_directories(now.parent_path());
  write_bytes(now, camera);
  const std::string print = raw::fingerprint(camera), other = raw::fingerprint(stranger);
  // Registers the moved copy alone. The stranger's fingerprint stays unknown to the catalogue,
  // which the last case depends on.
  ASSERT_TRUE(catalog::register_photo(catalog::lock(), catalogue.db(), now, print, 100));

  struct Case {
    const char* what;
    bool embedded;
    std::optional<fs::path> path;
    std::string print;
    std::optional<fs::path> after;  // the path it refers to once reopened
    bool available;
  };
  const Case cases[] = {
      {"deleted since", false, before, print, now, true},
      {"changed since", false, changed, print, now, true},
      {"embedded bytes", true, std::nullopt, print, now, true},
      {"in its place", false, now, print, now, true},
      {"contents the catalogue does not know", false, lost, other, lost, false},
  };
  document::DocumentContent d;
  d.width = d.height = 4;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto slot = std::make_shared<document::DecodeSlot>();
    if (cases[i].embedded) slot->bytes = std::make_shared<const Bytes>(camera);
    slot->path = cases[i].path;
    slot->fingerprint = cases[i].print;
    d.layers.push_back(raw_layer(i + 1, std::move(slot)));
  }
  d.next_layer_id = d.layers.size() + 1;
  const fs::path target = dir.path / "doc.psd";
  ASSERT_TRUE(psd::save_document(d, target, false));
  // These three changes must fall between the save and the reopening: the saved paths were good
  // when written, and the reader is the one that finds them gone or altered.
  fs::remove(before);
  write_bytes(changed, Bytes(camera.size(), 9));
  fs::remove(lost);

  const auto got = psd::read_document(target, "doc.psd");
  ASSERT_TRUE(got) << got.error().message;
  ASSERT_EQ(got->doc.layers.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const document::Layer& l = got->doc.layers[i];
    ASSERT_TRUE(l.raw && l.raw->decode);
    const document::DecodeSlot& s = *l.raw->decode;
    EXPECT_EQ(s.path, c.after);
    EXPECT_EQ(s.fingerprint, c.print);
    // Null for the embedded case as well: once the catalogue supplies a file with the same
    // fingerprint, the slot refers to that path and drops its own copy of the bytes.
    EXPECT_EQ(s.bytes, nullptr);
    EXPECT_EQ(s.source_readable, c.available);
    // Finding the file through the catalogue clears the missing mark; the unknown contents keep
    // their old path and stay missing.
    EXPECT_EQ(l.raw->missing, !c.available);
    if (c.available) {
      const auto bytes = raw::source_bytes(s.bytes, s.path, s.fingerprint);
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(**bytes, camera);
    }
  }
}

TEST(PsdRawSource, TextLines) {
  auto slot = std::make_shared<document::DecodeSlot>();
  slot->path = "/photos/a\nb.CR2";
  slot->fingerprint = "13 00000000000000ff";
  document::RawSource raw;
  raw.decode = slot;
  struct Case {
    bool bytes, path;
    std::string tail;
  };
  // Shows which source wins. Embedded bytes are written as a length alone, even with a path set; a
  // path goes out with its fingerprint, its newline turned into a space; with neither, the
  // fingerprint follows the engine line directly.
  const Case cases[] = {
      {false, true, "file.path=/photos/a b.CR2\nfile.print=13 00000000000000ff\n"},
      {false, false, "engine=24\nfile.print=13 00000000000000ff\n"},
      {true, true, "engine=24\nfile_len=3\n"},
  };
  for (const Case& c : cases) {
    // The raw source shares this slot, so changing it here changes what raw_block sees. Both
    // fields are set again for each case because the one before may have cleared them.
    slot->bytes = c.bytes ? std::make_shared<const Bytes>(Bytes{1, 2, 3}) : nullptr;
    slot->path = c.path ? std::optional<fs::path>("/photos/a\nb.CR2") : std::nullopt;
    const std::string text = psd::raw_block(raw, document::MODE_RGB, 0, 4, 4);
    EXPECT_TRUE(text.ends_with(c.tail)) << text;
    EXPECT_EQ(psd::raw_file_bytes(raw) != nullptr, c.bytes);
  }
  // The file length cuts the zero fill; a larger or unreadable one leaves the data whole.
  const Bytes block{5, 6, 7, 0};
  // The block holds 4 bytes: a length of 3 drops the final zero, and +2 is read as 2. A length of
  // 9 exceeds the data and x is no number, so both keep all 4.
  for (const auto& [line, size] : std::vector<std::pair<std::string, std::size_t>>{
           {"file_len=3\n", 3}, {"file_len=+2\n", 2}, {"file_len=9\n", 4}, {"file_len=x\n", 4}}) {
    const auto back = psd::read_raw_source(line, std::span<const std::uint8_t>(block));
    ASSERT_TRUE(back && back->decode && back->decode->bytes) << line;
    EXPECT_EQ(back->decode->bytes->size(), size) << line;
    EXPECT_FALSE(back->missing);
  }
}

}  // namespace
