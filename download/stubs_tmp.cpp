// Placeholder bodies until the download subsystem lands.
#include "download/bin_download.h"
namespace k4 {
BinDownload::BinDownload(ConsoleState& cs) : m_cs(cs) {}
void BinDownload::OnBrowseBinFile() {}
void BinDownload::OnBinTypeChange() {}
void BinDownload::OnAddressChange() {}
void BinDownload::OnStartDownload() {}
void BinDownload::OnDownloadReply() {}
void BinDownload::OnVerifyReplyByte() {}
void BinDownload::OnResetReply() {}
}  // namespace k4
