// K4Module's download: the start and address frames, the packets, and the digest the
// verify reports.
#include <algorithm>

#include "sim/k4_module.h"
#include "sim/module_detail.h"

namespace k4 {

using sim_detail::Hex;
using sim_detail::Xor;

namespace {

constexpr uint32_t FIRST_FLAGGED_PACKET = 0x8000;  // its request carries P1 = 0x80

}  // namespace

// Serves both the start and the address frame, which m_dl tells apart. The four parameter bytes
// form one big-endian number.
void K4Module::OnDownloadFrame(const uint8_t* f) {
    const uint32_t value = static_cast<uint32_t>(f[2]) << 24 | f[3] << 16 | f[4] << 8 | f[5];
    if (m_dl == Dl::Address) {
        m_download.address = value;
        Log("download address " + std::to_string(value));
        if (auto forced = TakeForcedResult()) {
            DownloadFailed(*forced, 0);
            return;
        }
        RequestPacket(0);
        return;
    }
    // The rest of the record starts afresh, but the reset count spans downloads.
    const unsigned resets = m_download.resets;
    m_download = SimDownload{};
    m_download.resets = resets;
    m_download.started = true;
    // The top bit tells a user file from a program and the other 31 bits are the length:
    // 0x80001000 is a user file of 4096 bytes.
    m_download.userFile = (f[2] & 0x80) != 0;
    m_download.length = value & 0x7FFFFFFFu;
    Log(std::string("download of a ") + (m_download.userFile ? "user file" : "program") + ", " +
        std::to_string(m_download.length) + " bytes");
    if (auto forced = TakeForcedResult()) {
        DownloadFailed(*forced, 0);
        return;
    }
    if (m_download.length == 0 || m_download.length % DOWNLOAD_DATA_SIZE) {
        DownloadFailed(RESULT_BAD_FORMAT, 0);
        return;
    }
    if (m_download.length > m_opt.maxDownload) {
        DownloadFailed(RESULT_TOO_LONG, 0);
        return;
    }
    // Caps the memory set aside at 4 MiB, whatever length the host names; a longer download grows
    // as its packets come.
    m_download.data.reserve(std::min<size_t>(m_download.length, 4u << 20));
    if (m_download.userFile) {
        m_dl = Dl::Address;
        Reply(CMD_DOWNLOAD_START, 0, 0, RESULT_OK);
    } else {
        RequestPacket(0);
    }
}

// A request is the RESULT_OK reply with the packet number in its parameters, 0x1234 as 0x12 and
// 0x34. m_rx turns to packets before the reply, since the host's next bytes are data and no longer
// a frame.
void K4Module::RequestPacket(uint32_t n) {
    m_wantedPacket = n;
    m_dl = Dl::Packet;
    m_rx = Rx::Packet;
    m_packet.clear();
    m_packetLastByte = m_now;
    Reply(CMD_DOWNLOAD_START, (n >> 8) & 0xFF, n & 0xFF, RESULT_OK);
}

void K4Module::DownloadFailed(uint8_t code, uint32_t packet) {
    m_dl = Dl::Idle;
    m_rx = Rx::Frame;
    m_packet.clear();
    Reply(CMD_DOWNLOAD_START, (packet >> 8) & 0xFF, packet & 0xFF, code);
}

// Needs a whole packet in m_packet, the data and then the check byte. A wrong check byte ends the
// download: DownloadFailed goes idle and the packet is not asked for again.
void K4Module::OnPacket() {
    const uint32_t n = m_wantedPacket;
    const uint8_t* p = m_packet.data();
    const bool sumOk = Xor(p, DOWNLOAD_DATA_SIZE) == p[DOWNLOAD_DATA_SIZE];
    Log("RX packet " + std::to_string(n) + ": " + Hex(p, SIM_PACKET_SIZE, 8) +
        (sumOk ? "" : " (check byte wrong)"));
    // Frames are expected again unless RequestPacket below turns reception back to packets.
    m_rx = Rx::Frame;
    if (auto forced = TakeForcedResult()) {
        DownloadFailed(*forced, n);
        return;
    }
    if (!sumOk) {
        ++m_download.badPackets;
        DownloadFailed(RESULT_BAD_CHECKSUM, n);
        return;
    }
    m_download.data.insert(m_download.data.end(), p, p + DOWNLOAD_DATA_SIZE);
    m_packet.clear();
    ++m_download.packetsStored;
    const uint32_t count = m_download.length / DOWNLOAD_DATA_SIZE;
    // Packets count from 0, so with a count of 3 packet 2 is the last.
    if (n + 1 >= count) {
        m_download.complete = true;
        m_dl = Dl::Done;
        Log("download complete: " + std::to_string(count) + " packets");
        Reply(CMD_DOWNLOAD_START, DOWNLOAD_COMPLETE_MARK, 0, RESULT_OK);
    } else if (n >= FIRST_FLAGGED_PACKET) {
        // The host read the request of this packet as the end of the transfer and has gone
        // on to verification: asking for more would start a second, broken transfer.
        m_download.truncated = true;
        m_dl = Dl::Done;
        Log("download ends at packet " + std::to_string(n) + " of " + std::to_string(count) +
            ": its number carries the completion mark");
    } else {
        RequestPacket(n + 1);
    }
}

std::array<uint8_t, 8> K4Module::DownloadDigest() const {
    std::array<uint8_t, 8> d{};
    // Byte i goes into digest byte i mod 8, so bytes 0, 8 and 16 are folded together.
    for (size_t i = 0; i < m_download.data.size(); ++i) d[i % 8] ^= m_download.data[i];
    return d;
}

}  // namespace k4
