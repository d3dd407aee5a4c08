// Kernel parameter blocks: the C++ structs against the layouts the kernels' parameter slots are
// known by, and against the GLSL blocks as compiled (read back from each kernel's SPIR-V).
#include "gpu/params.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "color.hpp"
#include "gpu/hal.hpp"
#include "gpu/kernels.hpp"
#include "gpu/params_composite.hpp"
#include "gpu/params_screen.hpp"
#include "gpu/params_transfer.hpp"

namespace {

using namespace gpu;

// [SECTION] the slots

struct Slot {
  const char* what;
  std::size_t offset;  // bytes, offsetof
  std::size_t word;    // the slot it must sit at
};

// Stringises the struct and member names, so a failed check prints a label such as
// "SpacePrm.mode".
#define SLOT(S, m, w)            \
  Slot {                         \
#S "." #m, offsetof(S, m), w \
  }

TEST(ParamsLayout, FieldsSitAtTheirSlots) {
  // Nested blocks tie the rows together. SpacePrm spans 20 words, so inside SpacesPrm the first
  // one starts at 1, the second at 21 and the block ends at 41. AdjustPrm holds that block from
  // slot 15, which gives its 56 words. Growing an inner block therefore moves rows of every block
  // that embeds it.
  const Slot slots[] = {
      SLOT(SpacePrm, mode, 0),
      SLOT(SpacePrm, power, 1),
      SLOT(SpacePrm, to_xyz, 2),
      SLOT(SpacePrm, from_xyz, 11),
      SLOT(GamutFitPrm, luma, color::GAMUT_BLOCK_LUMA),
      SLOT(GamutFitPrm, reach, color::GAMUT_BLOCK_LIMIT),
      SLOT(GamutFitPrm, scale, color::GAMUT_BLOCK_SCALE),
      SLOT(GamutFitPrm, to_lms, color::GAMUT_BLOCK_TO_LMS),
      SLOT(GamutFitPrm, from_lms, color::GAMUT_BLOCK_FROM_LMS),
      SLOT(WinPrm, origin_x, 0),
      SLOT(WinPrm, width, 2),
      SLOT(WinPrm, backdrop, 4),
      SLOT(WinPrm, kept_x, 5),
      SLOT(WinPrm, kept_y, 6),
      SLOT(OverPrm, blend, 0),
      SLOT(OverPrm, opacity, 1),
      SLOT(OverPrm, flags, 2),
      SLOT(ClipPrm, flags, 0),
      SLOT(KlanePrm, has_k_plane, 0),
      SLOT(SpacesPrm, is_srgb, 0),
      SLOT(SpacesPrm, document, 1),
      SLOT(SpacesPrm, srgb, 21),
      SLOT(AdjustPrm, blend, 0),
      SLOT(AdjustPrm, opacity, 1),
      SLOT(AdjustPrm, flags, 2),
      SLOT(AdjustPrm, on, 3),
      SLOT(AdjustPrm, contrast, 4),
      SLOT(AdjustPrm, saturation, 10),
      SLOT(AdjustPrm, grade_size, 11),
      SLOT(AdjustPrm, grade_mix, 12),
      SLOT(AdjustPrm, tone_n, 13),
      SLOT(AdjustPrm, curve_n, 14),
      SLOT(AdjustPrm, spaces, 15),
      SLOT(MattePrm, on, 0),
      SLOT(MattePrm, inverted, 8),
      SLOT(MattePrm, power, 9),
      SLOT(MattePrm, to_srgb, 10),
      SLOT(MattePrm, is_srgb, 19),
      SLOT(PresentPrm, convert, 0),
      SLOT(PresentPrm, gamut_warning, 1),
      SLOT(PresentPrm, clip_map, 2),
      SLOT(PresentPrm, to_srgb, 3),
      SLOT(PresentPrm, fit, 12),
      SLOT(PresentPrm, origin_x, 35),
      SLOT(PresentPrm, span, 37),
      SLOT(PresentPrm, width, 38),
      SLOT(PresentPrm, sampling, 40),
      SLOT(PresentPrm, what, 41),
      SLOT(PresentPrm, part_x, 42),
      SLOT(PresentPrm, part_width, 44),
      SLOT(ReducePrm, span_x, 0),
      SLOT(ReducePrm, span_y, 1),
  };
  // Slots count four-byte words while offsetof counts bytes: SpacesPrm.srgb at slot 21 must sit at
  // byte 84. EXPECT rather than ASSERT lets one run list every field that moved.
  for (const auto& s : slots) EXPECT_EQ(s.offset, s.word * 4) << s.what;
  // Offsets alone would not notice a field added after the last listed one, or padding at the
  // tail; the total size does.
  const std::pair<std::size_t, std::size_t> sizes[] = {
      {sizeof(SpacePrm), mode::GPU_BLOCK_LEN},
      {sizeof(GamutFitPrm), color::GAMUT_BLOCK_LEN},
      {sizeof(WinPrm), 7},
      {sizeof(SpacesPrm), 41},
      {sizeof(AdjustPrm), 56},
      {sizeof(MattePrm), 20},
      {sizeof(PresentPrm), 46},
      {sizeof(ReducePrm), 2}};
  for (const auto& [bytes, words] : sizes) EXPECT_EQ(bytes, words * 4) << words;
}

#undef SLOT

TEST(ParamsLayout, GlslStructIsGeneratedFromTheListing) {
  // The whole text is compared, so indentation and the final newline count too. A nested block
  // appears as a member of its own struct type, not flattened into its fields.
  EXPECT_EQ(params::glsl_struct(params::layout_of<OverPrm>()),
            "struct OverPrm {\n  int blend;\n  float opacity;\n  uint flags;\n};\n");
  EXPECT_EQ(params::glsl_struct(params::layout_of<SpacesPrm>()),
            "struct SpacesPrm {\n  uint is_srgb;\n  SpacePrm document;\n  SpacePrm srgb;\n};\n");
  const std::string& all = params::glsl_block();
  // GLSL needs a struct declared before another struct uses it as a member type.
  EXPECT_LT(all.find("struct SpacePrm {"), all.find("struct SpacesPrm {"));  // nested first
  EXPECT_NE(all.find("  float to_xyz[9];\n"), std::string::npos);
  EXPECT_NE(all.find("const int BACKDROP_KEPT = 2;\n"), std::string::npos);
  EXPECT_NE(all.find("const uint ON_MATTE = 1024u;\n"), std::string::npos);
}

// [SECTION] the blocks as compiled

// The parts of a SPIR-V module that describe types and their explicit layout.
struct Spirv {
  // Operands mean different things by opcode: width and signedness for an int, element type and
  // length id for an array, member type ids in order for a struct.
  struct Type {
    std::uint32_t op = 0;
    std::vector<std::uint32_t> operands;  // after the result id
  };
  // Keyed by result id. Blocks are matched by these debug names, so a module compiled without them
  // would match no block.
  std::map<std::uint32_t, std::string> names;
  // Keyed by struct id and member index, as are the offsets below.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::string> member_names;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> offsets;
  // Bytes from one element to the next, keyed by the id of the array type.
  std::map<std::uint32_t, std::uint32_t> strides;
  std::map<std::uint32_t, Type> types;
  // Needed for array lengths, which SPIR-V gives as the id of a constant and not as a number.
  std::map<std::uint32_t, std::uint32_t> constants;

