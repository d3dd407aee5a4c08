// PSD file layout outside the layer records themselves: header, colour mode data, image resources,
// the layer and mask information section with its section-level blocks, and the composite image.
// For the PSD reader's own parts only.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/mod.hpp"
#include "io/mod.hpp"
#include "psd/reader.hpp"

namespace psd {

// The header's canvas and its channel count (colour planes, merged transparency and the
// document's channels).
struct Header {
  Frame frame;
  std::uint16_t channels = 0;
};

// The reader's text for a file without the PSD signature: no feature of a PSD it cannot read.
inline constexpr std::string_view NOT_A_PSD = "not a PSD";

// Reads and checks the 26-byte header; layouts this reader does not know are Unsupported.
std::expected<Header, io::FileError> read_header(PsdReader& r);

// Passes over the colour mode data.
std::expected<void, io::FileError> skip_mode_data(PsdReader& r);

// Image resources: the kept ones, the working space's profile and the channel names.
struct Resources {
  std::vector<document::ImageResource> kept;
  std::optional<std::vector<std::uint8_t>> icc;
  std::vector<std::string> pascal_names, unicode_names;
};

// Reads the image resources section; the dropped ones are counted among the warnings.
std::expected<Resources, io::FileError> read_resources(PsdReader& r, PsdWarnings& warnings);

// The colour planes of a mode: 1 gray, 4 CMYK, else 3.
std::size_t colour_planes(std::uint8_t mode);

// Reads a layer info block from the reader's position into the document's layers, bounded by the
// file only (the caller moves to where the block's length says afterwards); true when its layer
// count says the merged image holds a transparency plane.
using LayerInfoReader = std::function<std::expected<bool, io::FileError>(PsdReader& r)>;

// Reads the layer and mask information section: the layer info through `read_info`, the global
// mask, then the section-level blocks, where a 16-bit file keeps its layer info ("Lr16") when
// `layers` is still empty. True when the merged image holds a transparency plane.
std::expected<bool, io::FileError> read_layer_section(PsdReader& r,
                                                      const std::vector<document::Layer>& layers,
                                                      const LayerInfoReader& read_info);

// The memory an import will hold beyond its layers, from the header alone: the merged picture
// with what an open document keeps beside it when the file has no layers, else the document's
// channels. Charged before any merged pixel is decoded, so that a file this machine cannot hold
// is refused rather than filling its memory.
std::uint64_t import_estimate(const Header& h, bool merged_alpha, bool layered);

// What the merged image gives a file without layers: its picture and, in CMYK, the K plane.
struct MergedImage {
  std::optional<raster::Rgba16Raster> pixels, k_plane;
};

// Reads the merged image. The planes after the colour planes and the merged transparency become
// the document's channels, named from the resources; the colour planes and the transparency are
// decoded only when `doc` has no layers, into the returned picture.
std::expected<MergedImage, io::FileError> read_merged_image(PsdReader& r, const Header& h,
                                                            bool merged_alpha,
                                                            const Resources& resources,
                                                            document::DocumentContent& doc,
                                                            ImportBudget& budget);

}  // namespace psd
