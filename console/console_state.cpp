/*
 * Logs outgoing commands and queues them on the port, then assembles the bytes that come back into
 * replies and explains them in the status log. SendCommand and SendFrame both end in SendBytes.
 * Received bytes enter one at a time through OnRxChar and go to m_reader, which keeps the reply in
 * g_rxBuffer and its length in m_nRxCount. From the complete header on, each byte is dispatched by
 * the command code in g_rxBuffer[1], to the image or download handler or to Interpret. A handler
 * closes its reply with EndReply; until then further bytes count as part of it. Log text reaches
 * the window only through RefreshView.
 */
#include "console/console_state.h"

#include <cstring>

#include "base/format.h"
#include "base/hex.h"
#include "console/bin_download.h"
#include "console/control_ids.h"
#include "console/image_capture.h"
#include "console/reply_text.h"
#include "protocol/command_frames.h"
#include "protocol/enroll_step.h"
#include "protocol/reply.h"
#include "protocol/reply_meaning.h"
#include "protocol/text.h"

namespace k4 {

uint8_t g_rxBuffer[RX_BUFFER_SIZE];
uint8_t g_bBaudSetOk = 0;
uint8_t g_nBaudCode = 0;

ConsoleState::ConsoleState(IDlgHost& host, IPort& port) : m_pHost(&host), m_pPort(&port) {
    // One console per process: it starts the process-wide state afresh.
    std::memset(g_rxBuffer, 0, RX_CLEAR_SPAN);
    g_bBaudSetOk = 0;
    g_nBaudCode = 0;
}

void ConsoleState::SendCommand(int code, int p1, int p2, int p3) {
    SendFrame(MakeCommandFrame(code, p1, p2, p3));
}

void ConsoleState::SendFrame(const CommandFrame& cmd_buf) {
    SendBytes(cmd_buf, Receiver::Reset);
}

// The port check comes first, so a refused send leaves the log, the reader and the receive buffer
// as they were. The reader is reset and the buffer cleared before the bytes are queued, so neither
// step can touch the answer to them.
bool ConsoleState::SendBytes(std::span<const uint8_t> bytes, Receiver receiver) {
    if (!CheckPortOpen())
        return false;
    if (receiver == Receiver::Reset)
        ResetReceiver();
    LogOutgoing(bytes);
    m_pPort->QueueWrite(bytes.data(), bytes.size());
    return true;
}

bool ConsoleState::CheckPortOpen() {
    if (m_pPort->IsOpen())
        return true;
    MessageBox("Please open serial port first!");
    return false;
}

void ConsoleState::LogOutgoing(std::span<const uint8_t> bytes) {
    AppendStatus("Send commands:\r\n\t");
    AppendStatus(HexBytes(bytes));
    RefreshView();
    // Overwrites the reply in hand: a reply handler that sends the next command must copy what it
    // still needs from g_rxBuffer first. Just the first RX_CLEAR_SPAN (1024) bytes are zeroed.
    std::memset(g_rxBuffer, 0, RX_CLEAR_SPAN);
}

void ConsoleState::EchoLastByte() {
    // With no byte received, the unsigned index m_nRxCount - 1 would wrap around to a huge value.
    if (m_nRxCount == 0)
        return;
    AppendReturn(HexByte(g_rxBuffer[m_nRxCount - 1]));
    RefreshView();
}

// Emptying a log moves its epoch on, but the window keeps the old text until the next RefreshView.
void ConsoleState::ClearLogs() {
    m_strStatus.clear();
    m_strReturnData.clear();
}

// Pushes the state to the window. The path and address edits are overwritten from the stored
// strings, so text typed since the last ReadView is lost unless ReadView runs first.
void ConsoleState::RefreshView() {
    auto push = [this](int id, const LogText& log, Pushed& pushed) {
        // A new epoch means the text was replaced, so it is sent whole; the same epoch with a
        // longer text means it only grew, so just the tail goes out. With 40 bytes shown and 55 in
        // the log, the 15 bytes from offset 40 are appended. The initial epoch, all ones, makes
        // the first refresh send the whole text.
        if (pushed.epoch != log.epoch() || log.size() < pushed.length) {
            m_pHost->SetLogText(id, log.str());
        } else if (log.size() > pushed.length) {
            m_pHost->AppendLogText(id, std::string_view(log.str()).substr(pushed.length));
        }
        pushed = {log.epoch(), log.size()};
        // Runs even when nothing was pushed, so a caller that wants the end of the status log in
        // view must call ScrollStatusToEnd after RefreshView.
        m_pHost->ScrollLogToTop(id);
    };
    push(IDC_EDIT_RETURN, m_strReturnData, m_pushedReturn);
    push(IDC_EDIT_STATUS, m_strStatus, m_pushedStatus);
    m_pHost->SetWindowText(IDC_LABEL_RXCOUNT, std::to_string(m_nRxCount));
    m_pHost->SetWindowText(IDC_EDIT_BINPATH, m_strBinPath);
    m_pHost->SetWindowText(IDC_EDIT_ADDRESS, m_strAddress);
}

void ConsoleState::ReadView() {
    m_strBinPath = m_pHost->GetWindowText(IDC_EDIT_BINPATH);
    m_strAddress = m_pHost->GetWindowText(IDC_EDIT_ADDRESS);
}

void ConsoleState::ScrollStatusToEnd() {
    m_pHost->ScrollLogToEnd(IDC_EDIT_STATUS);
}

int ConsoleState::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    return m_pHost->MessageBox(text, caption.empty() ? std::string(kAppName) : caption, flags);
}

