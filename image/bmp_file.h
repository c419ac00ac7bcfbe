// The 8-bit grey BMP file: file header, info header, 256-entry grey palette, pixel rows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "image/safe_file.h"

namespace k4 {

inline constexpr size_t BMP_FILE_HEADER_SIZE = 14;
inline constexpr size_t BMP_INFO_HEADER_SIZE = 40;
inline constexpr size_t BMP_PALETTE_SIZE = 256 * 4;
inline constexpr size_t DIB_INFO_SIZE = BMP_INFO_HEADER_SIZE + BMP_PALETTE_SIZE;    // 1,064
inline constexpr uint32_t BMP_PIXEL_OFFSET = BMP_FILE_HEADER_SIZE + DIB_INFO_SIZE;  // 1,078

// Pixels per metre and colours used, as the capture and the view write them into the record.
inline constexpr int32_t CAPTURE_PELS_PER_METER = 3840;
inline constexpr int32_t DRAW_PELS_PER_METER = 12;

// The 40-byte info header of a bottom-up 8-bit image, uncompressed.
void FillBmpInfoHeader(uint8_t* header, int32_t width, int32_t height, int32_t pelsPerMeter,
                       uint32_t colorsUsed);
// Entry i = i, i, i (blue, green, red); the fourth byte is written (0) only when asked.
void FillBmpPalette(uint8_t* palette, bool writeReserved);
// "BM", file size, two reserved words, the pixel offset.
void FillBmpFileHeader(uint8_t* header, uint32_t pixelCount);

// The whole file for width x height pixels (rows in the order received, first = bottom), with
// the given resolution and colours-used fields.
std::vector<uint8_t> BmpFileBytes(int32_t width, int32_t height, const uint8_t* pixels,
                                  int32_t pelsPerMeter = DRAW_PELS_PER_METER,
                                  uint32_t colorsUsed = 256);

// Writes such a file whole or not at all (WriteFileReplacing).
FileWriteResult SaveBmpFile(const std::string& path, int32_t width, int32_t height,
                            const uint8_t* pixels, std::string& reason);

}  // namespace k4
