/*
 * Builds an 8-bit greyscale BMP in one buffer and saves it. BmpFileBytes sizes the buffer, then
 * has the file header, info header and palette written one behind the other, with the pixels after
 * them. Fields are stored byte by byte, so the result depends on neither the machine's byte order
 * nor struct padding.
 */
#include "image/bmp_file.h"

namespace k4 {

namespace {

void PutU16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Least significant byte first, as BMP requires: 0x12345678 is stored as 78 56 34 12.
void PutU32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

}  // namespace

void FillBmpInfoHeader(uint8_t* h, int32_t width, int32_t height, int32_t pelsPerMeter,
                       uint32_t colorsUsed) {
    // Unsigned from here on, so the product for the image size cannot be a signed overflow.
    const auto w = static_cast<uint32_t>(width);
    const auto ht = static_cast<uint32_t>(height);
    PutU32(h + 0, BMP_INFO_HEADER_SIZE);
    PutU32(h + 4, w);
    PutU32(h + 8, ht);  // positive: rows bottom-up
    PutU16(h + 12, 1);  // planes
    PutU16(h + 14, 8);  // bits per pixel
    PutU32(h + 16, 0);  // no compression
    PutU32(h + 20, w * ht);
    PutU32(h + 24, static_cast<uint32_t>(pelsPerMeter));
    PutU32(h + 28, static_cast<uint32_t>(pelsPerMeter));
    PutU32(h + 32, colorsUsed);
    PutU32(h + 36, 0);  // important colours
}

// Entry i is the grey of level i, which makes a pixel's value its brightness. Without
// writeReserved the fourth byte of each entry keeps what the caller's buffer held.
void FillBmpPalette(uint8_t* palette, bool writeReserved) {
    for (size_t i = 0; i < 256; ++i) {
        uint8_t* entry = palette + 4 * i;
        entry[0] = entry[1] = entry[2] = static_cast<uint8_t>(i);  // blue, green, red
        if (writeReserved)
            entry[3] = 0;
    }
}

void FillBmpFileHeader(uint8_t* f, uint32_t pixelCount) {
    f[0] = 'B';
    f[1] = 'M';
    // The file's total size: the pixels and everything in front of them.
    PutU32(f + 2, pixelCount + BMP_PIXEL_OFFSET);
    PutU16(f + 6, 0);
    PutU16(f + 8, 0);
    PutU32(f + 10, BMP_PIXEL_OFFSET);
}

std::vector<uint8_t> BmpFileBytes(int32_t width, int32_t height, const uint8_t* pixels,
                                  int32_t pelsPerMeter, uint32_t colorsUsed) {
    // A width or height of zero or less gives no pixels: the result is then headers and palette
    // only, and the pixels pointer is not read.
    const uint32_t count =
        width > 0 && height > 0 ? static_cast<uint32_t>(width) * static_cast<uint32_t>(height) : 0;
    std::vector<uint8_t> out(BMP_PIXEL_OFFSET + count, 0);
    FillBmpFileHeader(out.data(), count);
    FillBmpInfoHeader(out.data() + BMP_FILE_HEADER_SIZE, width, height, pelsPerMeter, colorsUsed);
    FillBmpPalette(out.data() + BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE, true);
    // Copied in the order given, so the caller's first row is the bottom one when height is
    // positive.
    if (count > 0)
        std::copy(pixels, pixels + count, out.begin() + BMP_PIXEL_OFFSET);
    return out;
}

// The whole file is built in memory before the disk is touched; the outcome and the reason come
// from WriteFileReplacing.
FileWriteResult SaveBmpFile(const std::string& path, int32_t width, int32_t height,
                            const uint8_t* pixels, std::string& reason) {
    const std::vector<uint8_t> bytes = BmpFileBytes(width, height, pixels);
    return WriteFileReplacing(path, bytes.data(), bytes.size(), reason);
}

}  // namespace k4
