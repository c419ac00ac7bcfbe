#include "console/bin_download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "base/format.h"
#include "console/control_ids.h"
#include "console/reply_text.h"
#include "download/download_step.h"
#include "protocol/command_frames.h"
#include "protocol/reply_meaning.h"

namespace k4 {

std::vector<uint8_t> g_binBuffer;
uint32_t g_nBinLength = 0;
uint32_t g_nPacketCount = 0;
BinDigestBytes g_binDigest{};

namespace {

void DropImage() {
    g_nPacketCount = 0;
    g_nBinLength = 0;
    g_binBuffer.clear();
    g_binBuffer.shrink_to_fit();
}

}  // namespace

BinDownload::BinDownload(ConsoleState& cs) : m_cs(cs) {
    // One download per process: it starts without an image.
    DropImage();
    g_binDigest.fill(0);
    m_cs.SetDownloadHandler(this);
}

BinDownload::~BinDownload() {
    if (m_cs.DownloadHandler() == this)
        m_cs.SetDownloadHandler(nullptr);
}

void BinDownload::OnBrowseBinFile() {
    FileDialogSpec request;
    request.save = false;
    request.defaultExt = "upg";
    request.filter = "(*.bin)|*.bin|";
    std::string path;
    if (!m_cs.host().DoFileDialog(request, path))
        return;
    m_cs.m_strBinPath = path;
    m_cs.RefreshView();
    m_cs.host().EnableWindow(IDC_BTN_START_DOWNLOAD, true);
}

void BinDownload::OnBinTypeChange() {
    m_cs.m_nBinType = m_cs.host().GetCurSel(IDC_COMBO_BINTYPE);
    if (m_cs.m_nBinType == 0)
        m_cs.host().EnableWindow(IDC_EDIT_ADDRESS, false);
    if (m_cs.m_nBinType == 1)
        m_cs.host().EnableWindow(IDC_EDIT_ADDRESS, true);
}

void BinDownload::OnAddressChange() {
    m_cs.ReadView();
}

ssize_t BinDownload::ReadBinFile(int fd, uint8_t* buffer, size_t length) {
    return ::read(fd, buffer, length);
}

// Reads the file named in the path edit into a fresh padded image. On failure the operator is
// told why; an image is left in place only when the new file was not touched.
bool BinDownload::LoadBinFile() {
    const BinLoadResult r = LoadBinImage(
        m_cs.m_strBinPath, g_binBuffer, g_nBinLength,
        [this](int fd, uint8_t* buffer, size_t length) { return ReadBinFile(fd, buffer, length); });
    if (r != BinLoadResult::CannotOpen && r != BinLoadResult::TooLarge)
        g_nPacketCount = 0;  // the old image is gone
    switch (r) {
        case BinLoadResult::Loaded:
            return true;
        case BinLoadResult::CannotOpen:
            m_cs.MessageBox("can not open bin file!");
            return false;
        case BinLoadResult::TooLarge:
            m_cs.MessageBox(
                StrFormat("The bin file is too large: at most %llu bytes can be downloaded!",
                          static_cast<unsigned long long>(MAX_BIN_FILE_LENGTH)));
            return false;
        case BinLoadResult::NoMemory:
            DropImage();
            m_cs.MessageBox("Not enough memory for the bin file!");
            return false;
        case BinLoadResult::ReadFailed:
            DropImage();
            m_cs.MessageBox("can not read bin file!");
            return false;
    }
    return false;
}

void BinDownload::OnStartDownload() {
    // A download answer half-way in, cut off by this press.
    const bool replyArriving =
        m_cs.m_nRxCount == 1 || (m_cs.m_nRxCount > 1 && g_rxBuffer[1] == CMD_DOWNLOAD_START);
    m_cs.ClearLogs();
    m_cs.RefreshView();
    if (!LoadBinFile())
        return;
    m_cs.m_bAddressFrameSent = 0;
    if (!m_cs.CheckPortOpen())
        return;

    const uint32_t paddedLength = PaddedBinLength(g_nBinLength);
    g_nPacketCount = paddedLength / BIN_PACKET_SIZE;
    m_cs.EndReply();
    g_binDigest = BinDigest(g_binBuffer.data(), paddedLength);

    uint32_t announced = paddedLength;
    if (m_cs.m_nBinType == 1) {
        m_cs.ReadView();
        uint32_t address = 0;
        if (!ParseDownloadAddress(m_cs.m_strAddress, address)) {
            m_cs.MessageBox("Please input address like format:0xABcd1234...");
            return;
        }
        m_cs.m_nAddress = address;
        m_cs.m_nAddressPage = address >> 10;
        announced |= USER_FILE_FLAG;
    }
    const CommandFrame frame = MakeDownloadFrame(announced);

    m_cs.LogOutgoing(frame);
    // Answers still owed by the transfers given up come before the new one's; one that was
    // arriving has been cut off here. Owed for too long, they are taken as lost.
    if (replyArriving && m_nRepliesOwed > 0)
        --m_nRepliesOwed;
    if (Now() - m_tReplyOwedSince >= DOWNLOAD_ANSWER_WAIT)
        m_nRepliesOwed = 0;
    m_nStaleReplies = m_nRepliesOwed;
    m_cs.ResetReceiver();
    WriteOwingAnswer(frame.data(), frame.size());
    m_cs.host().SetProgressRange(IDC_PROGRESS_DOWNLOAD, 0, DOWNLOAD_PROGRESS_MAX);
}

std::chrono::steady_clock::time_point BinDownload::Now() const {
    return std::chrono::steady_clock::now();
}

void BinDownload::OnLinkChanged() {
    m_nRepliesOwed = 0;
    m_nStaleReplies = 0;
}

// Writes a frame or packet that the module answers: one more answer owed. Bytes it replaced in
// the port's write slot never went out, so theirs is not owed (and, if it was counted as an
// answer of a transfer given up, it is not skipped).
void BinDownload::WriteOwingAnswer(const uint8_t* data, size_t length) {
    if (m_cs.port().QueueWriteReplacing(data, length) && m_nRepliesOwed > 0) {
        --m_nRepliesOwed;
        if (m_nStaleReplies > 0)
            --m_nStaleReplies;
    }
    ++m_nRepliesOwed;
    m_tReplyOwedSince = Now();
}

void BinDownload::ServePacket(uint32_t n) {
    const size_t offset = size_t{n} * BIN_PACKET_SIZE;
    if (!MakeDownloadPacket(g_binBuffer, n, m_packet))
        return;
    WriteOwingAnswer(m_packet.data(), m_packet.size());

    if (offset >= g_nBinLength) {
        // The extra packet of padding alone, after a file of whole packets.
        m_cs.host().SetProgressPos(IDC_PROGRESS_DOWNLOAD, DOWNLOAD_PROGRESS_MAX);
    } else if (n % 20 == 10) {
        m_cs.m_strReturnData.assign(StrFormat("Package %u...done!", n));
        // The bar runs on 121-byte units of the file; it stops at its end.
        const uint32_t units = std::max<uint32_t>(g_nBinLength / DOWNLOAD_PACKET_SIZE, 1);
        const uint32_t pos =
            std::min<uint32_t>(n * DOWNLOAD_PROGRESS_MAX / units, DOWNLOAD_PROGRESS_MAX);
        m_cs.host().SetProgressPos(IDC_PROGRESS_DOWNLOAD, static_cast<int>(pos));
        m_cs.RefreshView();
    }
}

void BinDownload::OnDownloadReply() {
    const ReplyHeader& reply = m_cs.ReplyHeaderRead();
    const uint8_t p3 = reply.p3;
    const uint32_t n = reply.Value();

    if (m_nRepliesOwed > 0)
        --m_nRepliesOwed;
    if (m_nStaleReplies > 0) {
        // The answer to what was written before the transfer started over: serving it from the
        // new image would corrupt the module's copy, and its write would take the new start
        // frame's place in the port's write slot. A refusal is still said.
        --m_nStaleReplies;
        if (p3 != RESULT_OK) {
            m_cs.AppendStatus(
                StrFormat("\r\nSkipped an answer to the download started over:%s "
                          "数据包号码: %u\r\n",
                          DownloadErrorText(p3), n));
            m_cs.RefreshView();
        }
        m_cs.EndReply();
        return;
    }

    const DownloadStep step = NextDownloadStep(
        reply, g_nPacketCount, m_cs.m_bAddressFrameSent == 0 && m_cs.m_nBinType == 1);
    if (step.refused) {
        m_cs.AppendStatus(DownloadErrorText(p3));
        m_cs.AppendStatus(StrFormat("\r\n 数据包号码: %u\r\n", n));
        m_cs.m_bAddressFrameSent = 0;
        m_cs.EndReply();
        m_cs.RefreshView();
        return;
    }
    if (step.sendAddress) {
        const CommandFrame frame = MakeDownloadFrame(m_cs.m_nAddress);
        WriteOwingAnswer(frame.data(), frame.size());
        m_cs.host().SetProgressPos(IDC_PROGRESS_DOWNLOAD, 0);
        m_cs.m_bAddressFrameSent = 1;
        m_cs.EndReply();
        m_cs.RefreshView();
        return;
    }
    if (step.packet)
        ServePacket(*step.packet);

    if (step.complete) {
        // The transfer is over: a packet served with this request (its number carries the mark)
        // is not waited for.
        m_nRepliesOwed = 0;
        m_cs.AppendStatus("\r\n 程序升级完成 \r\n");
        m_cs.m_strReturnData.assign(StrFormat("Package %u...done!\r\n", g_nPacketCount));
        m_cs.AppendStatus("Verify bin file...\r\n");
        m_cs.SendFrame(VerifyDownloadFrame(g_nPacketCount, m_cs.m_nAddressPage));
        m_cs.host().EnableWindow(IDC_BTN_START_DOWNLOAD, true);
        m_cs.host().SetProgressPos(IDC_PROGRESS_DOWNLOAD, 0);
        m_cs.EndReply();
        m_cs.m_bAddressFrameSent = 0;
        m_cs.RefreshView();
        return;
    }
    m_cs.EndReply();
    m_cs.RefreshView();
}

void BinDownload::AutoReset(bool statusLineEnd) {
    if (!m_cs.host().GetCheck(IDC_CHECK_AUTORESET))
        return;
    m_cs.AppendReturn("\r\n");
    if (statusLineEnd)
        m_cs.AppendStatus("\r\n");
    m_cs.SendFrame(ModuleResetFrame());
}

void BinDownload::OnVerifyReplyByte() {
    const uint32_t c = m_cs.m_nRxCount;
    if (!m_cs.ReplyMeaning().Ok()) {
        m_cs.AppendStatus("\r\nNo support verify!\r\n");
        m_cs.MessageBox("Update bin file successfully!");
        AutoReset(false);
        m_cs.EndReply();
        m_cs.RefreshView();
        return;
    }

    if (c > FRAME_SIZE)
        m_cs.EchoLastByte();
    if (!m_cs.ReplyComplete())
        return;  // more to come
    const uint32_t length = m_cs.ReplyMeaning().value;

    if (VerifyPayloadMatches(g_rxBuffer + DATA_PAYLOAD_OFFSET, length, g_binDigest)) {
        m_cs.AppendStatus("\r\nVerify OK!\r\n");
        m_cs.RefreshView();
        m_cs.MessageBox("Update bin file successfully!");
        AutoReset(true);
    } else {
        m_cs.AppendStatus("\r\nVerify ERROR!!!\r\n请重新下载\r\n");
        m_cs.RefreshView();
        m_cs.MessageBox("Update bin file failed!!!", "ERROR!!!", MB_ICONERROR | MB_OK);
    }
    m_cs.EndReply();
    m_cs.RefreshView();
}

void BinDownload::OnResetReply() {
    m_cs.AppendStatus(m_cs.ReplyMeaning().Ok() ? "\r\n Module Reset Success!"
                                               : "\r\n Module Reset failed !!!");
    m_cs.EndReply();
    m_cs.RefreshView();
}

}  // namespace k4
