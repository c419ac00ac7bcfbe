// The working state of the main window, the command sender, the traffic log, the response
// receiver and the response interpreter. Plain C++: it talks to the window and the port only
// through IDlgHost and IPort, and runs on the user-interface thread alone.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "console/host.h"
#include "protocol/enroll_step.h"
#include "protocol/frame.h"
#include "protocol/reply.h"
#include "protocol/reply_meaning.h"
#include "protocol/reply_reader.h"
#include "protocol/vocabulary.h"

namespace k4 {

class BinDownload;
class ImageCapture;

inline constexpr size_t RX_BUFFER_SIZE = MAX_REPLY_SIZE;
inline constexpr size_t RX_CLEAR_SPAN = 1024;

// Window message numbers of the port's hand-over.
inline constexpr int WM_USER = 0x0400;
inline constexpr int WM_PORT_RXCHAR = WM_USER + 7;  // 1031

// The receive buffer: the reply being assembled starts at index 0.
extern uint8_t g_rxBuffer[RX_BUFFER_SIZE];
// The module confirmed the last baud-rate change, and the baud code in play (1 to 7, or the
// module's own).
extern uint8_t g_bBaudSetOk;
extern uint8_t g_nBaudCode;

// Result of OnRxChar.
enum RxResult : int { RX_TAKEN = 0, RX_REJECTED = -1, RX_DROPPED = -2 };

// A log text that only grows by appending, is emptied, or is replaced whole. The epoch
// changes on every emptying or replacement, so a view can push just the appended tail.
class LogText {
  public:
    const std::string& str() const { return m_text; }
    operator std::string_view() const { return m_text; }
    bool empty() const { return m_text.empty(); }
    size_t size() const { return m_text.size(); }
    uint64_t epoch() const { return m_epoch; }

    void append(std::string_view s) { m_text.append(s); }
    void clear() { assign({}); }
    void assign(std::string_view s) {
        m_text.assign(s);
        ++m_epoch;
    }
    bool operator==(std::string_view s) const { return m_text == s; }

  private:
    std::string m_text;
    uint64_t m_epoch = 0;
};

// Dimension fields of the image view that the receiver sets from every reply header.
struct ImageViewFields {
    int32_t m_nImageWidth = 0;
    int32_t m_nImageHeight = 0;
};

class ConsoleState {
  public:
    ConsoleState(IDlgHost& host, IPort& port);
    virtual ~ConsoleState() = default;
    ConsoleState(const ConsoleState&) = delete;
    ConsoleState& operator=(const ConsoleState&) = delete;

    // --- command sender and traffic log
    void SendCommand(int code, int p1, int p2, int p3);
    void SendFrame(const CommandFrame& frame);
    // What a send does with the reply being read: a new reply is awaited, or the reader is
    // left alone.
    enum class Receiver { Reset, Keep };
    // Sends bytes as the command sender does: false (and the operator asked to open the port)
    // when the port is closed.
    bool SendBytes(std::span<const uint8_t> bytes, Receiver receiver);
    // The port is open; otherwise the operator is asked to open it first.
    bool CheckPortOpen();
    // Says the bytes about to go out in the status log and clears the receive buffer for their
    // reply; the caller writes them.
    void LogOutgoing(std::span<const uint8_t> bytes);
    void AppendStatus(std::string_view text) { m_strStatus.append(text); }
    void AppendReturn(std::string_view text) { m_strReturnData.append(text); }
    void EchoLastByte();
    void ClearLogs();
    void RefreshView();
    void ReadView();
    void ScrollStatusToEnd();
    // Message box with an OK button, captioned with the application's name unless given.
    int MessageBox(const std::string& text, const std::string& caption = {},
                   unsigned flags = MB_OK);

