// The lens database: the record grammar on small inline texts, the embedded data, lens ids and
// the picker's index.
#include "lensprofile/mod.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <set>

#include <fmt/format.h>

namespace {

using namespace lensprofile;

// An independent reference for the hash that lens_id must produce. The XOR comes before the
// multiplication, as FNV-1a demands, and the cast keeps bytes above 0x7f from being sign-extended
// into the upper bits of h.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
  return h;
}

std::vector<unsigned char> gzip(std::string_view text) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // wrapper.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound gives the worst-case size, so one call with Z_FINISH can reach the end of the
  // stream without a loop.
  std::vector<unsigned char> out(deflateBound(&zs, text.size()) + 64);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  zs.avail_in = static_cast<uInt>(text.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Each model takes its parameters from the front of the line: surplus ones are ignored, missing
// ones drop the whole point. Dropped points leave no gap, so the 11, 13 and 14 mm points end up at
// indexes 0, 1 and 2.
TEST(LensDatabase, DistortionModelsNeedTheirParameters) {
  const auto db = parse(
      "L|M|Lens|X|1|1.5|rectilinear\n"
      "D|10|poly5|0.1\n"          // too few: dropped
      "D|11|poly5|0.1|0.2|0.3\n"  // the first two
      "D|12|ptlens|1|2\n"         // too few: dropped
      "D|13|ptlens|1|2|3|4\n"     // the first three
      "D|14|poly3|-0.02|9\n"      // the first
      "D|15|cubic|1|2|3\n"        // unknown name: dropped
      "D|16|Poly3|0.1\n");        // names compare exactly
  ASSERT_EQ(db.lenses.size(), 1u);
  const auto& d = db.lenses[0].dist;
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d[0].focal, 11.0f);
  EXPECT_EQ(std::get<Poly5>(d[0].model), (Poly5{0.1, 0.2}));
  EXPECT_EQ(std::get<PtLens>(d[1].model), (PtLens{1, 2, 3}));
  EXPECT_EQ(std::get<Poly3>(d[2].model), (Poly3{-0.02}));
}

// Unlike the distortion models, poly3 for TCA refuses surplus parameters as well as missing ones,
// while linear still takes the first two of three.
TEST(LensDatabase, TcaPoly3TakesExactlySixParameters) {
  const auto db = parse(
      "L|M|Lens|X|1|1.5|rectilinear\n"
      "T|20|poly3|1|1|0|0|0\n"      // five: dropped
      "T|21|poly3|1|1|0|0|0|0|0\n"  // seven: dropped
      "T|22|poly3|1.1|1.2|1.3|1.4|1.5|1.6\n"
      "T|23|linear|1.01|1.02|7\n");  // linear: the first two
  const auto& t = db.lenses.at(0).tca;
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(std::get<TcaPoly3>(t[0].model), (TcaPoly3{1.1, 1.2, 1.3, 1.4, 1.5, 1.6}));
  EXPECT_EQ(std::get<TcaLinear>(t[1].model), (TcaLinear{1.01, 1.02}));
}

// A point goes to the last L record read before it; a C record in between does not change that
// lens.
TEST(LensDatabase, PointsAttachToTheLastLens) {
  const auto db = parse(
      "D|50|poly3|0.5\n"  // before any lens: dropped
      "S|abc\n"
      "L|M|First|A;B;|1|1.5|rectilinear\n"
      "C|Maker|Body|Variant|A|1.5\n"  // a body between lens blocks does not end them
      "D|50|poly3|0.01\n"
      "D|24|poly3|0.02\n"
      "D|50|poly3|0.03\n"
      "V|35|3.5|1000|x|0.5|0.25\n"
      "V|35|2.8|1000|1|2\n"  // six fields: dropped
      "x|lower-case kinds are ignored\n"
      "LL|two-byte kinds too\n"
      "S|rev2\r\n");
  ASSERT_EQ(db.lenses.size(), 1u);
  ASSERT_EQ(db.cameras.size(), 1u);
  // A later S record replaces the earlier one, and the carriage return before the line feed is not
  // part of the value.
  EXPECT_EQ(db.source, "rev2");
  const auto& l = db.lenses[0];
  // The semicolon at the end of "A;B;" yields a third, empty mount name.
  EXPECT_EQ(l.mounts, (std::vector<std::string>{"A", "B", ""}));
  ASSERT_EQ(l.dist.size(), 3u);
  // Ascending focal length, points of equal focal length in file order.
  EXPECT_EQ(l.dist[0].focal, 24.0f);
  // Both points lie at 50 mm, so the sort must be stable: 0.01 was read before 0.03.
  EXPECT_EQ(std::get<Poly3>(l.dist[1].model).k1, 0.01);
  EXPECT_EQ(std::get<Poly3>(l.dist[2].model).k1, 0.03);
  ASSERT_EQ(l.vig.size(), 1u);
  EXPECT_EQ(l.vig[0].k1, 0.0);  // not a number: 0, and the line is still taken
  EXPECT_EQ(l.vig[0].k2, 0.5);
}

