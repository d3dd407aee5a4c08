#include "app/commands.hpp"

#include "shell/icons.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace command {
namespace {

constexpr std::array<std::string_view, COUNT> LABELS = {
    "open.photo",
    "place.image",
    "cmd.merge",
    "save",
    "save.as",
    "quit",
    "psd.depth.to8",
    "export.as",
    "tab.close",
    "tab.next",
    "tab.prev",
    "undo",
    "cmd.cut",
    "cmd.copy",
    "cmd.copy.merged",
    "cmd.paste",
    "cmd.recent.clear",
    "cmd.gamut.warning",
    "cmd.rulers",
    "cmd.guides",
    "cmd.guides.clear",
    "cmd.ruler.px",
    "cmd.ruler.cm",
    "cmd.ruler.in",
    "redo",
    "layer.new.dialog",
    "layer.new.adjustment",
    "layer.new",
    "layer.duplicate",
    "layer.dup.new.doc.cmd",
    "cmd.group",
    "cmd.channel.save",
    "cmd.channel.load",
    "cmd.channel.delete",
    "cmd.channel.rgb",
    "cmd.channel.red",
    "cmd.channel.green",
    "cmd.channel.blue",
    "cmd.channel.4",
    "cmd.ungroup",
    "cmd.clip",
    "cmd.group.new",
    "cmd.radial",
    "cmd.linear",
    "layer.delete",
    "layer.add.mask",
    "layer.toggle.mask",
    "layer.up",
    "layer.down",
    "cmd.transform",
    "cmd.transform.apply",
    "cmd.transform.cancel",
    "cmd.select.all",
    "cmd.deselect",
    "cmd.select.invert",
    "cmd.select.delete",
    "cmd.crop.selection",
    "cmd.image.size",
    "cmd.canvas.size",
    "cmd.grade",
    "cmd.grade.node",
    "cmd.grade.lut",
    "cmd.grade.qualifier",
    "cmd.grade.matte",
    "cmd.levels.black",
    "cmd.levels.gray",
    "cmd.levels.white",
    "cmd.levels.auto",
    "cmd.curves.point",
    "cmd.window.circle",
    "cmd.window.rect",
    "cmd.window.linear",
    "cmd.window.polygon",
    "cmd.window.selection",
    "cmd.refine",
    "refine.apply",
    "cmd.refine.cancel",
    "cmd.content.fill",
    "cmd.content.fill.apply",
    "cmd.content.fill.cancel",
    "cmd.select.feather",
    "cmd.feather.apply",
    "cmd.feather.cancel",
    "cmd.compare.before",
    "cmd.compare.split",
    "cmd.layers.panel",
    "cmd.side.hide",
    "cmd.fullscreen",
    "cmd.raw.wb.pick",
    "cmd.raw.wb.auto",
    "cmd.mask.linear",
    "cmd.mask.radial",
    "cmd.mask.brush",
    "cmd.mask.overlay",
    "cmd.perspective",
    "persp.apply",
    "cmd.perspective.cancel",
    "cmd.rotate.cw",
    "cmd.rotate.ccw",
    "cmd.rotate.180",
    "cmd.flip.image.h",
    "cmd.flip.image.v",
    "cmd.flip.layer.h",
    "cmd.flip.layer.v",
    "tool.move",
    "tool.marquee",
    "tool.lasso",
    "tool.polylasso",
    "tool.maglasso",
    "tool.crop",
    "tool.heal",
    "tool.patch",
    "tool.remove",
    "tool.bucket",
    "tool.gradient",
    "tool.pen",
    "tool.quick",
    "tool.wand",
    "tool.liquify",
    "cmd.path.select",
    "cmd.path.delete",
    "cmd.liquify.apply",
    "cmd.liquify.cancel",
    "cmd.liquify.reset",
    "cmd.apply.image",
    "cmd.invert",
    "cmd.scan.convert",
    "cmd.scan.bake",
    "cmd.scan.remove",
    "cmd.flatten",
    "cmd.profile.convert",
    "cmd.profile.assign",
    "cmd.mode.rgb",
    "cmd.mode.gray",
    "cmd.mode.lab",
    "cmd.mode.cmyk",
    "cmd.mode.8",
    "cmd.mode.16",
    "cmd.filter.gaussian",
    "cmd.filter.motion",
    "cmd.filter.highpass",
    "cmd.filter.unsharp",
    "cmd.filter.noise",
    "cmd.filter.median",
    "cmd.filter.minimum",
    "cmd.filter.maximum",
    "cmd.filter.defringe",
    "cmd.preset.save.develop",
    "cmd.preset.save.edit",
    "cmd.raw.process",
    "cmd.raw.image.layer",
    "cmd.raw.bw",
    "cmd.raw.duplicate.bw",
    "cmd.raw.export.negative",
    "cmd.raw.bw.photo",
    "cmd.raw.bw.families",
    "cmd.raw.bw.zones.photo",
    "cmd.raw.bw.zone.map",
    "cmd.develop.copy",
    "cmd.develop.paste",
    "cmd.develop.paste.all",
    "cmd.lib.toggle",
    "cmd.lib.folder",
    "cmd.filter.repeat",
    "cmd.filter.apply",
    "cmd.filter.cancel",
    "tool.clone",
    "cmd.crop.apply",
    "cmd.crop.reset",
    "cmd.straighten",
    "tool.hand",
    "tool.zoom",
    "tool.brush",
    "tool.mixer",
    "tool.eraser",
    "tool.dodge",
    "tool.burn",
    "tool.eyedropper",
    "cmd.zoom.in",
    "cmd.zoom.out",
    "cmd.zoom.fit",
    "cmd.zoom.100",
    "cmd.reset.adjust",
    "cmd.swap.colors",
    "cmd.default.colors",
    "cmd.brush.smaller",
    "cmd.brush.bigger",
    "cmd.brush.softer",
    "cmd.brush.harder",
    "cmd.language",
    "cmd.settings",
    "cmd.about",
    "",
    "cmd.updates.check",
    "cmd.sample",
    "search.actions",
};

using C = Command;
constexpr std::pair<Command, Chord> CHORDS[] = {
    {C::OpenPhoto, Chord{false, false, false, false, true, key::letter('O')}},
    {C::Save, Chord{false, false, false, false, true, key::letter('S')}},
    {C::SaveAs, Chord{false, false, true, false, true, key::letter('S')}},
    {C::Quit, Chord{false, false, false, false, true, key::letter('Q')}},
    {C::ExportAs, Chord{true, false, true, false, true, key::letter('W')}},
    {C::CloseTab, Chord{false, false, false, false, true, key::letter('W')}},
    {C::NextTab, Chord{false, true, false, false, false, key::Tab}},
    {C::PreviousTab, Chord{false, true, true, false, false, key::Tab}},
    {C::Undo, Chord{false, false, false, false, true, key::letter('Z')}},
    {C::Cut, Chord{false, false, false, false, true, key::letter('X')}},
    {C::Copy, Chord{false, false, false, false, true, key::letter('C')}},
    {C::CopyMerged, Chord{false, false, true, false, true, key::letter('C')}},
    {C::Paste, Chord{false, false, false, false, true, key::letter('V')}},
    {C::GamutWarning, Chord{false, false, true, false, true, key::letter('Y')}},
    {C::Rulers, Chord{false, false, false, false, true, key::letter('R')}},
    {C::Guides, Chord{false, false, false, false, true, key::Semicolon}},
    {C::Redo, Chord{false, false, true, false, true, key::letter('Z')}},
    {C::NewLayerDialog, Chord{false, false, true, false, true, key::letter('N')}},
    {C::NewLayer, Chord{true, false, true, false, true, key::letter('N')}},
    {C::DuplicateLayer, Chord{false, false, false, false, true, key::letter('J')}},
    {C::GroupLayers, Chord{false, false, false, false, true, key::letter('G')}},
    {C::ViewComposite, Chord{false, false, false, false, true, key::digit(2)}},
    {C::ViewChannel1, Chord{false, false, false, false, true, key::digit(3)}},
    {C::ViewChannel2, Chord{false, false, false, false, true, key::digit(4)}},
    {C::ViewChannel3, Chord{false, false, false, false, true, key::digit(5)}},
    {C::ViewChannel4, Chord{false, false, false, false, true, key::digit(6)}},
    {C::Ungroup, Chord{false, false, true, false, true, key::letter('G')}},
    {C::ClippingMask, Chord{true, false, false, false, true, key::letter('G')}},
    {C::FreeTransform, Chord{false, false, false, false, true, key::letter('T')}},
    {C::SelectAll, Chord{false, false, false, false, true, key::letter('A')}},
    {C::Deselect, Chord{false, false, false, false, true, key::letter('D')}},
    {C::InvertSelection, Chord{false, false, true, false, true, key::letter('I')}},
    {C::ImageSize, Chord{true, false, false, false, true, key::letter('I')}},
    {C::ColorGrading, Chord{true, false, false, false, true, key::letter('E')}},
    {C::GradeNode, Chord{true, false, false, false, false, key::letter('S')}},
    {C::GradeMatte, Chord{false, false, true, false, false, key::letter('H')}},
    {C::RefineEdge, Chord{true, false, false, false, true, key::letter('R')}},
    {C::FeatherSelection, Chord{false, false, true, false, false, key::f(6)}},
    {C::LayersPanel, Chord{false, false, false, false, false, key::f(7)}},
    {C::WhiteBalancePick, Chord{false, false, true, false, false, key::letter('W')}},
    {C::AutoWhiteBalance, Chord{false, false, true, false, true, key::letter('U')}},
    {C::LinearMask, Chord{false, false, true, false, false, key::letter('M')}},
    {C::RadialMask, Chord{false, false, true, false, false, key::letter('R')}},
    {C::BrushMask, Chord{false, false, true, false, false, key::letter('K')}},
    {C::MaskOverlay, Chord{false, false, true, false, false, key::letter('O')}},
    {C::Perspective, Chord{false, false, true, false, true, key::letter('T')}},
    {C::ToolLiquify, Chord{false, false, true, false, true, key::letter('X')}},
    {C::PathToSelection, Chord{false, false, false, false, true, key::Enter}},
    {C::Invert, Chord{false, false, false, false, true, key::letter('I')}},
    {C::CopyDevelop, Chord{true, false, false, false, true, key::letter('C')}},
    {C::PasteDevelop, Chord{true, false, false, false, true, key::letter('V')}},
    {C::ToggleLibrary, Chord{false, false, true, false, true, key::letter('L')}},
    {C::LibraryFolder, Chord{true, false, false, false, true, key::letter('O')}},
    {C::RepeatFilter, Chord{true, false, false, false, true, key::letter('F')}},
    {C::ZoomIn, Chord{false, false, false, false, true, key::Equals}},
    {C::ZoomOut, Chord{false, false, false, false, true, key::Minus}},
    {C::ZoomFit, Chord{false, false, false, false, true, key::digit(0)}},
    {C::Zoom100, Chord{false, false, false, false, true, key::digit(1)}},
    {C::Settings, Chord{false, false, false, false, true, key::Comma}},
    {C::SearchActions, Chord{false, false, false, false, true, key::letter('K')}},
};

constexpr std::pair<Command, std::uint8_t> PLAIN_KEYS[] = {
    {C::CompareBefore, key::Backslash},
    {C::CompareSplit, key::letter('Y')},
    {C::SidePanel, key::Tab},
    {C::FullScreenView, key::letter('F')},
    {C::ToolMove, key::letter('V')},
    {C::ToolMarquee, key::letter('M')},
    {C::ToolLasso, key::letter('L')},
    {C::ToolCrop, key::letter('C')},
    {C::ToolHeal, key::letter('J')},
    {C::ToolBucket, key::letter('G')},
    {C::ToolPen, key::letter('P')},
    {C::ToolQuickSelect, key::letter('W')},
    {C::ToolClone, key::letter('S')},
    {C::ToolHand, key::letter('H')},
    {C::ToolZoom, key::letter('Z')},
    {C::ToolBrush, key::letter('B')},
    {C::ToolEraser, key::letter('E')},
    {C::ToolDodge, key::letter('O')},
    {C::ToolEyedropper, key::letter('I')},
    {C::SwapColors, key::letter('X')},
    {C::DefaultColors, key::letter('D')},
    {C::BrushSmaller, key::OpenBracket},
    {C::BrushBigger, key::CloseBracket},
    {C::BrushSofter, key::OpenCurly},
    {C::BrushHarder, key::CloseCurly},
};

constexpr Command DISPLAY_ORDER[] = {
    C::OpenPhoto,
    C::PlaceImage,
    C::Merge,
    C::Save,
    C::SaveAs,
    C::Quit,
    C::ExportAs,
    C::PsdDepth,
    C::CloseTab,
    C::NextTab,
    C::PreviousTab,
    C::Undo,
    C::Cut,
    C::Copy,
    C::CopyMerged,
    C::Paste,
    C::ClearRecent,
    C::GamutWarning,
    C::Rulers,
    C::Guides,
    C::ClearGuides,
    C::RulerPixels,
    C::RulerCentimetres,
    C::RulerInches,
    C::Redo,
    C::NewAdjustmentLayer,
    C::NewLayerDialog,
    C::NewLayer,
    C::DuplicateLayer,
    C::DuplicateToNewDocument,
    C::GroupLayers,
    C::Ungroup,
    C::ClippingMask,
    C::NewGroup,
    C::RadialAdjustment,
    C::LinearAdjustment,
    C::AddMask,
    C::ToggleMask,
    C::LayerUp,
    C::LayerDown,
    C::DeleteLayer,
    C::ResetAdjustments,
    C::FreeTransform,
    C::ApplyTransform,
    C::CancelTransform,
    C::SelectAll,
    C::Deselect,
    C::InvertSelection,
    C::DeleteSelected,
    C::CropToSelection,
    C::ImageSize,
    C::CanvasSize,
    C::ColorGrading,
    C::GradeNode,
    C::GradeLut,
    C::GradeQualifier,
    C::GradeMatte,
    C::LevelsBlack,
    C::LevelsGray,
    C::LevelsWhite,
    C::AutoLevels,
    C::CurvesPoint,
    C::WindowCircle,
    C::WindowRect,
    C::WindowLinear,
    C::WindowPolygon,
    C::WindowFromSelection,
    C::RefineEdge,
    C::ApplyRefine,
    C::CancelRefine,
    C::ContentFill,
    C::ApplyContentFill,
    C::CancelContentFill,
    C::FeatherSelection,
    C::ApplyFeather,
    C::CancelFeather,
    C::CompareBefore,
    C::CompareSplit,
    C::LayersPanel,
    C::SidePanel,
    C::FullScreenView,
    C::WhiteBalancePick,
    C::AutoWhiteBalance,
    C::LinearMask,
    C::RadialMask,
    C::BrushMask,
    C::MaskOverlay,
    C::RawProcess,
    C::RawToImage,
    C::RawBw,
    C::RawDuplicateBw,
    C::ExportNegative,
    C::BwFromPhoto,
    C::BwFamilies,
    C::BwZonesFromPhoto,
    C::BwZoneMap,
    C::Perspective,
    C::ApplyPerspective,
    C::CancelPerspective,
    C::SaveChannel,
    C::LoadChannel,
    C::DeleteChannel,
    C::ViewComposite,
    C::ViewChannel1,
    C::ViewChannel2,
    C::ViewChannel3,
    C::ViewChannel4,
    C::RotateCw,
    C::RotateCcw,
    C::Rotate180,
    C::FlipImageH,
    C::FlipImageV,
    C::FlipLayerH,
    C::FlipLayerV,
    C::ToolMove,
    C::ToolMarquee,
    C::ToolLasso,
    C::ToolPolyLasso,
    C::ToolMagLasso,
    C::ToolQuickSelect,
    C::ToolMagicWand,
    C::ToolPen,
    C::PathToSelection,
    C::DeletePaths,
    C::ToolCrop,
    C::ApplyCrop,
    C::ResetCrop,
    C::Straighten,
    C::ToolHeal,
    C::ToolPatch,
    C::ToolRemove,
    C::ToolClone,
    C::ToolLiquify,
    C::ApplyLiquify,
    C::CancelLiquify,
    C::ResetLiquify,
    C::ApplyImage,
    C::Invert,
    C::ScanConvert,
    C::ScanBake,
    C::ScanRemove,
    C::Flatten,
    C::ConvertProfile,
    C::AssignProfile,
    C::ModeRgb,
    C::ModeGray,
    C::ModeLab,
    C::ModeCmyk,
    C::Depth8,
    C::Depth16,
    C::RepeatFilter,
    C::FilterGaussian,
    C::FilterMotion,
    C::FilterHighPass,
    C::FilterUnsharp,
    C::FilterNoise,
    C::FilterMedian,
    C::FilterMinimum,
    C::FilterMaximum,
    C::FilterDefringe,
    C::SaveDevelopPreset,
    C::SaveEditPreset,
    C::CopyDevelop,
    C::PasteDevelop,
    C::PasteDevelopAll,
    C::ToggleLibrary,
    C::LibraryFolder,
    C::ApplyFilter,
    C::CancelFilter,
    C::ToolBrush,
    C::ToolMixer,
    C::ToolEraser,
    C::ToolBucket,
    C::ToolGradient,
    C::ToolDodge,
    C::ToolBurn,
    C::ToolEyedropper,
    C::ToolHand,
    C::ToolZoom,
    C::ZoomFit,
    C::Zoom100,
    C::ZoomIn,
    C::ZoomOut,
    C::SwapColors,
    C::DefaultColors,
    C::BrushSmaller,
    C::BrushBigger,
    C::BrushSofter,
    C::BrushHarder,
    C::Language,
    C::Settings,
    C::About,
    C::CheckUpdates,
    C::Sample,
};
static_assert(std::size(DISPLAY_ORDER) == 194);

// Each command's icon, by the icon font's name for it. Related commands share one: the channel
// views, the apply commands of transform, liquify and filter, and the cancel commands with close
// tab. The buttons that show a command elsewhere (title bar, crop and transform bars, colour
// swatches) use the same glyphs, so a command looks the same wherever it is offered.
struct IconName {
  Command command;
  std::string_view name;
};
// clang-format off
constexpr IconName ICON_NAMES[] = {
    {C::OpenPhoto, "folder-open"},
    {C::PlaceImage, "stack-plus"},
    {C::Merge, "panorama"},
    {C::Save, "floppy-disk"},
    {C::SaveAs, "floppy-disk-back"},
    {C::Quit, "sign-out"},
    {C::PsdDepth, "file"},
    {C::ExportAs, "export"},
    {C::CloseTab, "x"},
    {C::NextTab, "arrow-line-right"},
    {C::PreviousTab, "arrow-line-left"},
    {C::Undo, "arrow-u-up-left"},
    {C::Cut, "scissors"},
    {C::Copy, "copy"},
    {C::CopyMerged, "files"},
    {C::Paste, "clipboard"},
    {C::ClearRecent, "broom"},
    {C::GamutWarning, "warning"},
    {C::Rulers, "ruler"},
    {C::Guides, "crosshair-simple"},
    {C::ClearGuides, "x-square"},
    {C::RulerPixels, "grid-four"},
    {C::RulerCentimetres, "compass-tool"},
    {C::RulerInches, "pencil-ruler"},
    {C::Redo, "arrow-u-up-right"},
    {C::NewLayerDialog, "rows-plus-top"},
    {C::NewAdjustmentLayer, "sliders-horizontal"},
    {C::NewLayer, "plus-square"},
    {C::DuplicateLayer, "cards"},
    {C::DuplicateToNewDocument, "copy-simple"},
    {C::GroupLayers, "folder-simple-plus"},
    {C::SaveChannel, "selection-background"},
    {C::LoadChannel, "selection-plus"},
    {C::DeleteChannel, "trash-simple"},
    {C::ViewComposite, "circles-four"},
    {C::ViewChannel1, "circles-four"},
    {C::ViewChannel2, "circles-four"},
    {C::ViewChannel3, "circles-four"},
    {C::ViewChannel4, "circles-four"},
    {C::Ungroup, "folder-simple-minus"},
    {C::ClippingMask, "arrow-elbow-left-down"},
    {C::NewGroup, "folder-simple"},
    {C::RadialAdjustment, "circle-notch"},
    {C::LinearAdjustment, "square-half-bottom"},
    {C::DeleteLayer, "trash"},
    {C::AddMask, "circle-half"},
    {C::ToggleMask, "toggle-left"},
    {C::LayerUp, "arrow-up"},
    {C::LayerDown, "arrow-down"},
    {C::FreeTransform, "bounding-box"},
    {C::ApplyTransform, "check"},
    {C::CancelTransform, "x"},
    {C::SelectAll, "selection-all"},
    {C::Deselect, "selection-slash"},
    {C::InvertSelection, "selection-inverse"},
    {C::DeleteSelected, "backspace"},
    {C::CropToSelection, "crop"},
    {C::ImageSize, "resize"},
    {C::CanvasSize, "frame-corners"},
    {C::ColorGrading, "film-slate"},
    {C::GradeNode, "plus"},
    {C::GradeLut, "cube"},
    {C::GradeQualifier, "eyedropper-sample"},
    {C::GradeMatte, "eye"},
    {C::LevelsBlack, "eyedropper-sample"},
    {C::LevelsGray, "eyedropper-sample"},
    {C::LevelsWhite, "eyedropper-sample"},
    {C::AutoLevels, "chart-bar"},
    {C::CurvesPoint, "eyedropper-sample"},
    {C::WindowCircle, "circle"},
    {C::WindowRect, "rectangle"},
    {C::WindowLinear, "line-segment"},
    {C::WindowPolygon, "pentagon"},
    {C::WindowFromSelection, "selection-foreground"},
    {C::RefineEdge, "feather"},
    {C::ApplyRefine, "check-circle"},
    {C::CancelRefine, "x"},
    {C::ContentFill, "paint-roller"},
    {C::ApplyContentFill, "check-square"},
    {C::CancelContentFill, "x"},
    {C::FeatherSelection, "drop-simple"},
    {C::ApplyFeather, "check-square-offset"},
    {C::CancelFeather, "x"},
    {C::CompareBefore, "clock-counter-clockwise"},
    {C::CompareSplit, "square-split-horizontal"},
    {C::LayersPanel, "stack"},
    {C::SidePanel, "sidebar-simple"},
    {C::FullScreenView, "corners-out"},
    {C::WhiteBalancePick, "eyedropper"},
    {C::AutoWhiteBalance, "thermometer"},
    {C::LinearMask, "drop-half-bottom"},
    {C::RadialMask, "circle-dashed"},
    {C::BrushMask, "paint-brush-broad"},
    {C::MaskOverlay, "eyes"},
    {C::Perspective, "perspective"},
    {C::ApplyPerspective, "checks"},
    {C::CancelPerspective, "x"},
    {C::RotateCw, "arrow-clockwise"},
    {C::RotateCcw, "arrow-counter-clockwise"},
    {C::Rotate180, "arrows-clockwise"},
    {C::FlipImageH, "arrows-horizontal"},
    {C::FlipImageV, "arrows-vertical"},
    {C::FlipLayerH, "flip-horizontal"},
    {C::FlipLayerV, "flip-vertical"},
    {C::ToolMove, "arrows-out-cardinal"},
    {C::ToolMarquee, "selection"},
    {C::ToolLasso, "lasso"},
    {C::ToolPolyLasso, "polygon"},
    {C::ToolMagLasso, "magnet"},
    {C::ToolCrop, "crop"},
    {C::ToolHeal, "bandaids"},
    {C::ToolPatch, "needle"},
    {C::ToolRemove, "sparkle"},
    {C::ToolBucket, "paint-bucket"},
    {C::ToolGradient, "gradient"},
    {C::ToolPen, "pen-nib"},
    {C::ToolQuickSelect, "scribble-loop"},
    {C::ToolMagicWand, "magic-wand"},
    {C::ToolLiquify, "waves"},
    {C::PathToSelection, "bezier-curve"},
    {C::DeletePaths, "pencil-simple-slash"},
    {C::ApplyLiquify, "check"},
    {C::CancelLiquify, "x"},
    {C::ResetLiquify, "arrow-arc-left"},
    {C::ApplyImage, "intersect"},
    {C::Invert, "circle-half-tilt"},
    {C::ScanConvert, "film-strip"},
    {C::ScanBake, "film-reel"},
    {C::ScanRemove, "x-circle"},
    {C::Flatten, "stack-simple"},
    {C::ConvertProfile, "swatches"},
    {C::AssignProfile, "palette"},
    {C::ModeRgb, "circles-three"},
    {C::ModeGray, "drop-half"},
    {C::ModeLab, "sphere"},
    {C::ModeCmyk, "printer"},
    {C::Depth8, "number-circle-eight"},
    {C::Depth16, "hash"},
    {C::FilterGaussian, "drop"},
    {C::FilterMotion, "wind"},
    {C::FilterHighPass, "wave-sine"},
    {C::FilterUnsharp, "star-four"},
    {C::FilterNoise, "grains"},
    {C::FilterMedian, "funnel"},
    {C::FilterMinimum, "arrows-in"},
    {C::FilterMaximum, "arrows-out"},
    {C::FilterDefringe, "rainbow"},
    {C::SaveDevelopPreset, "bookmark-simple"},
    {C::SaveEditPreset, "bookmark"},
    {C::RawProcess, "aperture"},
    {C::RawToImage, "image"},
    {C::RawBw, "yin-yang"},
    {C::RawDuplicateBw, "images"},
    {C::ExportNegative, "file-arrow-up"},
    {C::BwFromPhoto, "target"},
    {C::BwFamilies, "chart-pie-slice"},
    {C::BwZonesFromPhoto, "crosshair"},
    {C::BwZoneMap, "map-trifold"},
    {C::CopyDevelop, "sliders"},
    {C::PasteDevelop, "clipboard-text"},
    {C::PasteDevelopAll, "tabs"},
    {C::ToggleLibrary, "squares-four"},
    {C::LibraryFolder, "folder-plus"},
    {C::RepeatFilter, "repeat"},
    {C::ApplyFilter, "check"},
    {C::CancelFilter, "x"},
    {C::ToolClone, "stamp"},
    {C::ApplyCrop, "check-fat"},
    {C::ResetCrop, "arrow-bend-up-left"},
    {C::Straighten, "angle"},
    {C::ToolHand, "hand"},
    {C::ToolZoom, "binoculars"},
    {C::ToolBrush, "paint-brush"},
    {C::ToolMixer, "paint-brush-household"},
    {C::ToolEraser, "eraser"},
    {C::ToolDodge, "sun"},
    {C::ToolBurn, "flame"},
    {C::ToolEyedropper, "eyedropper"},
    {C::ZoomIn, "magnifying-glass-plus"},
    {C::ZoomOut, "magnifying-glass-minus"},
    {C::ZoomFit, "arrows-in-simple"},
    {C::Zoom100, "percent"},
    {C::ResetAdjustments, "arrow-u-left-up"},
    {C::SwapColors, "swap"},
    {C::DefaultColors, "square-half"},
    {C::BrushSmaller, "arrows-in-line-horizontal"},
    {C::BrushBigger, "arrows-out-line-horizontal"},
    {C::BrushSofter, "cloud"},
    {C::BrushHarder, "record"},
    {C::Language, "translate"},
    {C::Settings, "gear-six"},
    {C::About, "info"},
    {C::CheckUpdates, "download-simple"},
    {C::Sample, "image-square"},
    {C::SearchActions, "magnifying-glass"},
};
// clang-format on
static_assert(std::size(ICON_NAMES) == 195, "one icon per command");

// The value 192 names no command.
constexpr unsigned GAP = 192;

constexpr std::array<Command, COUNT - 1> make_all() {
  std::array<Command, COUNT - 1> out{};
  std::size_t n = 0;
  for (unsigned v = 0; v < COUNT; ++v)
    if (v != GAP) out[n++] = static_cast<Command>(v);
  return out;
}
constexpr std::array<Command, COUNT - 1> ALL = make_all();

struct Glyph {
  char bytes[4] = {};
};
constexpr std::array<Glyph, COUNT> make_glyphs() {
  std::array<Glyph, COUNT> out{};
  for (const IconName& row : ICON_NAMES) {
    const char32_t g = icons::lookup(row.name);
    // A name the icon table lacks leaves the glyph empty, which the check below refuses.
    if (g == 0) continue;
    Glyph& glyph = out[value(row.command)];
    glyph.bytes[0] = static_cast<char>(0xE0 | (g >> 12));
    glyph.bytes[1] = static_cast<char>(0x80 | ((g >> 6) & 0x3F));
    glyph.bytes[2] = static_cast<char>(0x80 | (g & 0x3F));
  }
  return out;
}
constexpr std::array<Glyph, COUNT> GLYPHS = make_glyphs();
constexpr bool every_command_has_a_glyph() {
  for (const Command c : ALL)
    if (GLYPHS[value(c)].bytes[0] == 0) return false;
  return true;
}
static_assert(every_command_has_a_glyph(), "every command names an icon of icons::TABLE");

// The families, each listing its commands; every command is in exactly one.
// clang-format off
constexpr Command FILE_COMMANDS[] = {
    C::OpenPhoto, C::PlaceImage, C::Merge, C::Save, C::SaveAs, C::Quit, C::PsdDepth, C::ExportAs,
    C::CloseTab, C::NextTab, C::PreviousTab, C::ClearRecent, C::SaveDevelopPreset,
    C::SaveEditPreset, C::ExportNegative, C::CopyDevelop, C::PasteDevelop, C::PasteDevelopAll,
    C::ToggleLibrary, C::LibraryFolder, C::Language, C::Settings, C::About, C::CheckUpdates,
    C::Sample, C::SearchActions,
};
constexpr Command EDIT_VIEW_COMMANDS[] = {
    C::Undo, C::Cut, C::Copy, C::CopyMerged, C::Paste, C::GamutWarning, C::Rulers, C::Guides,
    C::ClearGuides, C::RulerPixels, C::RulerCentimetres, C::RulerInches, C::Redo, C::CompareBefore,
    C::CompareSplit, C::LayersPanel, C::SidePanel, C::FullScreenView, C::ZoomIn, C::ZoomOut,
    C::ZoomFit, C::Zoom100, C::SwapColors, C::DefaultColors, C::BrushSmaller, C::BrushBigger,
    C::BrushSofter, C::BrushHarder,
};
constexpr Command TOOL_COMMANDS[] = {
    C::ToolMove, C::ToolMarquee, C::ToolLasso, C::ToolPolyLasso, C::ToolMagLasso, C::ToolCrop,
    C::ToolHeal, C::ToolPatch, C::ToolRemove, C::ToolBucket, C::ToolGradient, C::ToolPen,
    C::ToolQuickSelect, C::ToolMagicWand, C::ToolLiquify, C::ToolClone, C::ToolHand, C::ToolZoom,
    C::ToolBrush, C::ToolMixer, C::ToolEraser, C::ToolDodge, C::ToolBurn, C::ToolEyedropper,
};
constexpr Command LAYER_COMMANDS[] = {
    C::NewLayerDialog, C::NewAdjustmentLayer, C::NewLayer, C::DuplicateLayer,
    C::DuplicateToNewDocument, C::GroupLayers, C::SaveChannel, C::LoadChannel, C::DeleteChannel,
    C::ViewComposite, C::ViewChannel1, C::ViewChannel2, C::ViewChannel3, C::ViewChannel4,
    C::Ungroup, C::ClippingMask, C::NewGroup, C::RadialAdjustment, C::LinearAdjustment,
    C::DeleteLayer, C::AddMask, C::ToggleMask, C::LayerUp, C::LayerDown, C::FlipLayerH,
    C::FlipLayerV, C::ResetAdjustments,
};
constexpr Command SELECTION_COMMANDS[] = {
    C::FreeTransform, C::ApplyTransform, C::CancelTransform, C::SelectAll, C::Deselect,
    C::InvertSelection, C::DeleteSelected, C::CropToSelection, C::RefineEdge, C::ApplyRefine,
    C::CancelRefine, C::ContentFill, C::ApplyContentFill, C::CancelContentFill, C::FeatherSelection,
    C::ApplyFeather, C::CancelFeather, C::Perspective, C::ApplyPerspective, C::CancelPerspective,
    C::PathToSelection, C::DeletePaths, C::ApplyLiquify, C::CancelLiquify, C::ResetLiquify,
    C::ApplyCrop, C::ResetCrop, C::Straighten,
};
constexpr Command IMAGE_COMMANDS[] = {
    C::ImageSize, C::CanvasSize, C::RotateCw, C::RotateCcw, C::Rotate180, C::FlipImageH,
    C::FlipImageV, C::ApplyImage, C::Invert, C::ScanConvert, C::ScanBake, C::ScanRemove, C::Flatten,
    C::ConvertProfile, C::AssignProfile, C::ModeRgb, C::ModeGray, C::ModeLab, C::ModeCmyk,
    C::Depth8, C::Depth16, C::FilterGaussian, C::FilterMotion, C::FilterHighPass, C::FilterUnsharp,
    C::FilterNoise, C::FilterMedian, C::FilterMinimum, C::FilterMaximum, C::FilterDefringe,
    C::RepeatFilter, C::ApplyFilter, C::CancelFilter,
};
constexpr Command DEVELOP_COMMANDS[] = {
    C::ColorGrading, C::GradeNode, C::GradeLut, C::GradeQualifier, C::GradeMatte, C::LevelsBlack,
    C::LevelsGray, C::LevelsWhite, C::AutoLevels, C::CurvesPoint, C::WindowCircle, C::WindowRect,
    C::WindowLinear, C::WindowPolygon, C::WindowFromSelection, C::WhiteBalancePick,
    C::AutoWhiteBalance, C::LinearMask, C::RadialMask, C::BrushMask, C::MaskOverlay, C::RawProcess,
    C::RawToImage, C::RawBw, C::RawDuplicateBw, C::BwFromPhoto, C::BwFamilies, C::BwZonesFromPhoto,
    C::BwZoneMap,
};
// clang-format on

constexpr std::array<Family, COUNT> make_families() {
  std::array<Family, COUNT> out{};
  const auto put = [&](std::span<const Command> list, Family f) {
    for (const Command c : list) out[value(c)] = f;
  };
  put(FILE_COMMANDS, Family::File);
  put(EDIT_VIEW_COMMANDS, Family::EditView);
  put(TOOL_COMMANDS, Family::Tool);
  put(LAYER_COMMANDS, Family::Layer);
  put(SELECTION_COMMANDS, Family::Selection);
  put(IMAGE_COMMANDS, Family::Image);
  put(DEVELOP_COMMANDS, Family::Develop);
  return out;
}
constexpr std::array<Family, COUNT> FAMILIES = make_families();
static_assert(std::size(FILE_COMMANDS) + std::size(EDIT_VIEW_COMMANDS) + std::size(TOOL_COMMANDS) +
                  std::size(LAYER_COMMANDS) + std::size(SELECTION_COMMANDS) +
                  std::size(IMAGE_COMMANDS) + std::size(DEVELOP_COMMANDS) ==
              COUNT - 1);

constexpr std::pair<Command, std::uint8_t> TOOLS[] = {
    {C::ToolMove, 0},        {C::ToolMarquee, 1},   {C::ToolLasso, 2},     {C::ToolPolyLasso, 3},
    {C::ToolMagLasso, 4},    {C::ToolCrop, 8},      {C::ToolHeal, 14},     {C::ToolPatch, 15},
    {C::ToolRemove, 16},     {C::ToolBucket, 17},   {C::ToolGradient, 18}, {C::ToolPen, 7},
    {C::ToolQuickSelect, 5}, {C::ToolMagicWand, 6}, {C::ToolLiquify, 20},  {C::ToolClone, 19},
    {C::ToolHand, 22},       {C::ToolZoom, 23},     {C::ToolBrush, 9},     {C::ToolMixer, 10},
    {C::ToolEraser, 11},     {C::ToolDodge, 12},    {C::ToolBurn, 13},     {C::ToolEyedropper, 21},
};

// Commands whose work lives in a module this build does not carry yet, grouped by module.
using M = Module;
// clang-format off
constexpr std::pair<Command, Module> AWAITING[] = {
    {C::Cut, M::Clipboard}, {C::Copy, M::Clipboard}, {C::CopyMerged, M::Clipboard}, {C::Paste, M::Clipboard},
    {C::NewLayerDialog, M::Dialogs}, {C::ImageSize, M::Dialogs}, {C::CanvasSize, M::Dialogs},
    {C::ConvertProfile, M::Dialogs}, {C::AssignProfile, M::Dialogs},
    {C::DuplicateToNewDocument, M::LayerTransfer},
    {C::SaveChannel, M::ChannelsPanel}, {C::LoadChannel, M::ChannelsPanel}, {C::DeleteChannel, M::ChannelsPanel},
    {C::RadialAdjustment, M::GradingPanels}, {C::LinearAdjustment, M::GradingPanels},
    {C::FreeTransform, M::FreeTransform}, {C::ApplyTransform, M::FreeTransform},
    {C::CancelTransform, M::FreeTransform},
    {C::RefineEdge, M::RefineEdge}, {C::ApplyRefine, M::RefineEdge},
    {C::ContentFill, M::ContentFill}, {C::ApplyContentFill, M::ContentFill},
    {C::FeatherSelection, M::FeatherDialog}, {C::ApplyFeather, M::FeatherDialog},
    {C::CompareBefore, M::CompareView}, {C::CompareSplit, M::CompareView},
    {C::RawProcess, M::DevelopPanels}, {C::RawToImage, M::DevelopPanels},
    {C::RawBw, M::DevelopPanels}, {C::RawDuplicateBw, M::DevelopPanels}, {C::BwFromPhoto, M::DevelopPanels},
    {C::BwFamilies, M::DevelopPanels}, {C::BwZonesFromPhoto, M::DevelopPanels}, {C::BwZoneMap, M::DevelopPanels},
    {C::CopyDevelop, M::DevelopPanels}, {C::PasteDevelop, M::DevelopPanels},
    {C::PasteDevelopAll, M::DevelopPanels},
    {C::Perspective, M::Perspective}, {C::ApplyPerspective, M::Perspective},
    {C::ToolLiquify, M::Liquify}, {C::ApplyLiquify, M::Liquify}, {C::CancelLiquify, M::Liquify},
    {C::ResetLiquify, M::Liquify},
    {C::ToolCrop, M::CropTool}, {C::ApplyCrop, M::CropTool}, {C::Straighten, M::CropTool},
    {C::Merge, M::Merge},
    {C::ToggleLibrary, M::Library}, {C::LibraryFolder, M::Library},
    {C::CheckUpdates, M::ReleaseCheck},
    {C::Settings, M::SettingsWindow}, {C::About, M::SettingsWindow},
    {C::SaveDevelopPreset, M::Presets}, {C::SaveEditPreset, M::Presets},
    {C::ToolMove, M::MoveTool},
    {C::ToolMarquee, M::SelectionTools}, {C::ToolLasso, M::SelectionTools}, {C::ToolPolyLasso, M::SelectionTools},
    {C::ToolMagLasso, M::SelectionTools}, {C::ToolQuickSelect, M::SelectionTools},
    {C::ToolMagicWand, M::SelectionTools},
    {C::ToolPen, M::PenTool},
    {C::ToolBrush, M::Painting}, {C::ToolMixer, M::Painting}, {C::ToolEraser, M::Painting},
    {C::ToolDodge, M::Painting}, {C::ToolBurn, M::Painting}, {C::ToolBucket, M::Painting},
    {C::ToolGradient, M::Painting}, {C::ToolEyedropper, M::Painting},
    {C::ToolHeal, M::Retouching}, {C::ToolPatch, M::Retouching}, {C::ToolRemove, M::Retouching},
    {C::ToolClone, M::Retouching},
    {C::ToolZoom, M::ZoomTool},
};
// clang-format on

template <class T, std::size_t N>
constexpr const T* find_in(const std::pair<Command, T> (&table)[N], Command c) {
  for (const auto& [id, v] : table)
    if (id == c) return &v;
  return nullptr;
}

int alt_shift_count(Command c) {
  const auto ch = shortcut(c);
  return ch ? int(ch->alt) + int(ch->shift) : 0;
}

}  // namespace