  // SPIR-V packs strings four bytes to a word, lowest byte first, ending in a zero byte: "prm" is
  // the single word 0x006d7270. The limit n keeps an unterminated string from reading into the
  // next instruction.
  static std::string text(const std::uint32_t* w, std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
      for (int b = 0; b < 4; ++b) {
        const char ch = char((w[i] >> (8 * b)) & 0xff);
        if (ch == 0) return s;
        s += ch;
      }
    return s;
  }

  // One pass fills the maps by id and resolves nothing, so names and decorations may come before
  // the types they refer to, as they do in SPIR-V.
  explicit Spirv(const std::vector<std::uint32_t>& words) {
    enum : std::uint32_t {
      OP_NAME = 5,
      OP_MEMBER_NAME = 6,
      OP_TYPE_INT = 21,
      OP_TYPE_FLOAT = 22,
      OP_TYPE_ARRAY = 28,
      OP_TYPE_RUNTIME_ARRAY = 29,
      OP_TYPE_STRUCT = 30,
      OP_CONSTANT = 43,
      OP_DECORATE = 71,
      OP_MEMBER_DECORATE = 72,
      DEC_ARRAY_STRIDE = 6,
      DEC_OFFSET = 35
    };
    // The module header takes the first five words; instructions follow it.
    for (std::size_t i = 5; i < words.size();) {
      // The high half is the instruction's length in words, counting this one, and the low half
      // its opcode. 0x00040015 is thus a four-word OP_TYPE_INT.
      const std::uint32_t n = words[i] >> 16, op = words[i] & 0xffff;
      const std::uint32_t* w = words.data() + i + 1;  // an instruction may have no operands
      // A zero length would never advance the loop, and one that overruns the module would read
      // past its end. Either stops the walk and keeps what was gathered so far.
      if (n == 0 || i + n > words.size()) break;
      switch (op) {
        case OP_NAME:
          // Two words are not text: the opcode word and the target id. A member name has one more,
          // the member index.
          names[w[0]] = text(w + 1, n - 2);
          break;
        case OP_MEMBER_NAME:
          member_names[{w[0], w[1]}] = text(w + 2, n - 3);
          break;
        case OP_DECORATE:
          // Many decorations carry no value, so w[2] is read only once the kind is known to have
          // one.
          if (w[1] == DEC_ARRAY_STRIDE) strides[w[0]] = w[2];
          break;
        case OP_MEMBER_DECORATE:
          if (w[2] == DEC_OFFSET) offsets[{w[0], w[1]}] = w[3];
          break;
        case OP_TYPE_INT:
        case OP_TYPE_FLOAT:
        case OP_TYPE_ARRAY:
        case OP_TYPE_RUNTIME_ARRAY:
        case OP_TYPE_STRUCT:
          // w already points past the opcode word, so w + n - 1 is the end of the instruction and
          // the result id at w[0] is left out.
          types[w[0]] = {op, std::vector<std::uint32_t>(w + 1, w + n - 1)};
          break;
        case OP_CONSTANT:
          // Here the result type comes first and the result id second. Only the first value word
          // is kept, which is enough for a 32-bit length.
          constants[w[1]] = w[2];
          break;
        default:
          break;
      }
      i += n;
    }
  }

