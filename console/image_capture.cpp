#include "console/image_capture.h"

#include <algorithm>
#include <string>

#include "base/format.h"
#include "console/control_ids.h"
#include "image/bmp_file.h"
#include "image/safe_file.h"
#include "protocol/command_frames.h"

namespace k4 {

namespace {

// Bytes of a whole reply that carries n pixels: header, start mark, pixels, check byte, end mark.
constexpr uint32_t ReplySize(uint32_t n) {
    return static_cast<uint32_t>(FRAME_SIZE + DATA_PACKET_OVERHEAD) + n;
}

}  // namespace

ImageCapture::ImageCapture(ConsoleState& cs) : m_cs(cs) {
    m_cs.SetImageHandler(this);
}

ImageCapture::~ImageCapture() {
    // Another handler may have been registered since; only our own registration is taken back, so
    // the state never keeps a pointer to this destroyed object.
    if (m_cs.ImageHandler() == this)
        m_cs.SetImageHandler(nullptr);
}

void ImageCapture::OnGetImage() {
    m_cs.ClearLogs();
    m_cs.SendFrame(ReadImageFrame());
    m_cs.AppendStatus("\r\nCollecting the fingerprint...\r\n");
    m_cs.RefreshView();
}

void ImageCapture::OnImageReplyByte() {
    const uint32_t c = m_cs.m_nRxCount;
    if (m_cs.m_bMatchAnyPending == 1 && c == FRAME_SIZE) {
        // The image reply that answers a 1:N Match is not shown: its header and the pixels it
        // announces are dropped unread, not taken for frames.
        m_cs.m_bMatchAnyPending = 0;
        // Without a trailer length there is nothing more to drop, and the message then counts the
        // header alone.
        const uint32_t rest = m_cs.ReplyTrailer().value_or(0);
        m_cs.AppendStatus(
            StrFormat("\r\nImage reply taken as the answer to 1:N Match: not shown, its %u bytes "
                      "dropped.\r\n",
                      static_cast<uint32_t>(FRAME_SIZE) + rest));
        m_cs.DiscardReply(rest, false);
        m_cs.RefreshView();
        return;
    }
    const auto width = static_cast<uint32_t>(m_cs.m_imageView.m_nImageWidth);
    const auto height = static_cast<uint32_t>(m_cs.m_imageView.m_nImageHeight);
    // The expected size comes from the image view's settings, not from the reply: 200 x 200 gives
    // 40,000 pixels.
    const uint32_t n = width * height;
    const Meaning m = m_cs.ReplyMeaning();

    // A failed reply ends here and leaves m_captured alone, so the previous image can still be
    // drawn and saved.
    if (!m.Ok()) {
        m_cs.AppendStatus(m.verdict == Verdict::TimedOut ? "\r\nTime out !"
                                                         : "\r\ncollect falied !");
        m_cs.EndReply();
        m_cs.RefreshView();
        return;
    }
    // Tested before the progress steps, because CompleteCapture ends the reply and nothing after
    // it may use the old count.
    if (m_cs.ReplyComplete()) {
        CompleteCapture(c, n);
        return;
    }
    if (c == FRAME_SIZE && ReplySize(n) > RX_BUFFER_SIZE) {
        // The packet would not fit the receive buffer: refuse it before any pixel arrives.
        m_cs.AppendStatus(
            StrFormat("\r\nImage of %u x %u pixels is too large to receive, "
                      "reply dropped !",
                      width, height));
        // Its packet follows all the same: the pixels are dropped unread, not taken for frames.
        m_cs.DiscardReply(n + static_cast<uint32_t>(DATA_PACKET_OVERHEAD));
        m_cs.RefreshView();
        return;
    }
    // With n = 40,000 the bar goes to 12 at c = 5,120 (512,000 / 40,000, rounded down) and to 38
    // at c = 15,360. The test for zero guards the division.
    if (c % IMAGE_PROGRESS_PERIOD == IMAGE_PROGRESS_PHASE && n != 0) {
        m_cs.host().SetProgressPos(IDC_PROGRESS_IMAGE, static_cast<int>(c * 100 / n));
        m_cs.RefreshView();
    }
    // c includes the reply header, so the bar is full a little before the last pixel is in.
    if (c >= n) {
        m_cs.host().SetProgressPos(IDC_PROGRESS_IMAGE, 100);
        m_cs.RefreshView();
    }
}

void ImageCapture::CompleteCapture(uint32_t count, uint32_t pixelCount) {
    // The end mark is the last byte, at count - 1, so the check byte stands at count - 2.
    g_rxBuffer[count - 2] = 0;  // the packet's check byte
    const uint8_t* pixels = g_rxBuffer + DATA_PAYLOAD_OFFSET;
    m_captured.valid = true;
    m_captured.width = m_cs.m_imageView.m_nImageWidth;
    m_captured.height = m_cs.m_imageView.m_nImageHeight;
    // A copy, because the receive buffer is shared with later replies. It must come before
    // CaptureFill, which takes the size for the file header from this vector.
    m_captured.pixels.assign(pixels, pixels + pixelCount);
    m_cs.host().InvalidateImage();
    m_cs.AppendStatus("\r\n Collecte Success!");
    CaptureFill();
    m_cs.EndReply();
    m_cs.RefreshView();
}

void ImageCapture::FillInfoHeader(int32_t pelsPerMeter, uint32_t colorsUsed) {
    FillBmpInfoHeader(m_dibInfo.data(), m_captured.width, m_captured.height, pelsPerMeter,
                      colorsUsed);
}

void ImageCapture::CaptureFill() {
    FillInfoHeader(CAPTURE_PELS_PER_METER, 0);
    // The palette follows the info header directly in the same record, hence the offset.
    FillBmpPalette(m_dibInfo.data() + BMP_INFO_HEADER_SIZE, false);
    FillBmpFileHeader(m_fileHeader.data(), static_cast<uint32_t>(m_captured.pixels.size()));
}

void ImageCapture::DrawFill() {
    FillInfoHeader(DRAW_PELS_PER_METER, 256);
    FillBmpPalette(m_dibInfo.data() + BMP_INFO_HEADER_SIZE, true);
}

std::vector<uint8_t> ImageCapture::FileBytes() const {
    std::vector<uint8_t> out;
    out.reserve(BMP_PIXEL_OFFSET + m_captured.pixels.size());
    out.insert(out.end(), m_fileHeader.begin(), m_fileHeader.end());
    out.insert(out.end(), m_dibInfo.begin(), m_dibInfo.end());
    out.insert(out.end(), m_captured.pixels.begin(), m_captured.pixels.end());
    return out;
}

void ImageCapture::OnSaveImage() {
    if (!m_captured.valid) {
        m_cs.MessageBox("No fingerprint image yet: press Get Image first!");
        return;
    }
    FileDialogSpec request;
    request.save = true;
    request.defaultName = "fingerprints";
    request.defaultExt = "fingerprints";
    request.filter = "fingerprints files (*.BMP)|*.BMP|";
    std::string path;
    if (!m_cs.host().DoFileDialog(request, path))
        return;

    const std::vector<uint8_t> bytes = FileBytes();
    std::string reason;
    switch (WriteFileReplacing(path, bytes.data(), bytes.size(), reason)) {
        case FileWriteResult::Written:
            break;
        case FileWriteResult::CannotOpen:
            m_cs.MessageBox("can not open destination file!");
            break;
        case FileWriteResult::Refused:  // the status log says which rule
            m_cs.AppendStatus("\r\nThe image was not saved: " + reason + ".");
            m_cs.RefreshView();
            m_cs.MessageBox("can not open destination file!");
            break;
        case FileWriteResult::WriteFailed:
            m_cs.MessageBox("can not write destination file! (" + reason +
                            ")\r\nThe image was not saved.");
            break;
        case FileWriteResult::Damaged:
            m_cs.MessageBox("can not write destination file! (" + reason +
                            ")\r\nThe file may hold only part of the image.");
            break;
    }
}

}  // namespace k4