// Trimming of numbers covers Unicode spaces such as U+00A0 and U+2003, not just ASCII ones. Text
// fields keep their blanks, hence the maker " Canon".
TEST(LensDatabase, NumbersAreTrimmedAndTextIsNot) {
  const auto db = parse(
      "C| Canon|Canon EOS 5D Mark IV|EOS 5D Mark IV|Canon EF| 1.5 \n"
      "C|A|B||m|\u00a01.25\u2003\n"
      "C|A|B||m|+2e0\n"
      "C|A|B||m|inf\n"
      "C|A|B||m|1.5x\n"
      "C|A|B||m|1.5\n"
      "C|A|B|m|1.5\n");  // five fields: skipped
  // Of the seven records the last is skipped, because even an empty variant needs its separator to
  // make six fields.
  ASSERT_EQ(db.cameras.size(), 6u);
  EXPECT_EQ(db.cameras[0].maker, " Canon");
  EXPECT_EQ(db.cameras[0].crop, 1.5f);
  EXPECT_EQ(db.cameras[1].crop, 1.25f);
  EXPECT_EQ(db.cameras[2].crop, 2.0f);
  // Infinity and a number with trailing characters both read as 0, yet the camera itself is kept.
  EXPECT_EQ(db.cameras[3].crop, 0.0f);
  EXPECT_EQ(db.cameras[4].crop, 0.0f);
}

// The word may stand anywhere in the type, as in "circular fisheye", but its case must match. A
// projection name such as "equisolid" does not set the flag.
TEST(LensDatabase, FisheyeComesFromTheTypeText) {
  const struct {
    const char* type;
    bool fisheye;
  } cases[] = {{"fisheye", true},
               {"circular fisheye", true},
               {"Fisheye", false},
               {"equisolid", false},
               {"rectilinear", false}};
  for (const auto& c : cases) {
    const auto db = parse(fmt::format("L|M|L|X|1|1.5|{}\n", c.type));
    ASSERT_EQ(db.lenses.size(), 1u);
    EXPECT_EQ(db.lenses[0].fisheye, c.fisheye) << c.type;
  }
}

// The byte 0xff cannot occur in UTF-8, and one such byte empties the whole text rather than just
// its line. A stream cut in half may yield whatever was inflated so far, so the check accepts any
// prefix of the text, including an empty one.
TEST(LensDatabase, InflatesOneGzipMemberAndRefusesBrokenUtf8) {
  const std::string text = "S|abc\nC|A|B|C|D|1\n";
  EXPECT_EQ(inflate_text(gzip(text)), text);
  EXPECT_EQ(inflate_text(gzip("C|A\xff|B||m|1\n")), "");
  auto cut = gzip(text);
  cut.resize(cut.size() / 2);
  EXPECT_TRUE(text.starts_with(inflate_text(cut)));
  EXPECT_EQ(inflate_text({}), "");
}

TEST(LensDatabase, EmbeddedDataIsTheGeneratedDatabase) {
  const auto gz = embedded_data();
  // A gzip member has a 10-byte header and an 8-byte trailer, so a longer buffer makes the reads
  // below stay in range.
  ASSERT_GT(gz.size(), 18u);
  // gzip, with the FNAME flag and the name "lensfun.txt".
  EXPECT_EQ(gz[0], 0x1f);
  EXPECT_EQ(gz[1], 0x8b);
  // An assertion, because the zero-terminated name follows the fixed header at offset 10 only if
  // this flag is set.
  ASSERT_TRUE(gz[3] & 0x08);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(gz.data() + 10)), "lensfun.txt");

  const LensDatabase& db = database();
  // Equal addresses show that repeated calls return one shared database instead of parsing it
  // again.
  EXPECT_EQ(&db, &database());
  EXPECT_EQ(db.source.size(), 40u);
  EXPECT_GT(db.cameras.size(), 800u);
  EXPECT_GT(db.lenses.size(), 1100u);
  std::set<std::uint64_t> ids;
  for (const auto& l : db.lenses) {
    // A lens without a single calibration would have nothing to correct, so the data must not hold
    // one.
    EXPECT_TRUE(!l.dist.empty() || !l.tca.empty() || !l.vig.empty()) << l.model;
    ids.insert(lens_id(l));
  }
  EXPECT_EQ(ids.size(), db.lenses.size()) << "two lenses share an id";
}

