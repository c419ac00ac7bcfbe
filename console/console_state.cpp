#include "console/console_state.h"

#include <cstring>

#include "console/control_ids.h"
#include "protocol/reply.h"
#include "protocol/result_text.h"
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
    if (!m_pPort->IsOpen()) {
        MessageBox("Please open serial port first!");
        return;
    }
    ResetReceiver();
    AppendStatus("Send commands:\r\n\t");
    for (uint8_t b : cmd_buf) AppendStatus(HexByte(b));
    RefreshView();
    std::memset(g_rxBuffer, 0, RX_CLEAR_SPAN);
    m_pPort->QueueWrite(cmd_buf.data(), cmd_buf.size());
}

void ConsoleState::EchoLastByte() {
    if (m_nRxCount == 0)
        return;
    AppendReturn(HexByte(g_rxBuffer[m_nRxCount - 1]));
    RefreshView();
}

void ConsoleState::ClearLogs() {
    m_strStatus.clear();
    m_strReturnData.clear();
}

void ConsoleState::RefreshView() {
    auto push = [this](int id, const LogText& log, Pushed& pushed) {
        if (pushed.epoch != log.epoch() || log.size() < pushed.length) {
            m_pHost->SetLogText(id, log.str());
        } else if (log.size() > pushed.length) {
            m_pHost->AppendLogText(id, std::string_view(log.str()).substr(pushed.length));
        }
        pushed = {log.epoch(), log.size()};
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

void ConsoleState::DiscardReply(uint32_t count) {
    m_nRxCount = 0;
    m_nDiscardLeft = count;
    m_nDiscardTotal = count;
}

RxResult ConsoleState::OnRxChar(unsigned byte, long portNumber) {
    if (portNumber < 1)
        return RX_REJECTED;
    if (m_nDiscardLeft > 0) {
        if (--m_nDiscardLeft == 0) {
            AppendStatus(
                StrFormat("\r\nThe %u bytes that followed the refused reply were dropped.\r\n",
                          m_nDiscardTotal));
            RefreshView();
        }
        return RX_DROPPED;
    }
    if (m_nRxCount == 0) {
        if (byte != FRAME_MARK)
            return RX_DROPPED;
        g_rxBuffer[0] = FRAME_MARK;
        m_nRxCount = 1;
        m_bOverflowReported = false;
        return RX_TAKEN;
    }
    if (m_nRxCount < 7) {
        g_rxBuffer[m_nRxCount++] = static_cast<uint8_t>(byte);
        return RX_TAKEN;
    }
    if (m_nRxCount >= RX_BUFFER_SIZE) {
        // A reply that never ends has filled the buffer: the rest of it is dropped, once said.
        if (!m_bOverflowReported) {
            m_bOverflowReported = true;
            AppendStatus("\r\nReceive buffer full: the rest of this reply is dropped.\r\n");
            RefreshView();
        }
        return RX_REJECTED;
    }
    g_rxBuffer[m_nRxCount++] = static_cast<uint8_t>(byte);

    if (m_nRxCount == FRAME_SIZE) {
        if (!IsValidReplyHeader(g_rxBuffer)) {
            m_strReturnData.assign("Error: format of returned data!");
            RestartAfterRejectedHeader();
            RefreshView();
            return RX_REJECTED;
        }
        if (g_rxBuffer[1] != CMD_DOWNLOAD_START) {
            AppendReturn(StrFormat("Return data of command %02X:\r\n", g_rxBuffer[1]));
            for (size_t i = 0; i < FRAME_SIZE; ++i) AppendReturn(HexByte(g_rxBuffer[i]));
            AppendReturn("\r\n");
            RefreshView();
        }
    }
    m_imageView.m_nImageWidth = 4 * g_rxBuffer[2];
    m_imageView.m_nImageHeight = 4 * g_rxBuffer[3];

    switch (const uint8_t code = g_rxBuffer[1]) {
        case CMD_READ_IMAGE:
            OnImageReplyByte();
            break;
        case CMD_DOWNLOAD_START:
            OnDownloadReply();
            break;
        case CMD_MODULE_RESET:
            OnResetReply();
            break;
        case CMD_VERIFY_DOWNLOAD:
            OnVerifyReplyByte();
            break;
        default:
            Interpret(code);
            break;
    }
    return RX_TAKEN;
}

// The receiver starts over from the first start mark after the first byte, so a reply behind
// stray bytes is still understood.
void ConsoleState::RestartAfterRejectedHeader() {
    const size_t start = HeaderRestartOffset(g_rxBuffer);
    const size_t kept = FRAME_SIZE - start;
    std::memmove(g_rxBuffer, g_rxBuffer + start, kept);
    m_nRxCount = static_cast<uint32_t>(kept);
    m_bOverflowReported = false;
}

// ---------------------------------------------------------------- interpreter

void ConsoleState::Interpret(uint8_t code) {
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

void ConsoleState::OnEnrollFirstReply() {
    const uint8_t p2 = g_rxBuffer[3];
    const uint8_t p3 = g_rxBuffer[4];
    if (p3 != RESULT_OK) {
        m_nCaptureCount = 0;
        AppendStatus(EnrollErrorText(p3, true));
    } else {
        switch (m_nRegMode) {
            case ENROLL_MODE_MOFN:
                AppendStatus(StrFormat("\r\nCapture %dth time success.\r\n\r\n", p2));
                SendCommand(CMD_ENROLL_FIRST, 0, 0, 0);
                AppendStatus(StrFormat("\r\nCapture %dth time...\r\n", p2 + 1));
                RefreshView();
                break;
            case ENROLL_MODE_1CNR:
                ++m_nCaptureCount;
                AppendStatus(StrFormat("\r\n  Capture %dth success.\r\n", m_nCaptureCount));
                AppendStatus(StrFormat("\r\nCapture %dth time...\r\n", m_nCaptureCount + 1));
                RefreshView();
                break;
            case ENROLL_MODE_NCNR:
                ++m_nCaptureCount;
                AppendStatus(StrFormat("\r\n  Capture %dth success.\r\n", m_nCaptureCount));
                SendCommand(CMD_ENROLL_FIRST, 0, 0, 0);
                AppendStatus(StrFormat("\r\nCapture %dth time...\r\n", m_nCaptureCount + 1));
                RefreshView();
                break;
            case ENROLL_MODE_3C3R:
                AppendStatus("\r\n Capture 1 time  sucess \r\n");
                AppendStatus("\r\nCapture 2 time...\r\n");
                SendCommand(CMD_ENROLL_SECOND, 0, 0, 0);
                break;
            default:
                AppendStatus("\r\n Capture 1 time  sucess \r\n");
                AppendStatus("\r\nCapture 2 time...\r\n");
                break;
        }
    }
    RefreshView();
    ScrollStatusToEnd();
    EndReply();
}

void ConsoleState::OnEnrollSecondReply() {
    const uint8_t p3 = g_rxBuffer[4];
    if (p3 != RESULT_OK) {
        AppendStatus(EnrollErrorText(p3, false));
    } else if (m_nRegMode == ENROLL_MODE_2C2R) {
        AppendStatus("\r\n Capture 1 time  sucess \r\n");
        SendCommand(CMD_ENROLL_THIRD, 0, 0, 0);
        AppendStatus("\r\nCapture 2 time...\r\n");
    } else {
        AppendStatus("\r\n Capture 2 time  sucess \r\n");
        AppendStatus("\r\nCapture 3 time...\r\n");
        if (m_nRegMode == ENROLL_MODE_3C3R)
            SendCommand(CMD_ENROLL_THIRD, 0, 0, 0);
    }
    RefreshView();
    ScrollStatusToEnd();
    EndReply();
}

void ConsoleState::OnEnrollThirdReply() {
    const uint8_t p3 = g_rxBuffer[4];
    AppendStatus(p3 == RESULT_OK ? std::string("\r\n Enroll  Sucess \r\n")
                                 : EnrollErrorText(p3, false));
    m_nCaptureCount = 0;
    RefreshView();
    ScrollStatusToEnd();
    EndReply();
}

void ConsoleState::OnOneFrameReply(uint8_t code) {
    const uint8_t p1 = g_rxBuffer[2];
    const uint8_t p2 = g_rxBuffer[3];
    const uint8_t p3 = g_rxBuffer[4];
    const unsigned value = ReadU16(p1, p2);

    // The closing steps, in the order each reply takes them.
    enum class Close { RefreshEnd, EndRefresh, RefreshScrollEnd, RefreshEndRefresh };
    Close close = Close::RefreshEnd;

    switch (code) {
        case CMD_DELETE_USER:
            AppendStatus(p3 == 0 ? "\r\n delete specific user fea successfully!"
                                 : "\r\n  delete specific user fea  failed!");
            break;
        case CMD_DELETE_ALL:
            AppendStatus(p3 == 0 ? "\r\n  delete All user fea successfully!"
                                 : "\r\n delete All user fea failed!");
            break;
        case CMD_RESET:
            AppendStatus(p3 == 0 ? "\r\n  Reset successfully!" : "\r\n Reset failed!");
            break;
        case CMD_USER_COUNT:
            if (m_bUserCountQuery == 0) {
                AppendStatus("\r\nFingerprint recognition device is detected!");
                AppendStatus("\r\nThe K-4 is in normal mode!");
            } else {
                AppendStatus(StrFormat("\r\n The number of user is: %d\r\n", value));
            }
            break;
        case CMD_USER_ROLE:
            if (p3 == RESULT_NO_USER)
                AppendStatus("\r\n NO This user");
            else
                AppendStatus(StrFormat("\r\n This user role is: %d\r\n", p3));
            close = Close::RefreshScrollEnd;
            break;
        case CMD_MATCH_ONE:
            AppendStatus(p3 == 0 ? "\r\n Successfully Contrast!"
                                 : "\r\n fingerprints matched  failed!\r\n");
            close = Close::EndRefresh;
            break;
        case CMD_MATCH_ANY:
            if (value != 0) {
                AppendStatus("\r\n Successfully Contrast!");
                AppendStatus(StrFormat("\r\n The number of user is: %d\r\n", value));
            } else {
                AppendStatus("\r\n fingerprints matched  failed!\r\n");
            }
            close = Close::RefreshEndRefresh;
            break;
        case CMD_SET_BAUD:
            if (p3 == RESULT_OK) {
                AppendStatus("\r\nSet baudrate successfully!");
                g_bBaudSetOk = 1;
                g_nBaudCode = p2;
            } else {
                AppendStatus("\r\nSet baudrate failed!");
            }
            break;
        case CMD_SET_ENROLL_PARAM:
            if (p3 != 0) {
                AppendStatus("\r\n 3F instruction not supported！\r\n");
            } else if (m_bRegConfigPending == 1) {
                m_bRegConfigPending = 0;
                AppendStatus("\r\n\r\n Registration mode configured successfully！\r\n");
            }
            close = Close::EndRefresh;
            break;
        case CMD_FEATURE_MATCH:
        case CMD_FEATURE_COMPARE:
            AppendStatus(p3 == 0 ? "\r\nSuccessfully Contrast!" : "\r\n matched failed !");
            close = Close::EndRefresh;
            break;
        case CMD_FEATURE_SEARCH:
            AppendStatus(p1 != 0 || p2 != 0 ? "\r\nSuccessfully Contrast!"
                                            : "\r\n matched failed !");
            close = Close::EndRefresh;
            break;
        case CMD_CALIBRATE:
            if (p3 == 0) {
                AppendStatus("\r\n Cilbration Success");
            } else {
                AppendStatus("\r\n Cilbration failed !");
                AppendStatus(StrFormat("\r\n Error Code is: %d\r\n", static_cast<int8_t>(p3)));
            }
            close = Close::EndRefresh;
            break;
        default:
            break;
    }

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
    return PayloadText(g_rxBuffer + DATA_PAYLOAD_OFFSET, m_nRxCount - 2 - DATA_PAYLOAD_OFFSET);
}

void ConsoleState::OnDataReply(uint8_t code) {
    const uint32_t c = m_nRxCount;
    const uint8_t p3 = g_rxBuffer[4];
    const uint32_t length = ReadU16(g_rxBuffer[2], g_rxBuffer[3]);

    if (c == FRAME_SIZE) {
        if ((code == CMD_READ_FEATURE || code == CMD_FEATURE_RECORD) && p3 != 0) {
            AppendStatus("\r\n Time out!");
            RefreshView();
            EndReply();
            return;
        }
        if (code == CMD_READ_USER_FEATURE && p3 == 1) {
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

    const uint32_t needed =
        ReplyTrailerLength({code, g_rxBuffer[2], g_rxBuffer[3], p3}).value_or(length);
    if (c - FRAME_SIZE < needed) {
        if (c > FRAME_SIZE)
            EchoLastByte();
        return;
    }

    const std::string payload = PayloadBytes();
    AppendStatus("\r\n" + GbkToUtf8(payload));
    AppendReturn(HexByte(g_rxBuffer[c - 1]));
    if (code == CMD_READ_VERSION) {
        EndReply();
        m_nRegMode = RegModeFromVersionText(payload);
        RefreshView();
    } else {
        RefreshView();
        EndReply();
    }
}

}  // namespace k4
