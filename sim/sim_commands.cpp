// K4Module's frames: their dispatch by command code, and the commands answered at once.
#include <algorithm>

#include "sim/k4_module.h"
#include "sim/module_detail.h"

namespace k4 {

using sim_detail::Hex;

// A command code and its handler. Captures answer when they end and take a forced result
// then; the others are answered with it at once.
struct K4Module::Command {
    uint8_t code;
    bool capture;
    void (K4Module::*run)(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
};

// The table is static, so the returned pointer stays valid. A code without a row gives nullptr;
// CMD_DOWNLOAD_START has none because OnFrame deals with it before the lookup.
const K4Module::Command* K4Module::CommandOf(uint8_t code) {
    static constexpr Command commands[] = {
        {CMD_ENROLL_FIRST, true, &K4Module::StartEnrollment},
        {CMD_ENROLL_SECOND, true, &K4Module::StartEnrollment},
        {CMD_ENROLL_THIRD, true, &K4Module::StartEnrollment},
        {CMD_MATCH_ONE, true, &K4Module::OnMatchOne},
        {CMD_MATCH_ANY, true, &K4Module::OnCaptureCommand},
        {CMD_READ_FEATURE, true, &K4Module::OnCaptureCommand},
        {CMD_READ_IMAGE, true, &K4Module::OnCaptureCommand},
        {CMD_DELETE_USER, false, &K4Module::OnDeleteUser},
        {CMD_DELETE_ALL, false, &K4Module::OnDeleteAll},
        {CMD_USER_COUNT, false, &K4Module::OnUserCount},
        {CMD_SET_BAUD, false, &K4Module::OnSetBaud},
        {CMD_READ_VERSION, false, &K4Module::OnReadVersion},
        {CMD_READ_USER_FEATURE, false, &K4Module::OnReadUserFeature},
        {CMD_SET_ENROLL_PARAM, false, &K4Module::OnSetParam},
        {CMD_CALIBRATE, false, &K4Module::OnCalibrate},
        {CMD_SET_LED, false, &K4Module::OnSetLed},
        {CMD_VERIFY_DOWNLOAD, false, &K4Module::OnVerifyDownload},
        {CMD_MODULE_RESET, false, &K4Module::OnModuleReset},
    };
    const auto it = std::find_if(std::begin(commands), std::end(commands),
                                 [code](const Command& c) { return c.code == code; });
    return it == std::end(commands) ? nullptr : it;
}

// A frame passes a fixed series of steps: the download, a waiting enrollment, the captures, a
// forced result, then the plain handlers. A step that answers returns at once, so their order
// decides who replies.
void K4Module::OnFrame(const uint8_t* f) {
    ++m_framesReceived;
    Log("RX " + Hex(f, FRAME_SIZE));
    const uint8_t code = f[1], p1 = f[2], p2 = f[3], p3 = f[4];
    // The start and the address frame share this code, and m_dl tells OnDownloadFrame which one is
    // due. Either one first ends a running capture or enrollment.
    if (code == CMD_DOWNLOAD_START) {
        CancelCapture();
        if (m_enroll.active)
            EndEnrollment();
        OnDownloadFrame(f);
        return;
    }
    // The address must come right after the start frame. Another command drops the download but is
    // itself still carried out below.
    if (m_dl == Dl::Address) {
        Log("download abandoned: no address frame");
        m_dl = Dl::Idle;
    }
    if (ContinueEnrollment(code, p1, p2, p3))
        return;

    const Command* command = CommandOf(code);
    // Must come before TakeForcedResult below: these handlers decide themselves when a forced
    // result is used, as OnMatchOne does for an unknown user.
    if (command && command->capture) {
        (this->*command->run)(code, p1, p2, p3);
        return;
    }
    // A forced result replaces the whole command: the handler does not run, so a forced success on
    // a delete removes no user. A code without a row uses it up as well.
    if (auto forced = TakeForcedResult()) {
        // As in OnSetBaud's refusal, the reply names the rate code still in force, because no
        // switch happens.
        const uint8_t keep2 = code == CMD_SET_BAUD ? m_baudCode : 0;
        Reply(code, 0, keep2, *forced);
        return;
    }
    if (!command) {
        Log("unknown command " + Hex(&code, 1));
        Reply(code, 0, 0, RESULT_FAILED);
        return;
    }
    (this->*command->run)(code, p1, p2, p3);
}

// Returns true when the frame was taken as the next step of the enrollment. Otherwise it has ended
// whatever capture or enrollment was running, and OnFrame goes on to treat the frame as a new
// command.
bool K4Module::ContinueEnrollment(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3) {
    // A running enrollment goes on only with the command it waits for.
    bool continues = false;
    if (m_enroll.active && !m_enroll.capturing && !m_enroll.selfDriven) {
        // These modes repeat the start code, so only zero parameters mark a continuation. With P1
        // = 0, P2 = 5, P3 = 1 the same code abandons the running enrollment and asks for a new one
        // for user 5.
        if (m_enroll.mode == ENROLL_MODE_MOFN || m_enroll.mode == ENROLL_MODE_NCNR)
            continues = code == CMD_ENROLL_FIRST && p1 == 0 && p2 == 0 && p3 == 0;
        else
            continues = code == m_opCode;
    }
    if (!continues) {
        CancelCapture();
        if (m_enroll.active) {
            Log("enrollment abandoned");
            EndEnrollment();
        }
        return false;
    }
    m_enroll.capturing = true;
    StartCapture(Op::Enroll, code);
    return true;
}

// An unknown user is answered at once, without a capture. The forced result has to be taken here,
// since no capture will end later to take it.
void K4Module::OnMatchOne(uint8_t code, uint8_t p1, uint8_t p2, uint8_t) {
    const unsigned user = ReadU16(p1, p2);
    if (!m_users.count(user)) {
        if (auto forced = TakeForcedResult())
            Reply(code, p1, p2, *forced);
        else
            Reply(code, p1, p2, RESULT_NO_USER);
        return;
    }
    StartCapture(Op::MatchOne, code, user);
}

void K4Module::OnCaptureCommand(uint8_t code, uint8_t, uint8_t, uint8_t) {
    const Op op = code == CMD_MATCH_ANY      ? Op::MatchAny
                  : code == CMD_READ_FEATURE ? Op::Feature
                                             : Op::Image;
    StartCapture(op, code);
}

void K4Module::OnDeleteUser(uint8_t code, uint8_t p1, uint8_t p2, uint8_t) {
    if (m_users.erase(ReadU16(p1, p2))) {
        Touch();
        Reply(code, p1, p2, RESULT_OK);
    } else {
        Reply(code, p1, p2, RESULT_NO_USER);
    }
}

void K4Module::OnDeleteAll(uint8_t code, uint8_t, uint8_t, uint8_t p3) {
    if (p3 != 1) {
        Reply(code, 0, 0, RESULT_FAILED);
        return;
    }
    if (!m_users.empty()) {
        m_users.clear();
        Touch();
    }
    Reply(code, 0, 0, RESULT_OK);
}

void K4Module::OnUserCount(uint8_t code, uint8_t, uint8_t, uint8_t) {
    // The count has to fit the two reply bytes, so it is capped at 65535. 300 users give 1 and 44.
    const size_t n = std::min<size_t>(m_users.size(), 0xFFFF);
    Reply(code, n >> 8, n & 0xFF, RESULT_OK);
}

void K4Module::OnReadVersion(uint8_t code, uint8_t, uint8_t, uint8_t) {
    const std::string text = m_opt.versionPrefix + " " + EnrollModeName(m_opt.mode);
    const std::vector<uint8_t> payload(text.begin(), text.end());
    Reply(code, payload.size() >> 8, payload.size() & 0xFF, RESULT_OK, &payload);
}

void K4Module::OnReadUserFeature(uint8_t code, uint8_t p1, uint8_t p2, uint8_t) {
    auto it = m_users.find(ReadU16(p1, p2));
    if (it == m_users.end()) {
        Reply(code, p1, p2, RESULT_FAILED);
        return;
    }
    const auto tpl = TemplateOf(it->second.finger);
    Reply(code, tpl.size() >> 8, tpl.size() & 0xFF, RESULT_OK, &tpl);
}

void K4Module::OnCalibrate(uint8_t code, uint8_t, uint8_t, uint8_t) {
    Reply(code, 0, 0, m_opt.calibrationResult);
}

void K4Module::OnSetLed(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3) {
    if (p1 <= 7 && p2 <= 7) {
        m_led = {p1, p2, p3};
        Reply(code, p1, p2, RESULT_OK);
    } else {
        Reply(code, p1, p2, RESULT_FAILED);
    }
}

void K4Module::OnVerifyDownload(uint8_t code, uint8_t p1, uint8_t p2, uint8_t) {
    // Recorded before the support check, so the host's packet count is kept even when the command
    // is refused.
    m_download.verifiedPackets = ReadU16(p1, p2);
    if (!m_opt.verifySupported) {
        Reply(code, 0, 0, RESULT_FAILED);
        return;
    }
    const auto digest = DownloadDigest();
    std::vector<uint8_t> payload(digest.begin(), digest.end());
    // Bit j of the mask inverts digest byte j: a mask of 0x05 inverts bytes 0 and 2 and leaves the
    // others.
    for (size_t j = 0; j < payload.size(); ++j)
        if (m_opt.verifyComplementMask & (1u << j))
            payload[j] = ~payload[j];
    Reply(code, 0, static_cast<uint8_t>(payload.size()), RESULT_OK, &payload);
}

void K4Module::OnModuleReset(uint8_t code, uint8_t, uint8_t, uint8_t) {
    // The counter outlives later downloads, as OnDownloadFrame carries it over. Users, line rate
    // and settings are not touched by this command.
    ++m_download.resets;
    m_dl = Dl::Idle;
    Reply(code, 0, 0, RESULT_OK);
}

void K4Module::OnSetBaud(uint8_t, uint8_t, uint8_t p2, uint8_t p3) {
    const uint8_t code = p2, keepRate = p3;
    if (m_opt.baudFail || !BaudRateOfCode(code)) {
        Reply(CMD_SET_BAUD, 0, m_baudCode, RESULT_FAILED);
        return;
    }
    // A nonzero baudConfirmCode takes the place of the requested code, both in the reply and in
    // the rate used afterwards.
    const uint8_t newCode = m_opt.baudConfirmCode ? m_opt.baudConfirmCode : code;
    Reply(CMD_SET_BAUD, 0, newCode, RESULT_OK);
    if (!BaudRateOfCode(newCode))
        return;
    if (keepRate == 1)
        m_permanentBaudCode = newCode;
    // The switch is queued after the reply, so that the confirmation goes out at the old rate.
    // Confirming the rate already in use queues nothing.
    if (newCode != m_baudCode) {
        m_baudCode = newCode;
        Log("line rate now " + std::to_string(BaudRateOfCode(newCode)));
        m_output.push_back({SimOutput::SwitchRate, {}, newCode});
    }
}

void K4Module::OnSetParam(uint8_t, uint8_t, uint8_t type, uint8_t value) {
    // The parameters kept as they are set, with their largest value.
    static constexpr struct {
        uint8_t type, max;
        uint8_t K4Module::*field;
    } kept[] = {
        {1, 5, &K4Module::m_homology},
        {2, 1, &K4Module::m_handDetect},
        {0x40, 1, &K4Module::m_selfLearn},
        {0x41, 1, &K4Module::m_afterCapture},
    };
    // Stays false for a type that no branch knows, so such a parameter is refused.
    bool ok = false;
    if (type == 0) {
        // 0 comes from a row the host left unset: nothing changes.
        ok = value == 0 || value == ENROLL_MODE_1CNR || value == ENROLL_MODE_NCNR;
        if (ok && value != 0)
            m_opt.mode = value;
    } else if (type == 3) {
        ok = SetCaptureTimes(value);
    } else {
        for (const auto& p : kept) {
            if (p.type == type) {
                ok = value <= p.max;
                if (ok)
                    this->*p.field = value;
            }
        }
    }
    Reply(CMD_SET_ENROLL_PARAM, 0, type, ok ? RESULT_OK : RESULT_FAILED);
}

}  // namespace k4
