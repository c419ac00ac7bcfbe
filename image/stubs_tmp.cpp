// Placeholder bodies until the image subsystem lands.
#include "image/image_capture.h"
namespace k4 {
ImageCapture::ImageCapture(ConsoleState& cs) : m_cs(cs) {}
void ImageCapture::OnGetImage() {}
void ImageCapture::OnImageReplyByte() {}
void ImageCapture::OnSaveImage() {}
}  // namespace k4