    // --- response receiver: one byte handed over by the port monitor.
    RxResult OnRxChar(unsigned byte, long portNumber);
    // Ends the reply being assembled and drops the next count bytes unread: the rest of a reply
    // that was refused at its header. Said once in the status log when all have come (unless
    // the caller has said it already); a command sent meanwhile (ResetReceiver) ends the
    // dropping.
    void DiscardReply(uint32_t count, bool sayWhenDone = true);
    // No reply is being assembled and nothing is being dropped: a new command goes out.
    void ResetReceiver() { m_reader.Reset(); }
    // The reply being assembled has every byte its header announced.
    bool ReplyComplete() const { return m_reader.Complete(); }
    // The bytes a reply's header announces after it; nullopt for an open-ended reply.
    std::optional<uint32_t> ReplyTrailer() const;
    // The header of the reply being assembled, and what it means by the rule of its command.
    const ReplyHeader& ReplyHeaderRead() const { return m_reader.Header(); }
    Meaning ReplyMeaning() const { return MeaningOf(m_reader.Header()); }
    // The reply being assembled is over: the next byte must be a start mark.
    void EndReply() { m_reader.End(); }

    IDlgHost& host() { return *m_pHost; }
    IPort& port() { return *m_pPort; }
    bool PortIsOpen() const { return m_pPort->IsOpen(); }

    // --- console state shared by the handlers
    ImageViewFields m_imageView;
    int m_nPortCount = 0;
    int m_aPortNumbers[20] = {};
    int m_nPortNumber = 0;
    uint8_t m_bPortOpened = 0;
    LogText m_strReturnData;  // edit 1007
    LogText m_strStatus;      // edit 1009
    uint32_t m_nRxCount = 0;
    int m_bUserCountQuery = 0;
    std::string m_strBinPath;  // edit 1016
    int m_bAddressFrameSent = 0;
    int m_nBinType = 1;
    std::string m_strAddress = "0x00000000";  // edit 1051
    uint32_t m_nAddress = 0;
    uint32_t m_nAddressPage = 0;
    int m_nRegMode = 0;
    int m_nRole = 0;
    int m_nUserId = 0;
    int m_bRegConfigPending = 0;
    int m_nCaptureCount = 0;
    int m_bMatchAnyPending = 0;

    // The handlers of the replies that belong to the image and download subsystems: an
    // ImageCapture and a BinDownload made on this console register themselves here. Each is
    // called for every byte of its reply from the eighth on; without one a reply stays open.
    void SetImageHandler(ImageCapture* image) { m_pImage = image; }
    void SetDownloadHandler(BinDownload* download) { m_pDownload = download; }
    ImageCapture* ImageHandler() const { return m_pImage; }
    BinDownload* DownloadHandler() const { return m_pDownload; }

  private:
    void Interpret(uint8_t code);
    void OnEnrollFirstReply();
    void OnEnrollSecondReply();
    void OnEnrollThirdReply();
    void SendEnrollStep(const EnrollStep& step);
    void OnOneFrameReply(uint8_t code);
    // The closing steps of a one-frame reply, in the order each reply takes them.
    enum class Close { RefreshEnd, EndRefresh, RefreshScrollEnd, RefreshEndRefresh };
    // Says the reply in the status log and keeps what it sets; returns how the reply closes.
    Close SayOneFrameReply(uint8_t code);
    void CloseReply(Close close);
    void OnDataReply(uint8_t code);
    std::string PayloadBytes() const;

    IDlgHost* m_pHost;
    IPort* m_pPort;
    ImageCapture* m_pImage = nullptr;
    BinDownload* m_pDownload = nullptr;

    // What the view shows of each log, so a refresh pushes only what changed.
    struct Pushed {
        uint64_t epoch = ~uint64_t{0};
        size_t length = 0;
    };
    Pushed m_pushedReturn, m_pushedStatus;
    bool m_bOverflowReported = false;
    // How many bytes the reply being dropped announced, and whether that is to be said.
    uint32_t m_nDiscardTotal = 0;
    bool m_bSayDiscarded = false;
    // Frames the replies in g_rxBuffer, counting in m_nRxCount.
    ReplyReader m_reader{g_rxBuffer, RX_BUFFER_SIZE, &m_nRxCount};
};

}  // namespace k4