TEST(LensDatabase, BodiesWithoutMakerWordCarryTheirModelAsVariant) {
  // The generator writes the model as the variant for such bodies, so "maker word + variant"
  // finds them.
  bool seen = false;
  for (const auto& c : database().cameras)
    if (c.maker == "Fujifilm" && c.model == "X-T4") {
      EXPECT_EQ(c.variant, "X-T4");
      seen = true;
    }
  // Without this check the test would pass silently if the loop never met the body.
  EXPECT_TRUE(seen);
}

// The id hashes the maker, model and crop joined by bars, with the crop written to three decimals:
// 1.5234 becomes "1.523". Crops that differ only beyond the third decimal therefore give the same
// id.
TEST(LensId, IsFnv1aOfMakerModelAndCrop) {
  LensEntry l;
  l.maker = "Canon";
  l.model = "Canon EF 50mm f/1.8 STM";
  l.crop = 1.0f;
  EXPECT_EQ(lens_id(l), fnv1a("Canon|Canon EF 50mm f/1.8 STM|1.000"));
  l.crop = 1.5234f;
  EXPECT_EQ(lens_id(l), fnv1a("Canon|Canon EF 50mm f/1.8 STM|1.523"));
  EXPECT_NE(lens_id(l), 0u);
}

TEST(LensIndex, LabelsAndOrder) {
  const auto db = parse(
      "L|Sigma|30mm F1.4 DC HSM|X|1.5|1.5|rectilinear\n"
      "L|Canon|Canon EF 50mm f/1.8 STM|X|1|1.5|rectilinear\n"
      "L|Sigma|sigma 30mm f1.4 dc hsm|X|1.6|1.5|rectilinear\n"
      "L|Sigma|Sigma 30mm F1.4 DC HSM|X|1.5|1.5|rectilinear\n"
      "L|Sigma|SIGMA 30MM F1.4 DC HSM|X|1.0|1.5|rectilinear\n");
  // The maker is put in front of a model that does not already start with it; the Canon model
  // does, so its label is the model unchanged.
  EXPECT_EQ(lens_label(db.lenses[0]), "Sigma 30mm F1.4 DC HSM");
  EXPECT_EQ(lens_label(db.lenses[1]), "Canon EF 50mm f/1.8 STM");
  const auto index = make_lens_index(db);
  std::vector<std::size_t> order;
  for (const auto& e : index) order.push_back(e.lens);
  // Canon first; the four Sigma labels equal in lower case go by crop, equal crops keep
  // database order.
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 4, 0, 3, 2}));
  EXPECT_TRUE(lens_before(db, index[0], index[1]));
  // Neither of two equal entries comes before the other, in either direction, as a strict ordering
  // for sorting requires.
  EXPECT_FALSE(lens_before(db, index[2], index[3]));
  EXPECT_FALSE(lens_before(db, index[3], index[2]));
}

TEST(LensIndex, CoversEveryLensOfTheDatabase) {
  const auto& index = lens_index();
  ASSERT_EQ(index.size(), database().lenses.size());
  // Each entry is compared backwards with its predecessor, so ties pass and only a real inversion
  // fails.
  for (std::size_t i = 1; i < index.size(); ++i)
    EXPECT_FALSE(lens_before(database(), index[i], index[i - 1])) << i;
}

TEST(Lower, IsUnicodeLowerCase) {
  EXPECT_EQ(lower("EF 24-70MM"), "ef 24-70mm");
  // U+0130 becomes two code points, i and U+0307, so the lower-case text can be longer than its
  // source: three bytes from two in UTF-8.
  EXPECT_EQ(lower("\u00c9OS \u0130"), "\u00e9os i\u0307");
}

}  // namespace