// ---------------------------------------------------------------- receiver

void ConsoleState::DiscardReply(uint32_t count, bool sayWhenDone) {
    m_reader.Discard(count);
    // Kept for the message at Step::DiscardEnd, which is reached many OnRxChar calls later.
    m_nDiscardTotal = count;
    m_bSayDiscarded = sayWhenDone;
}

std::optional<uint32_t> ConsoleState::ReplyTrailer() const {
    const std::optional<size_t> length = m_reader.Length();
    if (!length)
        return std::nullopt;
    // Length() counts the whole reply including its header, so a reply of a single frame gives 0.
    return static_cast<uint32_t>(*length - FRAME_SIZE);
}

// Takes one byte through the reader and acts on the step it reports. Steps that leave no reply to
// interpret return early; Header, Data, Complete and Open go on to the dispatch below, so a
// handler runs again for each further byte until it ends the reply.
RxResult ConsoleState::OnRxChar(unsigned byte, long portNumber) {
    if (portNumber < 1)
        return RX_REJECTED;
    if (byte > 0xFF && m_nRxCount == 0)
        return RX_DROPPED;  // no start mark, compared as the whole number it came as
    using Step = ReplyReader::Step;
    // Inside a reply only the low eight bits count: 0x1F5 is stored as 0xF5.
    switch (m_reader.Feed(static_cast<uint8_t>(byte))) {
        case Step::Skipped:
        case Step::Discarded:
            return RX_DROPPED;
        case Step::DiscardEnd:
            if (m_bSayDiscarded) {
                AppendStatus(
                    StrFormat("\r\nThe %u bytes that followed the refused reply were dropped.\r\n",
                              m_nDiscardTotal));
                RefreshView();
            }
            return RX_DROPPED;
        case Step::Start:
            // Each new reply may report its own overflow once.
            m_bOverflowReported = false;
            return RX_TAKEN;
        case Step::Taken:
            return RX_TAKEN;
        case Step::Overflow:
            // A reply that never ends has filled the buffer: the rest of it is dropped, once said.
            if (!m_bOverflowReported) {
                m_bOverflowReported = true;
                AppendStatus("\r\nReceive buffer full: the rest of this reply is dropped.\r\n");
                RefreshView();
            }
            return RX_REJECTED;
        case Step::Rejected:
            // Reading starts over from the first start mark after the first byte, so a reply
            // behind stray bytes is still understood.
            m_strReturnData.assign("Error: format of returned data!");
            // Reading can resume inside the bytes already held, and that reply must be able to
            // report an overflow too.
            m_bOverflowReported = false;
            RefreshView();
            return RX_REJECTED;
        case Step::Header:
            // The header is echoed here as one block, which is why the data handlers echo single
            // bytes only past FRAME_SIZE. Download-start replies are left out of the log.
            if (g_rxBuffer[1] != CMD_DOWNLOAD_START) {
                AppendReturn(StrFormat("Return data of command %02X:\r\n", g_rxBuffer[1]));
                AppendReturn(HexBytes({g_rxBuffer, FRAME_SIZE}));
                AppendReturn("\r\n");
                RefreshView();
            }
            break;
        case Step::Data:
        case Step::Complete:
        case Step::Open:
            break;
    }
    // Done for every command and before the dispatch, so the size is in place when
    // OnImageReplyByte runs. The header carries a quarter of each dimension: a byte of 48 gives
    // 192, and the largest possible value is 1020.
    m_imageView.m_nImageWidth = 4 * g_rxBuffer[2];
    m_imageView.m_nImageHeight = 4 * g_rxBuffer[3];

    switch (const uint8_t code = g_rxBuffer[1]) {
        case CMD_READ_IMAGE:
            if (m_pImage)
                m_pImage->OnImageReplyByte();
            break;
        case CMD_DOWNLOAD_START:
            if (m_pDownload)
                m_pDownload->OnDownloadReply();
            break;
        case CMD_MODULE_RESET:
            if (m_pDownload)
                m_pDownload->OnResetReply();
            break;
        case CMD_VERIFY_DOWNLOAD:
            if (m_pDownload)
                m_pDownload->OnVerifyReplyByte();
            break;
        default:
            Interpret(code);
            break;
    }
    return RX_TAKEN;
}

