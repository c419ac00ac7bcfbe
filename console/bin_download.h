// Bin file download into the module, verify and reset.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "console/console_state.h"
#include "download/bin_image.h"

namespace k4 {

inline constexpr int DOWNLOAD_PROGRESS_MAX = 1000;
// An answer the module has owed for longer than this is taken as lost (a 121-byte packet takes
// 126 ms on the line at 9600 baud).
inline constexpr std::chrono::milliseconds DOWNLOAD_ANSWER_WAIT{1000};

// The image being downloaded: the file read by the last Start Download, padded with 0xFF to a
// whole number of packets. The buffer is sized to the padded image, so it holds only what the
// file needs.
extern std::vector<uint8_t> g_binBuffer;
extern uint32_t g_nBinLength;    // length of the file, without padding
extern uint32_t g_nPacketCount;  // packets in the padded image
extern BinDigestBytes g_binDigest;

class BinDownload {
  public:
    // Takes the console's download, verify and reset replies until it is destroyed.
    explicit BinDownload(ConsoleState& cs);
    virtual ~BinDownload();
    BinDownload(const BinDownload&) = delete;
    BinDownload& operator=(const BinDownload&) = delete;

    void OnBrowseBinFile();    // button 1017
    void OnBinTypeChange();    // list 1049
    void OnAddressChange();    // edit 1051
    void OnStartDownload();    // button 1018
    void OnDownloadReply();    // reply 0x57
    void OnVerifyReplyByte();  // reply 0xE1
    void OnResetReply();       // reply 0xE0
    // The link was closed or re-opened: an answer owed on the old one will not come.
    void OnLinkChanged();

  protected:
    // One read from the bin file, as read(2). Overridden by tests that need a failing disk.
    virtual ssize_t ReadBinFile(int fd, uint8_t* buffer, size_t length);
    // The monotonic clock. Overridden by tests.
    virtual std::chrono::steady_clock::time_point Now() const;

  private:
    bool LoadBinFile();
    void ServePacket(uint32_t n);
    void AutoReset(bool statusLineEnd);
    void WriteOwingAnswer(const uint8_t* data, size_t length);

    ConsoleState& m_cs;
    DownloadPacket m_packet{};  // the packet being written
    // A frame or packet written to the module earns one answer. These are the answers not yet
    // come, and when the last of those writes went out.
    uint32_t m_nRepliesOwed = 0;
    std::chrono::steady_clock::time_point m_tReplyOwedSince{};
    // How many of the coming answers belong to transfers that Start Download gave up: each asks
    // for a packet of an old image (or is the acceptance of an old start frame) and is not
    // served. Counted at every press, so pressing again before they came keeps them counted.
    uint32_t m_nStaleReplies = 0;
};

}  // namespace k4
