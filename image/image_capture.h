// "Get Image", the image reply step, and "Save Image".
#pragma once

#include <cstdint>
#include <vector>

#include "protocol/console_state.h"

namespace k4 {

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

private:
    ConsoleState& m_cs;
    CapturedImage m_captured;
};

}  // namespace k4