// ---------------------------------------------------------------- interpreter

void ConsoleState::Interpret(uint8_t code) {
    // Replies of one frame are ended by their handler at the header, so those handlers run once
    // per reply. OnDataReply is entered again for each byte that follows.
    switch (code) {
        case CMD_ENROLL_FIRST:
            OnEnrollFirstReply();
            break;
        case CMD_ENROLL_SECOND:
            OnEnrollSecondReply();
            break;
        case CMD_ENROLL_THIRD:
            OnEnrollThirdReply();
            break;
        case CMD_DELETE_USER:
        case CMD_DELETE_ALL:
        case CMD_RESET:
        case CMD_USER_COUNT:
        case CMD_USER_ROLE:
        case CMD_MATCH_ONE:
        case CMD_MATCH_ANY:
        case CMD_SET_BAUD:
        case CMD_SET_ENROLL_PARAM:
        case CMD_FEATURE_MATCH:
        case CMD_FEATURE_SEARCH:
        case CMD_FEATURE_COMPARE:
        case CMD_CALIBRATE:
            OnOneFrameReply(code);
            break;
        case CMD_READ_FEATURE:
        case CMD_READ_VERSION:
        case CMD_FEATURE_RECORD:
        case CMD_READ_USER_FEATURE:
            OnDataReply(code);
            break;
        default:
            break;  // no handler: the reply stays open until the next command
    }
}

void ConsoleState::SendEnrollStep(const EnrollStep& step) {
    // Other actions send nothing. Sending clears g_rxBuffer, so the enrollment handlers copy P2
    // and P3 into locals before they get here.
    if (step.action == EnrollStep::Action::Send)
        SendFrame(EnrollStepFrame(step.code));
}

// Says the result of the first capture and sends the next step where NextEnrollStep asks for one.
// The sequence therefore advances from reply to reply, without a timer.
void ConsoleState::OnEnrollFirstReply() {
    const uint8_t p2 = g_rxBuffer[3];
    const uint8_t p3 = g_rxBuffer[4];
    const EnrollStep step = NextEnrollStep(m_nRegMode, CMD_ENROLL_FIRST, p3);
    if (step.action == EnrollStep::Action::Failed) {
        m_nCaptureCount = 0;
        AppendStatus(EnrollErrorText(p3, true));
    } else {
        switch (m_nRegMode) {
            case ENROLL_MODE_MOFN:
                // In this mode the module counts the captures in P2: a P2 of 2 reports capture 2
                // as done and announces capture 3.
                AppendStatus(StrFormat("\r\nCapture %dth time success.\r\n\r\n", p2));
                SendEnrollStep(step);
                AppendStatus(StrFormat("\r\nCapture %dth time...\r\n", p2 + 1));
                RefreshView();
                break;
            case ENROLL_MODE_1CNR:
            case ENROLL_MODE_NCNR:
                // These modes take the number from the console's own counter, not from P2. It has
                // to be back at 0 when an enrollment starts, or the captures are numbered on from
                // the previous one.
                ++m_nCaptureCount;
                AppendStatus(StrFormat("\r\n  Capture %dth success.\r\n", m_nCaptureCount));
                SendEnrollStep(step);  // 1CNR: the module sends the next reply by itself
                AppendStatus(StrFormat("\r\nCapture %dth time...\r\n", m_nCaptureCount + 1));
                RefreshView();
                break;
            default:
                AppendStatus("\r\n Capture 1 time  sucess \r\n");
                AppendStatus("\r\nCapture 2 time...\r\n");
                SendEnrollStep(step);  // 3C3R goes on with its second capture
                break;
        }
    }
    RefreshView();
    ScrollStatusToEnd();
    EndReply();
}

