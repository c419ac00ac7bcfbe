// Bin file download into the module, verify and reset.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "protocol/console_state.h"

namespace k4 {

inline constexpr uint32_t BIN_PACKET_SIZE = 120;     // image bytes per download packet
inline constexpr size_t DOWNLOAD_PACKET_SIZE = 121;  // image bytes and their XOR
inline constexpr uint8_t COMPLETE_MARK = 0x80;       // P1 of the reply that ends a transfer
inline constexpr size_t BIN_DIGEST_SIZE = 8;
inline constexpr uint64_t MAX_BIN_FILE_LENGTH = 327679919;  // padded: 2,730,666 packets
inline constexpr int DOWNLOAD_PROGRESS_MAX = 1000;
inline constexpr size_t ADDRESS_FIELD_SIZE = 20;  // address text with its terminator
// An answer the module has owed for longer than this is taken as lost (a 121-byte packet takes
// 126 ms on the line at 9600 baud).
inline constexpr std::chrono::milliseconds DOWNLOAD_ANSWER_WAIT{1000};

// The image being downloaded: the file read by the last Start Download, padded with 0xFF to a
// whole number of packets. The buffer is sized to the padded image, so it holds only what the
// file needs.
extern std::vector<uint8_t> g_binBuffer;
extern uint32_t g_nBinLength;    // length of the file, without padding
extern uint32_t g_nPacketCount;  // packets in the padded image
extern std::array<uint8_t, BIN_DIGEST_SIZE> g_binDigest;

// Padded length of a file of this length: 1 to 120 bytes of 0xFF are added.
constexpr uint32_t PaddedBinLength(uint32_t fileLength) {
    return fileLength + (BIN_PACKET_SIZE - fileLength % BIN_PACKET_SIZE);
}

// Byte j is the XOR of the bytes at offsets j, j + 8, j + 16, ...
std::array<uint8_t, BIN_DIGEST_SIZE> BinDigest(const uint8_t* data, size_t length);

// F5 57 b3 b2 b1 b0 chk F5: the value most significant byte first, chk the XOR of bytes 1 to 5.
CommandFrame MakeDownloadFrame(uint32_t value);

// "0x" or "0X" followed by hex digits; only the first 19 characters count and the value keeps
// the last eight digits. False when the text is not of that form.
bool ParseDownloadAddress(std::string_view text, uint32_t& address);

class BinDownload {
  public:
    explicit BinDownload(ConsoleState& cs);
    virtual ~BinDownload() = default;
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
    std::array<uint8_t, DOWNLOAD_PACKET_SIZE> m_packet{};  // the packet being written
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
