// "Get Image", the image reply step, the bitmap records and "Save Image".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "protocol/console_state.h"

namespace k4 {

// An uncompressed 8-bit grey bitmap file: file header, info header, 256-entry palette, rows.
inline constexpr size_t BMP_FILE_HEADER_SIZE = 14;
inline constexpr size_t BMP_INFO_HEADER_SIZE = 40;
inline constexpr size_t BMP_PALETTE_SIZE = 256 * 4;
inline constexpr size_t DIB_INFO_SIZE = BMP_INFO_HEADER_SIZE + BMP_PALETTE_SIZE;    // 1,064
inline constexpr uint32_t BMP_PIXEL_OFFSET = BMP_FILE_HEADER_SIZE + DIB_INFO_SIZE;  // 1,078

// Pixels per metre and colours used, as the capture and the view write them into the record.
inline constexpr int32_t CAPTURE_PELS_PER_METER = 3840;
inline constexpr int32_t DRAW_PELS_PER_METER = 12;

// The image progress bar moves when the byte count is 5,120 modulo 10,240.
inline constexpr uint32_t IMAGE_PROGRESS_PERIOD = 10240;
inline constexpr uint32_t IMAGE_PROGRESS_PHASE = 5120;

// The last completed capture: its pixels in the order received (first row = bottom row).
struct CapturedImage {
    bool valid = false;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;
};

class ImageCapture {
  public:
    explicit ImageCapture(ConsoleState& cs);

    void OnGetImage();        // button 1035
    void OnImageReplyByte();  // every byte of a 0x24 reply from the eighth on
    void OnSaveImage();       // button 1036

    const CapturedImage& Captured() const { return m_captured; }

    // The bitmap-info record (info header and palette) and the file header describe the kept
    // capture. CaptureFill runs when a capture completes (and alone writes the file header);
    // the view runs DrawFill before every draw. Save writes the record as it is at that moment.
    void CaptureFill();
    void DrawFill();
    const std::array<uint8_t, DIB_INFO_SIZE>& DibInfo() const { return m_dibInfo; }
    const std::array<uint8_t, BMP_FILE_HEADER_SIZE>& FileHeader() const { return m_fileHeader; }

    // The whole file that Save Image writes: file header, record, rows.
    std::vector<uint8_t> FileBytes() const;

  private:
    void FillInfoHeader(int32_t pelsPerMeter, uint32_t colorsUsed);
    void CompleteCapture(uint32_t count, uint32_t pixelCount);

    ConsoleState& m_cs;
    CapturedImage m_captured;
    std::array<uint8_t, DIB_INFO_SIZE> m_dibInfo{};
    std::array<uint8_t, BMP_FILE_HEADER_SIZE> m_fileHeader{};
};

}  // namespace k4