  // The opcode names are local to the constructor, so these helpers use the numbers: 30 is a
  // struct, 29 a runtime array, 28 a sized array, 22 a float and 21 an int.
  bool is_struct(std::uint32_t id) const { return types.contains(id) && types.at(id).op == 30; }
  // An offset on member 0 marks the type as used in a buffer. The same GLSL struct can also appear
  // under the same name as a plain type without offsets, which has no layout to compare.
  bool laid_out(std::uint32_t id) const { return offsets.contains({id, 0}); }

  // The GLSL name of a scalar or struct type, "?" for anything else.
  std::string type_name(std::uint32_t id) const {
    if (!types.contains(id)) return "?";
    const Type& t = types.at(id);
    if (t.op == 22 && t.operands[0] == 32) return "float";
    if (t.op == 21 && t.operands[0] == 32) return t.operands[1] ? "int" : "uint";
    if (t.op == 30 && names.contains(id)) return names.at(id);
    return "?";
  }
};

// Compares one laid-out struct type with the block of its name; returns what differs.
std::vector<std::string> differences(const Spirv& m, std::uint32_t id, const params::BlockInfo& b) {
  std::vector<std::string> out;
  const auto& members = m.types.at(id).operands;
  if (members.size() != b.fields.size())
    out.push_back(fmt::format("{} members, {} fields", members.size(), b.fields.size()));
  // Stops at the shorter list, so a count mismatch still gets its common members compared.
  for (std::size_t i = 0; i < members.size() && i < b.fields.size(); ++i) {
    const auto& f = b.fields[i];
    const auto key = std::make_pair(id, std::uint32_t(i));
    const std::string name = m.member_names.contains(key) ? m.member_names.at(key) : "";
    // A missing offset becomes a value no real field has, so it is reported rather than taken for
    // offset 0.
    const std::uint32_t offset = m.offsets.contains(key) ? m.offsets.at(key) : ~0u;
    std::uint32_t type = members[i];
    std::size_t count = 0;
    // A count of 0 stands for a plain member. For an array, stride times length must equal the
    // field's bytes: float[9] at stride 4 gives 36, while a stride of 16 would give 144 and be
    // reported.
    if (m.types.contains(type) && m.types.at(type).op == 28) {
      const auto& arr = m.types.at(type);
      count = m.constants.contains(arr.operands[1]) ? m.constants.at(arr.operands[1]) : 0;
      const std::uint32_t stride = m.strides.contains(type) ? m.strides.at(type) : 0;
      if (count == 0 || stride * count != f.size)
        out.push_back(fmt::format("{}: stride {}", f.name, stride));
      // From here the element type is compared, since the listing keeps type and count apart.
      type = arr.operands[0];
    }
    if (name != f.name || offset != f.offset || count != f.count || m.type_name(type) != f.type)
      out.push_back(fmt::format("member {} is {} {}[{}] at {}; the struct has {} {}[{}] at {}", i,
                                m.type_name(type), name, count, offset, f.type, f.name, f.count,
                                f.offset));
  }
  return out;
}

TEST(ParamsLayout, CompiledBlocksMatchTheStructs) {
  std::map<std::string_view, const params::BlockInfo*> by_name;
  // Keeps pointers and name views into the block list, which therefore has to outlive this test's
  // loops.
  for (const auto& b : params::blocks()) by_name[b.name] = &b;
  std::set<std::string_view> seen;
  for (auto kernel : kernels::KERNELS) {
    const auto words = hal::compile_glsl(kernel, kernels::assemble(kernel));
    ASSERT_TRUE(words) << kernel << ": " << words.error();
    const Spirv m(*words);
    for (const auto& [id, type] : m.types) {
      if (type.op != 30 || !m.laid_out(id) || !m.names.contains(id)) continue;
      const std::string& name = m.names.at(id);
      // The kernel's parameters are a block whatever its buffer is called.
      for (std::uint32_t i = 0; i < type.operands.size(); ++i)
        if (m.member_names.contains({id, i}) && m.member_names.at({id, i}) == "prm") {
          EXPECT_TRUE(m.is_struct(type.operands[i]))
              << kernel << ": " << name << ".prm is a " << m.type_name(type.operands[i]);
        }
      if (name == "Prm" || name == "Win") {
        // A parameter buffer holds blocks, never a positional array of numbers; a run of blocks
        // may end it, laid at its block's size.
        const auto& members = type.operands;
        for (std::size_t i = 0; i < members.size(); ++i) {
          std::uint32_t member = members[i];
          const auto run = m.types.find(member);
          // GLSL allows an unsized array only as the last member of a buffer. Its stride must
          // equal the block's size, or every element after the first would be read from the wrong
          // place.
          if (run != m.types.end() && run->second.op == 29 && i + 1 == members.size()) {
            member = run->second.operands[0];
            const auto block = by_name.find(m.type_name(member));
            EXPECT_TRUE(block != by_name.end() && m.strides.contains(run->first) &&
                        m.strides.at(run->first) == block->second->size)
                << kernel << ": " << name << " runs " << m.type_name(member);
          }
          EXPECT_TRUE(m.is_struct(member))
              << kernel << ": " << name << " holds a " << m.type_name(member);
        }
        // The wrapper is done; the blocks inside it are types of their own in the map and get
        // their turn in this loop.
        continue;
      }
      auto it = by_name.find(name);
      if (it == by_name.end()) continue;  // another buffer's own layout
      // Stores the key from by_name, not the local name, whose string dies with this kernel's
      // module.
      seen.insert(it->first);
      for (const auto& d : differences(m, id, *it->second))
        ADD_FAILURE() << kernel << ": " << name << ": " << d;
    }
  }
  // Every block is read by some kernel as it is declared.
  for (const auto& b : params::blocks())
    EXPECT_TRUE(seen.contains(b.name)) << b.name << " is used by no kernel";
}

// A struct that drifted from its GLSL twin is found: a hand-written block in another order.
TEST(ParamsLayout, ADriftedBlockIsFound) {
  // Swapping two four-byte fields leaves the struct's size and the place of flags unchanged, so
  // only a member-by-member comparison can tell.
  const std::string body = R"(struct OverPrm {
  float opacity;
  int blend;
  uint flags;
};
layout(set = 0, binding = 0, std430) readonly buffer Prm { OverPrm prm; };
layout(set = 0, binding = 1, std430) buffer Out { float o[]; };
layout(local_size_x = 1, local_size_y = 1) in;
void main() { o[0] = prm.opacity + float(prm.blend) + float(prm.flags); }
)";
  const auto words = hal::compile_glsl("drifted", "#version 450\n" + body);
  ASSERT_TRUE(words) << words.error();
  const Spirv m(*words);
  const params::BlockInfo* over = nullptr;
  for (const auto& b : params::blocks())
    if (b.name == "OverPrm") over = &b;
  ASSERT_NE(over, nullptr);
  bool compared = false;
  for (const auto& [id, type] : m.types)
    if (type.op == 30 && m.laid_out(id) && m.names.contains(id) && m.names.at(id) == "OverPrm") {
      // Members 0 and 1 each differ in name and type; flags still matches at byte 8, which leaves
      // two messages.
      EXPECT_EQ(differences(m, id, *over).size(), 2u);
      compared = true;
    }
  // Without this the test would pass if no laid-out OverPrm turned up in the module.
  EXPECT_TRUE(compared);
}

}  // namespace