void ConsoleState::OnEnrollSecondReply() {
    const uint8_t p3 = g_rxBuffer[4];
    const EnrollStep step = NextEnrollStep(m_nRegMode, CMD_ENROLL_SECOND, p3);
    if (step.action == EnrollStep::Action::Failed) {
        AppendStatus(EnrollErrorText(p3, false));
    } else if (m_nRegMode == ENROLL_MODE_2C2R) {
        AppendStatus("\r\n Capture 1 time  sucess \r\n");
        SendEnrollStep(step);
        AppendStatus("\r\nCapture 2 time...\r\n");
    } else {
        AppendStatus("\r\n Capture 2 time  sucess \r\n");
        AppendStatus("\r\nCapture 3 time...\r\n");
        SendEnrollStep(step);  // 3C3R goes on with its third capture
    }
    RefreshView();
    ScrollStatusToEnd();
    EndReply();
}

void ConsoleState::OnEnrollThirdReply() {
    const uint8_t p3 = g_rxBuffer[4];
    const EnrollStep step = NextEnrollStep(m_nRegMode, CMD_ENROLL_THIRD, p3);
    // This step ends the enrollment: anything but Done is shown as an error, and the capture
    // counter goes back to 0 either way.
    AppendStatus(step.action == EnrollStep::Action::Done ? std::string("\r\n Enroll  Sucess \r\n")
                                                         : EnrollErrorText(p3, false));
    m_nCaptureCount = 0;
    RefreshView();
    ScrollStatusToEnd();
    EndReply();
}

void ConsoleState::OnOneFrameReply(uint8_t code) {
    CloseReply(SayOneFrameReply(code));
}

// Only writes the log and keeps state; the refresh and the end of the reply are left to
// CloseReply, chosen by the returned value. The header is read at the top, while the reply is
// still open.
ConsoleState::Close ConsoleState::SayOneFrameReply(uint8_t code) {
    const uint8_t p2 = g_rxBuffer[3];
    const uint8_t p3 = g_rxBuffer[4];
    const Meaning m = ReplyMeaning();
    Close close = Close::RefreshEnd;

    switch (code) {
        case CMD_DELETE_USER:
            AppendStatus(m.Ok() ? "\r\n delete specific user fea successfully!"
                                : "\r\n  delete specific user fea  failed!");
            break;
        case CMD_DELETE_ALL:
            AppendStatus(m.Ok() ? "\r\n  delete All user fea successfully!"
                                : "\r\n delete All user fea failed!");
            break;
        case CMD_RESET:
            AppendStatus(m.Ok() ? "\r\n  Reset successfully!" : "\r\n Reset failed!");
            break;
        case CMD_USER_COUNT:  // the window shows the count whatever P3 says
            // The same command also serves to detect the device: with m_bUserCountQuery at 0, the
            // arrival of the reply is the news and the count is not shown.
            if (m_bUserCountQuery == 0) {
                AppendStatus("\r\nFingerprint recognition device is detected!");
                AppendStatus("\r\nThe K-4 is in normal mode!");
            } else {
                AppendStatus(StrFormat("\r\n The number of user is: %d\r\n", m.value));
            }
            break;
        case CMD_USER_ROLE:
            if (m.verdict == Verdict::NoUser)
                AppendStatus("\r\n NO This user");
            else
                AppendStatus(StrFormat("\r\n This user role is: %d\r\n", p3));
            close = Close::RefreshScrollEnd;
            break;
        case CMD_MATCH_ONE:
            AppendStatus(m.Ok() ? "\r\n Successfully Contrast!"
                                : "\r\n fingerprints matched  failed!\r\n");
            close = Close::EndRefresh;
            break;
        case CMD_MATCH_ANY:
            if (m.Ok()) {
                AppendStatus("\r\n Successfully Contrast!");
                AppendStatus(StrFormat("\r\n The number of user is: %d\r\n", m.value));
            } else {
                AppendStatus("\r\n fingerprints matched  failed!\r\n");
            }
            close = Close::RefreshEndRefresh;
            break;
        case CMD_SET_BAUD:
            if (m.Ok()) {
                AppendStatus("\r\nSet baudrate successfully!");
                // Records the confirmed code from P2 for whoever carries out the change; the
                // port's own rate is not touched here. A refusal leaves both globals unchanged.
                g_bBaudSetOk = 1;
                g_nBaudCode = p2;
            } else {
                AppendStatus("\r\nSet baudrate failed!");
            }
            break;
        case CMD_SET_ENROLL_PARAM:
            if (!m.Ok()) {
                AppendStatus("\r\n 3F instruction not supported！\r\n");
            } else if (m_bRegConfigPending == 1) {
                m_bRegConfigPending = 0;
                AppendStatus("\r\n\r\n Registration mode configured successfully！\r\n");
            }
            close = Close::EndRefresh;
            break;
        case CMD_FEATURE_MATCH:
        case CMD_FEATURE_SEARCH:
        case CMD_FEATURE_COMPARE:
            AppendStatus(m.Ok() ? "\r\nSuccessfully Contrast!" : "\r\n matched failed !");
            close = Close::EndRefresh;
            break;
        case CMD_CALIBRATE:
            if (m.Ok()) {
                AppendStatus("\r\n Cilbration Success");
            } else {
                AppendStatus("\r\n Cilbration failed !");
                // The error code is signed: a P3 of 0xFF is shown as -1.
                AppendStatus(StrFormat("\r\n Error Code is: %d\r\n", static_cast<int8_t>(p3)));
            }
            close = Close::EndRefresh;
            break;
        default:
            break;
    }
    return close;
}

