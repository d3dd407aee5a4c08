// The command table: every action a menu item, button, shortcut or the command palette can
// trigger is one `Command` byte, with its label key, icon glyph, key chord and single key, the
// display order and the chord table of the key handling. Pure lookups, callable from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace command {

// Values 0 to 195; 192 is not a command and is never produced, listed or dispatched. The values
// are fixed: settings, files and the display order refer to them.
enum class Command : std::uint8_t {
  OpenPhoto = 0,
  PlaceImage = 1,
  Merge = 2,
  Save = 3,
  SaveAs = 4,
  Quit = 5,
  PsdDepth = 6,
  ExportAs = 7,
  CloseTab = 8,
  NextTab = 9,
  PreviousTab = 10,
  Undo = 11,
  Cut = 12,
  Copy = 13,
  CopyMerged = 14,
  Paste = 15,
  ClearRecent = 16,
  GamutWarning = 17,
  Rulers = 18,
  Guides = 19,
  ClearGuides = 20,
  RulerPixels = 21,
  RulerCentimetres = 22,
  RulerInches = 23,
  Redo = 24,
  NewLayerDialog = 25,
  NewAdjustmentLayer = 26,
  NewLayer = 27,
  DuplicateLayer = 28,
  DuplicateToNewDocument = 29,
  GroupLayers = 30,
  SaveChannel = 31,
  LoadChannel = 32,
  DeleteChannel = 33,
  ViewComposite = 34,
  ViewChannel1 = 35,
  ViewChannel2 = 36,
  ViewChannel3 = 37,
  ViewChannel4 = 38,
  Ungroup = 39,
  ClippingMask = 40,
  NewGroup = 41,
  RadialAdjustment = 42,
  LinearAdjustment = 43,
  DeleteLayer = 44,
  AddMask = 45,
  ToggleMask = 46,
  LayerUp = 47,
  LayerDown = 48,
  FreeTransform = 49,
  ApplyTransform = 50,
  CancelTransform = 51,
  SelectAll = 52,
  Deselect = 53,
  InvertSelection = 54,
  DeleteSelected = 55,
  CropToSelection = 56,
  ImageSize = 57,
  CanvasSize = 58,
  ColorGrading = 59,
  GradeNode = 60,
  GradeLut = 61,
  GradeQualifier = 62,
  GradeMatte = 63,
  LevelsBlack = 64,
  LevelsGray = 65,
  LevelsWhite = 66,
  AutoLevels = 67,
  CurvesPoint = 68,
  WindowCircle = 69,
  WindowRect = 70,
  WindowLinear = 71,
  WindowPolygon = 72,
  WindowFromSelection = 73,
  RefineEdge = 74,
  ApplyRefine = 75,
  CancelRefine = 76,
  ContentFill = 77,
  ApplyContentFill = 78,
  CancelContentFill = 79,
  FeatherSelection = 80,
  ApplyFeather = 81,
  CancelFeather = 82,
  CompareBefore = 83,
  CompareSplit = 84,
  LayersPanel = 85,
  SidePanel = 86,
  FullScreenView = 87,
  WhiteBalancePick = 88,
  AutoWhiteBalance = 89,
  LinearMask = 90,
  RadialMask = 91,
  BrushMask = 92,
  MaskOverlay = 93,
  Perspective = 94,
  ApplyPerspective = 95,
  CancelPerspective = 96,
  RotateCw = 97,
  RotateCcw = 98,
  Rotate180 = 99,
  FlipImageH = 100,
  FlipImageV = 101,
  FlipLayerH = 102,
  FlipLayerV = 103,
  ToolMove = 104,
  ToolMarquee = 105,
  ToolLasso = 106,
  ToolPolyLasso = 107,
  ToolMagLasso = 108,
  ToolCrop = 109,
  ToolHeal = 110,
  ToolPatch = 111,
  ToolRemove = 112,
  ToolBucket = 113,
  ToolGradient = 114,
  ToolPen = 115,
  ToolQuickSelect = 116,
  ToolMagicWand = 117,
  ToolLiquify = 118,
  PathToSelection = 119,
  DeletePaths = 120,
  ApplyLiquify = 121,
  CancelLiquify = 122,
  ResetLiquify = 123,
  ApplyImage = 124,
  Invert = 125,
  ScanConvert = 126,
  ScanBake = 127,
  ScanRemove = 128,
  Flatten = 129,
  ConvertProfile = 130,
  AssignProfile = 131,
  ModeRgb = 132,
  ModeGray = 133,
  ModeLab = 134,
  ModeCmyk = 135,
  Depth8 = 136,
  Depth16 = 137,
  FilterGaussian = 138,
  FilterMotion = 139,
  FilterHighPass = 140,
  FilterUnsharp = 141,
  FilterNoise = 142,
  FilterMedian = 143,
  FilterMinimum = 144,
  FilterMaximum = 145,
  FilterDefringe = 146,
  SaveDevelopPreset = 147,
  SaveEditPreset = 148,
  RawProcess = 149,
  RawToImage = 150,
  RawBw = 151,
  RawDuplicateBw = 152,
  ExportNegative = 153,
  BwFromPhoto = 154,
  BwFamilies = 155,
  BwZonesFromPhoto = 156,
  BwZoneMap = 157,
  CopyDevelop = 158,
  PasteDevelop = 159,
  PasteDevelopAll = 160,
  ToggleLibrary = 161,
  LibraryFolder = 162,
  RepeatFilter = 163,
  ApplyFilter = 164,
  CancelFilter = 165,
  ToolClone = 166,
  ApplyCrop = 167,
  ResetCrop = 168,
  Straighten = 169,
  ToolHand = 170,
  ToolZoom = 171,
  ToolBrush = 172,
  ToolMixer = 173,
  ToolEraser = 174,
  ToolDodge = 175,
  ToolBurn = 176,
  ToolEyedropper = 177,
  ZoomIn = 178,
  ZoomOut = 179,
  ZoomFit = 180,
  Zoom100 = 181,
  ResetAdjustments = 182,
  SwapColors = 183,
  DefaultColors = 184,
  BrushSmaller = 185,
  BrushBigger = 186,
  BrushSofter = 187,
  BrushHarder = 188,
  Language = 189,
  Settings = 190,
  About = 191,
  CheckUpdates = 193,
  Sample = 194,
  SearchActions = 195,
};
inline constexpr unsigned COUNT = 196;  // table size, the gap included