std::optional<Command> from_value(unsigned v) {
  if (v >= COUNT || v == GAP) return std::nullopt;
  return static_cast<Command>(v);
}

bool valid(Command c) {
  return from_value(value(c)).has_value();
}

std::span<const Command> all() {
  return ALL;
}

Family family(Command c) {
  return FAMILIES[value(c) < COUNT ? value(c) : 0];
}

std::string_view label_key(Command c) {
  return value(c) < COUNT ? LABELS[value(c)] : std::string_view{};
}

std::string_view icon(Command c) {
  if (!valid(c)) return {};
  return std::string_view(GLYPHS[value(c)].bytes, 3);
}

std::optional<Chord> shortcut(Command c) {
  if (const Chord* ch = find_in(CHORDS, c)) return *ch;
  return std::nullopt;
}

std::optional<std::uint8_t> plain_key(Command c) {
  if (const std::uint8_t* k = find_in(PLAIN_KEYS, c)) return *k;
  return std::nullopt;
}

std::span<const Command> display_order() {
  return DISPLAY_ORDER;
}

std::span<const Command> chord_order() {
  static const std::vector<Command> order = [] {
    std::vector<Command> all(std::begin(DISPLAY_ORDER), std::end(DISPLAY_ORDER));
    all.push_back(C::SearchActions);
    std::erase_if(all, [](Command c) { return !shortcut(c); });
    std::stable_sort(all.begin(), all.end(),
                     [](Command a, Command b) { return alt_shift_count(a) > alt_shift_count(b); });
    return all;
  }();
  return order;
}

std::optional<std::uint8_t> tool_of(Command c) {
  if (const std::uint8_t* t = find_in(TOOLS, c)) return *t;
  return std::nullopt;
}

std::optional<Module> awaits(Command c) {
  if (const Module* m = find_in(AWAITING, c)) return *m;
  return std::nullopt;
}

}  // namespace command
