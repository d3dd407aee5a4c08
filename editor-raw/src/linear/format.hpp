// The fixed layout of the program's own linear DNG files: the numbers that the writer
// (dngwrite) puts into a file and the linear DNG reader looks for. Constants only, so that both
// sides agree on one definition; every thread may read them.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace linear {

// TIFF field types; the writer uses no others.
inline constexpr std::uint16_t TYPE_BYTE = 1;
inline constexpr std::uint16_t TYPE_ASCII = 2;
inline constexpr std::uint16_t TYPE_SHORT = 3;
inline constexpr std::uint16_t TYPE_LONG = 4;
inline constexpr std::uint16_t TYPE_RATIONAL = 5;
inline constexpr std::uint16_t TYPE_SRATIONAL = 10;

// Tags of the file, TIFF 6.0, EXIF and DNG 1.4 numbering.
namespace tag {
inline constexpr std::uint16_t NEW_SUBFILE_TYPE = 254;
inline constexpr std::uint16_t IMAGE_WIDTH = 256;
inline constexpr std::uint16_t IMAGE_LENGTH = 257;
inline constexpr std::uint16_t BITS_PER_SAMPLE = 258;
inline constexpr std::uint16_t COMPRESSION = 259;
inline constexpr std::uint16_t PHOTOMETRIC = 262;
inline constexpr std::uint16_t MAKE = 271;
inline constexpr std::uint16_t MODEL = 272;
inline constexpr std::uint16_t STRIP_OFFSETS = 273;
inline constexpr std::uint16_t ORIENTATION = 274;
inline constexpr std::uint16_t SAMPLES_PER_PIXEL = 277;
inline constexpr std::uint16_t ROWS_PER_STRIP = 278;
inline constexpr std::uint16_t STRIP_BYTE_COUNTS = 279;
inline constexpr std::uint16_t PLANAR_CONFIGURATION = 284;
inline constexpr std::uint16_t SOFTWARE = 305;
inline constexpr std::uint16_t PREDICTOR = 317;
inline constexpr std::uint16_t TILE_WIDTH = 322;
inline constexpr std::uint16_t TILE_LENGTH = 323;
inline constexpr std::uint16_t TILE_OFFSETS = 324;
inline constexpr std::uint16_t TILE_BYTE_COUNTS = 325;
inline constexpr std::uint16_t SUB_IFDS = 330;
inline constexpr std::uint16_t SAMPLE_FORMAT = 339;
inline constexpr std::uint16_t EXPOSURE_TIME = 33434;
inline constexpr std::uint16_t F_NUMBER = 33437;
inline constexpr std::uint16_t EXIF_IFD = 34665;
inline constexpr std::uint16_t ISO_SPEED_RATINGS = 34855;
inline constexpr std::uint16_t FOCAL_LENGTH = 37386;
inline constexpr std::uint16_t LENS_MODEL = 42036;
inline constexpr std::uint16_t DNG_VERSION = 50706;
inline constexpr std::uint16_t DNG_BACKWARD_VERSION = 50707;
inline constexpr std::uint16_t UNIQUE_CAMERA_MODEL = 50708;
inline constexpr std::uint16_t LINEARIZATION_TABLE = 50712;
inline constexpr std::uint16_t BLACK_LEVEL_REPEAT_DIM = 50713;
inline constexpr std::uint16_t BLACK_LEVEL = 50714;
inline constexpr std::uint16_t WHITE_LEVEL = 50717;
inline constexpr std::uint16_t COLOR_MATRIX1 = 50721;
inline constexpr std::uint16_t COLOR_MATRIX2 = 50722;
inline constexpr std::uint16_t CAMERA_CALIBRATION1 = 50723;
inline constexpr std::uint16_t CAMERA_CALIBRATION2 = 50724;
inline constexpr std::uint16_t ANALOG_BALANCE = 50727;
inline constexpr std::uint16_t AS_SHOT_NEUTRAL = 50728;
inline constexpr std::uint16_t AS_SHOT_WHITE_XY = 50729;
inline constexpr std::uint16_t BASELINE_EXPOSURE = 50730;
inline constexpr std::uint16_t DNG_PRIVATE_DATA = 50740;
inline constexpr std::uint16_t CALIBRATION_ILLUMINANT1 = 50778;
inline constexpr std::uint16_t CALIBRATION_ILLUMINANT2 = 50779;
inline constexpr std::uint16_t ORIGINAL_RAW_FILE_NAME = 50827;
inline constexpr std::uint16_t FORWARD_MATRIX1 = 50964;
inline constexpr std::uint16_t FORWARD_MATRIX2 = 50965;
inline constexpr std::uint16_t PREVIEW_COLOR_SPACE = 50970;
}  // namespace tag

// Values the writer stores and the reader tests for.
inline constexpr std::uint16_t PHOTOMETRIC_LINEAR_RAW = 34892;
inline constexpr std::uint16_t PHOTOMETRIC_RGB = 2;
inline constexpr std::uint16_t PHOTOMETRIC_YCBCR = 6;
inline constexpr std::uint16_t COMPRESSION_NONE = 1;
inline constexpr std::uint16_t COMPRESSION_JPEG = 7;
inline constexpr std::uint16_t COMPRESSION_DEFLATE = 8;
inline constexpr std::uint16_t PREDICTOR_NONE = 1;
// The floating-point predictors of DNG 1.4; their byte strides are 1, 2 and 4 times the
// samples per pixel.
inline constexpr std::uint16_t PREDICTOR_FLOAT = 3;
inline constexpr std::uint16_t PREDICTOR_FLOAT_X2 = 34894;
inline constexpr std::uint16_t PREDICTOR_FLOAT_X4 = 34895;
inline constexpr std::uint16_t SAMPLE_FORMAT_FLOAT = 3;
inline constexpr std::uint16_t ILLUMINANT_D65 = 21;
inline constexpr std::uint32_t PREVIEW_SRGB = 2;
inline constexpr std::array<std::uint8_t, 4> DNG_VERSION_1_4 = {1, 4, 0, 0};

// Image data: binary16 samples in square tiles of this side.
inline constexpr std::uint32_t TILE_SIDE = 256;
inline constexpr std::uint16_t SAMPLE_BITS = 16;

// DNGPrivateData starts with these 9 bytes ("Verdalux" and a zero byte); the private text
// follows without a terminator. A shorter or different block carries no private text.
inline constexpr std::string_view PRIVATE_PREFIX{"Verdalux\0", 9};

}  // namespace linear