constexpr std::uint8_t value(Command c) {
  return static_cast<std::uint8_t>(c);
}
// The command with this value; none for the gap and values above 195.
std::optional<Command> from_value(unsigned v);
bool valid(Command c);
// Every command, in value order (195 of them).
std::span<const Command> all();

// The group of commands whose branches belong together: files, tabs and the application; edit
// and view; tool selection; layers and channels; selections, paths and tool sessions; image,
// mode and filters; grading, levels, masks and RAW develop.
enum class Family : std::uint8_t { File, EditView, Tool, Layer, Selection, Image, Develop };
Family family(Command c);

// Key numbers in the interface's key order: arrows, editing keys, punctuation, digits, letters,
// function keys. Kept independent of any toolkit so that tables and tests read the same keys.
namespace key {
inline constexpr std::uint8_t Down = 0, Left = 1, Right = 2, Up = 3, Escape = 4, Tab = 5,
                              Backspace = 6, Enter = 7, Space = 8, Insert = 9, Delete = 10,
                              Home = 11, End = 12, PageUp = 13, PageDown = 14, Copy = 15, Cut = 16,
                              Paste = 17, Colon = 18, Comma = 19, Backslash = 20, Slash = 21,
                              Pipe = 22, Question = 23, Exclamation = 24, OpenBracket = 25,
                              CloseBracket = 26, OpenCurly = 27, CloseCurly = 28, Backtick = 29,
                              Minus = 30, Period = 31, Plus = 32, Equals = 33, Semicolon = 34,
                              Quote = 35, Num0 = 36, A = 46, F1 = 72;
constexpr std::uint8_t digit(int d) {
  return static_cast<std::uint8_t>(Num0 + d);
}
constexpr std::uint8_t letter(char c) {
  return static_cast<std::uint8_t>(A + (c - 'A'));
}
constexpr std::uint8_t f(int n) {
  return static_cast<std::uint8_t>(F1 + n - 1);
}
// True for the keys whose name is one ASCII letter or digit.
constexpr bool alnum(std::uint8_t k) {
  return k >= Num0 && k < F1;
}
}  // namespace key

// A key chord. `command` is the primary modifier (Ctrl on Linux); `ctrl` is set only where the
// chord needs Ctrl itself on every platform; `mac_cmd` is never set.
struct Chord {
  bool alt = false, ctrl = false, shift = false, mac_cmd = false, command = false;
  std::uint8_t key = 0;
  friend bool operator==(const Chord&, const Chord&) = default;
};

// The UI text key of the command's label; empty for the gap.
std::string_view label_key(Command c);
// The command's glyph in the icon font (UTF-8, three bytes); empty for the gap.
std::string_view icon(Command c);
std::optional<Chord> shortcut(Command c);
std::optional<std::uint8_t> plain_key(Command c);

// Every command except the search, in the order menus and the palette walk them (194 values).
std::span<const Command> display_order();

// The commands with a chord, from the display order with the search appended, sorted stably by the
// number of Alt and Shift flags the chord needs, most first.
std::span<const Command> chord_order();

// The tool a tool command selects (0 to 23 in the `Tool` order); none for other commands.
std::optional<std::uint8_t> tool_of(Command c);

}  // namespace command
