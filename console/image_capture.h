// "Get Image", the image reply step, the bitmap records and "Save Image".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "console/console_state.h"
#include "image/bmp_file.h"

namespace k4 {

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
    // Takes the console's image replies until it is destroyed.
    explicit ImageCapture(ConsoleState& cs);
    ~ImageCapture();
    ImageCapture(const ImageCapture&) = delete;
    ImageCapture& operator=(const ImageCapture&) = delete;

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