// RefreshView also writes m_nRxCount to its label, so its place before or after EndReply decides
// whether the label is taken from the reply still open or from the reader after it has closed.
void ConsoleState::CloseReply(Close close) {
    switch (close) {
        case Close::RefreshEnd:
            RefreshView();
            EndReply();
            break;
        case Close::EndRefresh:
            EndReply();
            RefreshView();
            break;
        case Close::RefreshScrollEnd:
            RefreshView();
            // Has to follow RefreshView, which scrolls the log to the top.
            ScrollStatusToEnd();
            EndReply();
            break;
        case Close::RefreshEndRefresh:
            RefreshView();
            EndReply();
            RefreshView();
            break;
    }
}

std::string ConsoleState::PayloadBytes() const {
    // From the payload start up to, not including, the check byte; cut at the first zero.
    if (m_nRxCount < DATA_PAYLOAD_OFFSET + 2)
        return {};
    // The last two bytes are left out. With DATA_PAYLOAD_OFFSET + 12 bytes received, 10 are passed
    // on; the check above keeps this unsigned subtraction from wrapping on a shorter reply.
    return PayloadText(g_rxBuffer + DATA_PAYLOAD_OFFSET, m_nRxCount - 2 - DATA_PAYLOAD_OFFSET);
}

// Entered for every byte from the complete header on. A refusal is recognised at the header alone,
// while a good reply is echoed byte by byte and interpreted once its last byte is in.
void ConsoleState::OnDataReply(uint8_t code) {
    const uint32_t c = m_nRxCount;
    if (c == FRAME_SIZE && !ReplyMeaning().Ok()) {
        if (code == CMD_READ_FEATURE || code == CMD_FEATURE_RECORD) {
            AppendStatus("\r\n Time out!");
            RefreshView();
            EndReply();
            return;
        }
        if (code == CMD_READ_USER_FEATURE) {
            AppendStatus("\r\n Get user feature failed  !");
            RefreshView();
            EndReply();
            return;
        }
    }
    if (code == CMD_READ_USER_FEATURE) {  // open-ended: echo until the next command
        if (c > FRAME_SIZE)
            EchoLastByte();
        return;
    }

    if (!ReplyComplete()) {
        // At exactly FRAME_SIZE the header has just been echoed whole by OnRxChar; echoing here as
        // well would show its last byte twice.
        if (c > FRAME_SIZE)
            EchoLastByte();
        return;
    }

    // Copied out before EndReply, because the version branch still uses it after the reply is
    // closed.
    const std::string payload = PayloadBytes();
    AppendStatus("\r\n" + GbkToUtf8(payload));
    // The last byte is added directly, since EchoLastByte would cause an extra refresh.
    AppendReturn(HexByte(g_rxBuffer[c - 1]));
    if (code == CMD_READ_VERSION) {
        EndReply();
        // The version text decides the registration mode, which later picks the enrollment steps.
        // It is parsed from the raw payload, not from the UTF-8 text put in the log.
        m_nRegMode = RegModeFromVersionText(payload);
        RefreshView();
    } else {
        RefreshView();
        EndReply();
    }
}

}  // namespace k4
