#include "sim/k4_module.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>

#include "sim/synthetic.h"

namespace k4 {

namespace {

constexpr uint8_t SWITCH_HEAD_1 = 0xEF;
constexpr uint8_t SWITCH_HEAD_2 = 0x01;
constexpr size_t SWITCH_FIXED_BYTES = 9;  // head, address, packet id, length
constexpr size_t SWITCH_MAX_BODY = 256;
constexpr uint8_t SWITCH_REQUEST = 0xCC;
constexpr uint32_t FIRST_FLAGGED_PACKET = 0x8000;  // its request carries P1 = 0x80
constexpr uint32_t UNKNOWN_FINGER_BASE = 0x80000000u;
constexpr size_t LOG_DATA_BYTES = 24;  // data bytes shown in a log line

std::string Hex(const uint8_t* data, size_t length, size_t max = SIZE_MAX) {
    std::string out;
    const size_t shown = std::min(length, max);
    out.reserve(shown * 3 + 24);
    char buf[4];
    for (size_t i = 0; i < shown; ++i) {
        std::snprintf(buf, sizeof buf, "%02X", data[i]);
        if (i)
            out += ' ';
        out += buf;
    }
    if (shown < length)
        out += " ... (" + std::to_string(length) + " bytes)";
    return out;
}

uint8_t Xor(const uint8_t* data, size_t length) {
    uint8_t x = 0;
    for (size_t i = 0; i < length; ++i) x ^= data[i];
    return x;
}

bool ValidFrame(const uint8_t* f) {
    if (f[0] != FRAME_MARK || f[7] != FRAME_MARK)
        return false;
    uint8_t x = f[1] ^ f[2] ^ f[3] ^ f[4];
    if (f[1] == CMD_DOWNLOAD_START)
        x ^= f[5];  // download frames carry data in byte 5
    return f[6] == x;
}

unsigned CapturesOfMode(int mode, unsigned captureTimes) {
    switch (mode) {
        case ENROLL_MODE_1C3R:
        case ENROLL_MODE_3C3R:
            return 3;
        case ENROLL_MODE_2C2R:
            return 2;
        default:
            return captureTimes;
    }
}

}  // namespace

unsigned BaudRateOfCode(unsigned code) {
    static constexpr unsigned rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 256000, 921600};
    return code >= 1 && code <= 8 ? rates[code - 1] : 0;
}

const char* EnrollModeName(int mode) {
    switch (mode) {
        case ENROLL_MODE_1C3R:
            return "1C3R";
        case ENROLL_MODE_3C3R:
            return "3C3R";
        case ENROLL_MODE_2C2R:
            return "2C2R";
        case ENROLL_MODE_MOFN:
            return "MOFN";
        case ENROLL_MODE_1CNR:
            return "1CNR";
        case ENROLL_MODE_NCNR:
            return "NCNR";
        default:
            return "";
    }
}

int EnrollModeFromName(std::string_view name) {
    for (int mode : {0, 1, 2, 3, 5, 6}) {
        std::string_view n = EnrollModeName(mode);
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) ==
                       std::toupper(static_cast<unsigned char>(b));
            }))
            return mode;
    }
    return -1;
}

K4Module::K4Module() : K4Module(Options{}) {}

K4Module::K4Module(Options options) : m_opt(std::move(options)) {
    if (!SetImageSize(m_opt.imageWidth, m_opt.imageHeight))
        m_opt.imageWidth = m_opt.imageHeight = 160;
    if (!EnrollModeName(m_opt.mode)[0])
        m_opt.mode = ENROLL_MODE_1C3R;
    if (m_opt.captureTimes < 3 || m_opt.captureTimes > 20)
        m_opt.captureTimes = 3;
    if (!BaudRateOfCode(m_opt.baudCode))
        m_opt.baudCode = SIM_DEFAULT_BAUD_CODE;
    m_baudCode = m_permanentBaudCode = m_opt.baudCode;
}

void K4Module::Log(const std::string& line) const {
    if (m_opt.log)
        m_opt.log(line);
}

// ---- input ----

void K4Module::Feed(const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) Feed(data[i]);
}

void K4Module::Feed(uint8_t b) {
    switch (m_rx) {
        case Rx::Frame:
            FeedFrameByte(b);
            break;
        case Rx::Switch:
            FeedSwitchByte(b);
            break;
        case Rx::Packet:
            FeedPacketByte(b);
            break;
    }
}

void K4Module::FeedFrameByte(uint8_t b) {
    if (m_frame.empty()) {
        if (b == FRAME_MARK) {
            m_frame.push_back(b);
        } else if (b == SWITCH_HEAD_1) {
            m_rx = Rx::Switch;
            m_switch.assign(1, b);
        } else if (m_noise.size() < 64) {
            m_noise.push_back(b);
        }
        return;
    }
    m_frame.push_back(b);
    if (m_frame.size() < FRAME_SIZE)
        return;
    if (ValidFrame(m_frame.data())) {
        if (!m_noise.empty()) {
            Log("RX skipped " + Hex(m_noise.data(), m_noise.size()));
            m_noise.clear();
        }
        uint8_t f[FRAME_SIZE];
        std::copy(m_frame.begin(), m_frame.end(), f);
        m_frame.clear();
        OnFrame(f);
        return;
    }
    // Not a frame: look for the next start mark among the bytes taken.
    auto next = std::find(m_frame.begin() + 1, m_frame.end(), FRAME_MARK);
    for (auto it = m_frame.begin(); it != next && m_noise.size() < 64; ++it) m_noise.push_back(*it);
    m_frame.erase(m_frame.begin(), next);
}

void K4Module::FeedSwitchByte(uint8_t b) {
    m_switch.push_back(b);
    if (m_switch.size() == 2 && b != SWITCH_HEAD_2) {
        // Not a packet of the other command set after all.
        m_rx = Rx::Frame;
        m_switch.clear();
        if (m_noise.size() < 64)
            m_noise.push_back(SWITCH_HEAD_1);
        FeedFrameByte(b);
        return;
    }
    if (m_switch.size() < SWITCH_FIXED_BYTES)
        return;
    const size_t body = m_switch[7] * 256u + m_switch[8];
    if (body < 2 || body > SWITCH_MAX_BODY) {
        Log("RX bad packet of the other command set: " + Hex(m_switch.data(), m_switch.size()));
        m_rx = Rx::Frame;
        m_switch.clear();
        return;
    }
    if (m_switch.size() == SWITCH_FIXED_BYTES + body)
        OnSwitchPacket();
}

void K4Module::OnSwitchPacket() {
    const size_t n = m_switch.size();
    unsigned sum = 0;
    for (size_t i = 6; i < n - 2; ++i) sum += m_switch[i];
    const bool sumOk = (sum & 0xFFFF) == m_switch[n - 2] * 256u + m_switch[n - 1];
    std::string line = "RX other command set: " + Hex(m_switch.data(), n);
    if (!sumOk) {
        line += " (bad checksum, ignored)";
    } else if (m_switch[6] == 0x01 && n > 9 && m_switch[9] == SWITCH_REQUEST) {
        ++m_switchRequests;
        line += " (switch of the command set requested; no reply)";
    }
    Log(line);
    m_switch.clear();
    m_rx = Rx::Frame;
}

void K4Module::FeedPacketByte(uint8_t b) {
    m_packet.push_back(b);
    m_packetLastByte = m_now;
    if (m_packet.size() == SIM_PACKET_SIZE)
        OnPacket();
}

void K4Module::Advance(Clock::time_point now) {
    m_now = now;
    if (m_rx == Rx::Packet && !m_packet.empty() && now - m_packetLastByte >= m_opt.packetTimeout) {
        std::vector<uint8_t> bytes;
        bytes.swap(m_packet);
        Log("download packet " + std::to_string(m_wantedPacket) + " stopped after " +
            std::to_string(bytes.size()) + " bytes: transfer abandoned, bytes read as frames");
        m_rx = Rx::Frame;
        m_dl = Dl::Idle;
        Feed(bytes.data(), bytes.size());
    }
    if (m_op != Op::None)
        TryFinishCapture(now >= m_captureDeadline);
}

std::optional<K4Module::Clock::time_point> K4Module::NextDeadline() const {
    std::optional<Clock::time_point> t;
    if (m_op != Op::None)
        t = m_captureDeadline;
    if (m_rx == Rx::Packet && !m_packet.empty()) {
        const auto p = m_packetLastByte + m_opt.packetTimeout;
        if (!t || p < *t)
            t = p;
    }
    return t;
}

// ---- output ----

std::deque<SimOutput> K4Module::TakeOutput() {
    std::deque<SimOutput> out;
    out.swap(m_output);
    return out;
}

std::vector<uint8_t> K4Module::TakeBytes() {
    std::vector<uint8_t> bytes;
    for (auto& o : m_output)
        if (o.kind == SimOutput::Bytes)
            bytes.insert(bytes.end(), o.bytes.begin(), o.bytes.end());
    m_output.clear();
    return bytes;
}

void K4Module::Reply(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3,
                     const std::vector<uint8_t>* payload) {
    const CommandFrame frame = MakeCommandFrame(code, p1, p2, p3);
    std::vector<uint8_t> bytes(frame.begin(), frame.end());
    if (payload) {
        bytes.reserve(FRAME_SIZE + payload->size() + DATA_PACKET_OVERHEAD);
        bytes.push_back(FRAME_MARK);
        bytes.insert(bytes.end(), payload->begin(), payload->end());
        bytes.push_back(Xor(payload->data(), payload->size()));
        bytes.push_back(FRAME_MARK);
    }
    Emit(std::move(bytes));
}

void K4Module::Emit(std::vector<uint8_t> bytes) {
    std::vector<SimFault> faults;
    faults.swap(m_faults);
    auto has = [&](SimFault f) {
        return std::find(faults.begin(), faults.end(), f) != faults.end();
    };
    const std::string shown = Hex(bytes.data(), bytes.size(), FRAME_SIZE + LOG_DATA_BYTES);
    if (has(SimFault::Drop)) {
        Log("TX dropped (fault): " + shown);
        return;
    }
    if (has(SimFault::BadChecksum) && bytes.size() >= FRAME_SIZE) {
        bytes[6] ^= 0x5A;
        Log("fault: wrong check byte in the next reply");
    }
    if (has(SimFault::Noise)) {
        static constexpr uint8_t noise[] = {0x00, 0x3C, 0xFF, 0x81, 0x5A};
        m_output.push_back({SimOutput::Bytes, {std::begin(noise), std::end(noise)}, 0});
        Log("TX noise " + Hex(noise, sizeof noise));
    }
    if (has(SimFault::HangUp)) {
        bytes.resize(std::max<size_t>(1, bytes.size() / 2));
        Log("TX " + Hex(bytes.data(), bytes.size(), FRAME_SIZE + LOG_DATA_BYTES) +
            " then hang-up (fault)");
        m_output.push_back({SimOutput::Bytes, std::move(bytes), 0});
        m_output.push_back({SimOutput::HangUp, {}, 0});
        return;
    }
    Log("TX " + Hex(bytes.data(), bytes.size(), FRAME_SIZE + LOG_DATA_BYTES));
    m_output.push_back({SimOutput::Bytes, std::move(bytes), 0});
}

void K4Module::InjectFault(SimFault fault) {
    m_faults.push_back(fault);
}

void K4Module::ForceResult(uint8_t code) {
    m_forcedResult = code;
}

void K4Module::ClearFaults() {
    m_faults.clear();
    m_forcedResult.reset();
}

std::optional<uint8_t> K4Module::TakeForcedResult() {
    auto r = m_forcedResult;
    m_forcedResult.reset();
    if (r)
        Log("forced result " + Hex(&*r, 1));
    return r;
}

// ---- settings ----

bool K4Module::SetImageSize(unsigned width, unsigned height) {
    if (width % 4 || height % 4 || width > 1020 || height > 1020)
        return false;
    if (static_cast<unsigned long>(width) * height > SIM_MAX_IMAGE_BYTES)
        return false;
    m_opt.imageWidth = width;
    m_opt.imageHeight = height;
    return true;
}

bool K4Module::SetMode(int mode) {
    if (!EnrollModeName(mode)[0])
        return false;
    m_opt.mode = mode;
    return true;
}

bool K4Module::SetCaptureTimes(unsigned times) {
    if (times < 3 || times > 20)
        return false;
    m_opt.captureTimes = times;
    return true;
}

// ---- sensor ----

void K4Module::SetFinger(SimFinger finger) {
    if (finger.kind == SimFinger::Unknown && finger.id == 0) {
        uint32_t id;
        bool taken;
        do {
            id = UNKNOWN_FINGER_BASE + ++m_unknownFingers;
            taken = std::any_of(m_users.begin(), m_users.end(),
                                [id](const auto& u) { return u.second.finger == id; });
        } while (taken);
        finger.id = id;
    }
    m_finger = finger;
    m_liftedSinceCapture = true;  // placing a finger means it was lifted before
    if (m_op != Op::None)
        TryFinishCapture(false);
}

void K4Module::LiftFinger() {
    m_liftedSinceCapture = true;
    if (m_op != Op::None)
        TryFinishCapture(false);
}

std::optional<uint32_t> K4Module::FingerOnSensor() const {
    switch (m_finger.kind) {
        case SimFinger::None:
            return std::nullopt;
        case SimFinger::User: {
            auto it = m_users.find(m_finger.id);
            return it != m_users.end() ? it->second.finger : m_finger.id;
        }
        case SimFinger::Unknown:
            return m_finger.id;
    }
    return std::nullopt;
}

void K4Module::StartCapture(Op op, uint8_t code, unsigned user) {
    m_op = op;
    m_opCode = code;
    m_opUser = user;
    m_captureDeadline = m_now + m_opt.captureWait;
    TryFinishCapture(false);
}

void K4Module::TryFinishCapture(bool deadlinePassed) {
    const auto finger = FingerOnSensor();
    const bool needLift =
        m_opt.liftCheck && m_op == Op::Enroll && m_enroll.taken > 0 && !m_liftedSinceCapture;
    if (finger && !needLift) {
        CaptureDone(finger, RESULT_OK);
    } else if (deadlinePassed || m_opt.captureWait.count() <= 0) {
        CaptureDone(std::nullopt, finger ? RESULT_LIFT_FINGER : RESULT_TIMEOUT);
    }
}

void K4Module::CancelCapture() {
    if (m_op == Op::None)
        return;
    Log("capture abandoned");
    m_op = Op::None;
}

void K4Module::CaptureDone(std::optional<uint32_t> finger, uint8_t failure) {
    const Op op = m_op;
    m_op = Op::None;
    if (auto forced = TakeForcedResult()) {
        failure = *forced;
        finger.reset();
    }
    if (finger)
        m_liftedSinceCapture = false;
    const unsigned user = m_opUser;
    switch (op) {
        case Op::None:
            break;
        case Op::Enroll:
            if (failure != RESULT_OK) {
                Reply(m_opCode, 0, 0, failure);
                EndEnrollment();
            } else {
                EnrollCaptured(*finger);
            }
            break;
        case Op::MatchOne: {
            uint8_t result = failure;
            if (result == RESULT_OK) {
                auto it = m_users.find(user);
                result =
                    it != m_users.end() && it->second.finger == *finger ? RESULT_OK : RESULT_FAILED;
            }
            Reply(CMD_MATCH_ONE, user >> 8, user & 0xFF, result);
            if (result == RESULT_OK && m_opt.roleAfterMatch)
                SendUserRole(user);
            break;
        }
        case Op::MatchAny: {
            if (failure != RESULT_OK) {
                Reply(CMD_MATCH_ANY, 0, 0, failure);
                break;
            }
            auto it = std::find_if(m_users.begin(), m_users.end(),
                                   [&](const auto& u) { return u.second.finger == *finger; });
            if (it == m_users.end())
                Reply(CMD_MATCH_ANY, 0, 0, RESULT_NO_USER);
            else
                Reply(CMD_MATCH_ANY, it->first >> 8, it->first & 0xFF, it->second.role);
            break;
        }
        case Op::Feature: {
            if (failure != RESULT_OK) {
                Reply(CMD_READ_FEATURE, 0, 0, failure);
                break;
            }
            const auto tpl = TemplateOf(*finger);
            Reply(CMD_READ_FEATURE, tpl.size() >> 8, tpl.size() & 0xFF, RESULT_OK, &tpl);
            break;
        }
        case Op::Image: {
            const uint8_t p1 = m_opt.imageWidth / 4, p2 = m_opt.imageHeight / 4;
            if (failure != RESULT_OK) {
                Reply(CMD_READ_IMAGE, p1, p2, failure);
                break;
            }
            const auto image = ImageOf(*finger);
            Reply(CMD_READ_IMAGE, p1, p2, RESULT_OK, &image);
            break;
        }
    }
}

// ---- enrollment ----

void K4Module::StartEnrollment(uint8_t code, const uint8_t* f) {
    const int mode = m_opt.mode;
    const uint8_t startCode = mode == ENROLL_MODE_2C2R ? CMD_ENROLL_SECOND : CMD_ENROLL_FIRST;
    const unsigned user = ReadU16(f[2], f[3]);
    const uint8_t role = f[4];
    if (code != startCode) {
        Log(std::string("no enrollment to continue in mode ") + EnrollModeName(mode));
        Reply(code, 0, 0, RESULT_FAILED);
        return;
    }
    if (auto forced = TakeForcedResult()) {
        Reply(code, 0, 0, *forced);
        return;
    }
    if (user == 0 || role < 1 || role > 3) {
        Reply(code, 0, 0, RESULT_FAILED);
        return;
    }
    if (m_users.count(user)) {
        Reply(code, 0, 0, RESULT_USER_EXISTS);
        return;
    }
    if (m_users.size() >= m_opt.capacity) {
        Reply(code, 0, 0, RESULT_MEMORY_FULL);
        return;
    }
    m_enroll = Enrollment{};
    m_enroll.active = true;
    m_enroll.mode = mode;
    m_enroll.user = user;
    m_enroll.role = role;
    m_enroll.selfDriven = mode == ENROLL_MODE_1C3R || mode == ENROLL_MODE_1CNR;
    Log("enrollment of user " + std::to_string(user) + " (role " + std::to_string(role) +
        ") in mode " + EnrollModeName(mode) + ", " +
        std::to_string(CapturesOfMode(mode, m_opt.captureTimes)) + " captures");
    m_enroll.capturing = true;
    StartCapture(Op::Enroll, code);
}

void K4Module::EnrollCaptured(uint32_t finger) {
    Enrollment& e = m_enroll;
    e.capturing = false;
    ++e.taken;
    if (e.taken == 1) {
        e.finger = finger;
    } else if (finger != e.finger && m_homology > 0) {
        Log("capture " + std::to_string(e.taken) + " is another finger");
        Reply(m_opCode, 0, 0, RESULT_FAILED);
        EndEnrollment();
        return;
    }
    const unsigned total = CapturesOfMode(e.mode, m_opt.captureTimes);
    if (e.taken >= total) {
        uint8_t result = RESULT_OK;
        if (m_users.count(e.user))
            result = RESULT_USER_EXISTS;
        else if (m_users.size() >= m_opt.capacity)
            result = RESULT_MEMORY_FULL;
        else
            AddUser(e.user, e.role, e.finger);
        const unsigned user = e.user;
        EndEnrollment();
        Reply(CMD_ENROLL_THIRD, user >> 8, user & 0xFF, result);
        return;
    }
    // The reply code of this capture, and of the next one.
    uint8_t code = CMD_ENROLL_FIRST, next = CMD_ENROLL_FIRST;
    switch (e.mode) {
        case ENROLL_MODE_1C3R:
        case ENROLL_MODE_3C3R:
            code = static_cast<uint8_t>(e.taken);
            next = static_cast<uint8_t>(e.taken + 1);
            break;
        case ENROLL_MODE_2C2R:
            code = CMD_ENROLL_SECOND;
            next = CMD_ENROLL_THIRD;
            break;
        default:  // MOFN, 1CNR, NCNR: 0x01 for every capture but the last
            break;
    }
    const uint8_t p2 = e.mode == ENROLL_MODE_MOFN ? static_cast<uint8_t>(e.taken) : 0;
    Reply(code, 0, p2, RESULT_OK);
    if (e.selfDriven) {
        e.capturing = true;
        StartCapture(Op::Enroll, next);
    } else {
        m_opCode = next;  // the host's next command
    }
}

void K4Module::EndEnrollment() {
    m_enroll = Enrollment{};
    if (m_op == Op::Enroll)
        m_op = Op::None;
}

// ---- frames ----

void K4Module::OnFrame(const uint8_t* f) {
    ++m_framesReceived;
    Log("RX " + Hex(f, FRAME_SIZE));
    const uint8_t code = f[1], p1 = f[2], p2 = f[3], p3 = f[4];
    if (code == CMD_DOWNLOAD_START) {
        CancelCapture();
        if (m_enroll.active)
            EndEnrollment();
        OnDownloadFrame(f);
        return;
    }
    if (m_dl == Dl::Address) {
        Log("download abandoned: no address frame");
        m_dl = Dl::Idle;
    }

    // A running enrollment goes on only with the command it waits for.
    bool continues = false;
    if (m_enroll.active && !m_enroll.capturing && !m_enroll.selfDriven) {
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
    }
    if (continues) {
        m_enroll.capturing = true;
        StartCapture(Op::Enroll, code);
        return;
    }

    const unsigned value = ReadU16(p1, p2);
    switch (code) {
        case CMD_ENROLL_FIRST:
        case CMD_ENROLL_SECOND:
        case CMD_ENROLL_THIRD:
            StartEnrollment(code, f);
            return;
        case CMD_MATCH_ONE:
            if (!m_users.count(value)) {
                if (auto forced = TakeForcedResult())
                    Reply(code, p1, p2, *forced);
                else
                    Reply(code, p1, p2, RESULT_NO_USER);
                return;
            }
            StartCapture(Op::MatchOne, code, value);
            return;
        case CMD_MATCH_ANY:
            StartCapture(Op::MatchAny, code);
            return;
        case CMD_READ_FEATURE:
            StartCapture(Op::Feature, code);
            return;
        case CMD_READ_IMAGE:
            StartCapture(Op::Image, code);
            return;
        default:
            break;
    }

    if (auto forced = TakeForcedResult()) {
        const uint8_t keep2 = code == CMD_SET_BAUD ? m_baudCode : 0;
        Reply(code, 0, keep2, *forced);
        return;
    }
    switch (code) {
        case CMD_DELETE_USER:
            if (m_users.erase(value)) {
                Touch();
                Reply(code, p1, p2, RESULT_OK);
            } else {
                Reply(code, p1, p2, RESULT_NO_USER);
            }
            break;
        case CMD_DELETE_ALL:
            if (p3 != 1) {
                Reply(code, 0, 0, RESULT_FAILED);
                break;
            }
            if (!m_users.empty()) {
                m_users.clear();
                Touch();
            }
            Reply(code, 0, 0, RESULT_OK);
            break;
        case CMD_USER_COUNT: {
            const size_t n = std::min<size_t>(m_users.size(), 0xFFFF);
            Reply(code, n >> 8, n & 0xFF, RESULT_OK);
            break;
        }
        case CMD_SET_BAUD:
            HandleSetBaud(p2, p3);
            break;
        case CMD_READ_VERSION: {
            const std::string text = m_opt.versionPrefix + " " + EnrollModeName(m_opt.mode);
            const std::vector<uint8_t> payload(text.begin(), text.end());
            Reply(code, payload.size() >> 8, payload.size() & 0xFF, RESULT_OK, &payload);
            break;
        }
        case CMD_READ_USER_FEATURE: {
            auto it = m_users.find(value);
            if (it == m_users.end()) {
                Reply(code, p1, p2, RESULT_FAILED);
                break;
            }
            const auto tpl = TemplateOf(it->second.finger);
            Reply(code, tpl.size() >> 8, tpl.size() & 0xFF, RESULT_OK, &tpl);
            break;
        }
        case CMD_SET_ENROLL_PARAM:
            HandleSetParam(p2, p3);
            break;
        case CMD_CALIBRATE:
            Reply(code, 0, 0, m_opt.calibrationResult);
            break;
        case CMD_SET_LED:
            if (p1 <= 7 && p2 <= 7) {
                m_led = {p1, p2, p3};
                Reply(code, p1, p2, RESULT_OK);
            } else {
                Reply(code, p1, p2, RESULT_FAILED);
            }
            break;
        case CMD_VERIFY_DOWNLOAD: {
            m_download.verifiedPackets = value;
            if (!m_opt.verifySupported) {
                Reply(code, 0, 0, RESULT_FAILED);
                break;
            }
            const auto digest = DownloadDigest();
            std::vector<uint8_t> payload(digest.begin(), digest.end());
            for (size_t j = 0; j < payload.size(); ++j)
                if (m_opt.verifyComplementMask & (1u << j))
                    payload[j] = ~payload[j];
            Reply(code, 0, static_cast<uint8_t>(payload.size()), RESULT_OK, &payload);
            break;
        }
        case CMD_MODULE_RESET:
            ++m_download.resets;
            m_dl = Dl::Idle;
            Reply(code, 0, 0, RESULT_OK);
            break;
        default:
            Log("unknown command " + Hex(&code, 1));
            Reply(code, 0, 0, RESULT_FAILED);
            break;
    }
}

void K4Module::HandleSetBaud(uint8_t code, uint8_t keepRate) {
    if (m_opt.baudFail || !BaudRateOfCode(code)) {
        Reply(CMD_SET_BAUD, 0, m_baudCode, RESULT_FAILED);
        return;
    }
    const uint8_t newCode = m_opt.baudConfirmCode ? m_opt.baudConfirmCode : code;
    Reply(CMD_SET_BAUD, 0, newCode, RESULT_OK);
    if (!BaudRateOfCode(newCode))
        return;
    if (keepRate == 1)
        m_permanentBaudCode = newCode;
    if (newCode != m_baudCode) {
        m_baudCode = newCode;
        Log("line rate now " + std::to_string(BaudRateOfCode(newCode)));
        m_output.push_back({SimOutput::SwitchRate, {}, newCode});
    }
}

void K4Module::HandleSetParam(uint8_t type, uint8_t value) {
    bool ok = true;
    switch (type) {
        case 0:
            // 0 comes from a row the host left unset: nothing changes.
            if (value == ENROLL_MODE_1CNR || value == ENROLL_MODE_NCNR)
                m_opt.mode = value;
            else
                ok = value == 0;
            break;
        case 1:
            ok = value <= 5;
            if (ok)
                m_homology = value;
            break;
        case 2:
            ok = value <= 1;
            if (ok)
                m_handDetect = value;
            break;
        case 3:
            ok = SetCaptureTimes(value);
            break;
        case 0x40:
            ok = value <= 1;
            if (ok)
                m_selfLearn = value;
            break;
        case 0x41:
            ok = value <= 1;
            if (ok)
                m_afterCapture = value;
            break;
        default:
            ok = false;
            break;
    }
    Reply(CMD_SET_ENROLL_PARAM, 0, type, ok ? RESULT_OK : RESULT_FAILED);
}

// ---- download ----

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
    const unsigned resets = m_download.resets;
    m_download = SimDownload{};
    m_download.resets = resets;
    m_download.started = true;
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
    m_download.data.reserve(std::min<size_t>(m_download.length, 4u << 20));
    if (m_download.userFile) {
        m_dl = Dl::Address;
        Reply(CMD_DOWNLOAD_START, 0, 0, RESULT_OK);
    } else {
        RequestPacket(0);
    }
}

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

void K4Module::OnPacket() {
    const uint32_t n = m_wantedPacket;
    const uint8_t* p = m_packet.data();
    const bool sumOk = Xor(p, DOWNLOAD_DATA_SIZE) == p[DOWNLOAD_DATA_SIZE];
    Log("RX packet " + std::to_string(n) + ": " + Hex(p, SIM_PACKET_SIZE, 8) +
        (sumOk ? "" : " (check byte wrong)"));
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
    for (size_t i = 0; i < m_download.data.size(); ++i) d[i % 8] ^= m_download.data[i];
    return d;
}

// ---- users ----

bool K4Module::AddUser(unsigned number, uint8_t role, uint32_t finger) {
    if (number < 1 || number > 0xFFFF || role < 1 || role > 3 || m_users.count(number))
        return false;
    m_users[number] = SimUser{role, finger};
    Touch();
    return true;
}

bool K4Module::RemoveUser(unsigned number) {
    if (!m_users.erase(number))
        return false;
    Touch();
    return true;
}

std::string K4Module::SaveStore() const {
    std::string out = "K4SIM-STORE 1\n";
    for (const auto& [number, u] : m_users)
        out += std::to_string(number) + " " + std::to_string(u.role) + " " +
               std::to_string(u.finger) + "\n";
    return out;
}

bool K4Module::LoadStore(std::string_view text, std::string* error) {
    auto fail = [&](size_t line, const char* why) {
        if (error)
            *error = "line " + std::to_string(line) + ": " + why;
        return false;
    };
    std::map<unsigned, SimUser> users;
    size_t lineNo = 0;
    while (!text.empty()) {
        const size_t eol = text.find('\n');
        std::string_view line = text.substr(0, eol);
        text = eol == std::string_view::npos ? std::string_view{} : text.substr(eol + 1);
        ++lineNo;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (lineNo == 1) {
            if (line != "K4SIM-STORE 1")
                return fail(lineNo, "not a user store");
            continue;
        }
        if (line.empty())
            continue;
        uint64_t v[3];
        const char* p = line.data();
        const char* end = line.data() + line.size();
        for (auto& x : v) {
            while (p < end && *p == ' ') ++p;
            auto [q, ec] = std::from_chars(p, end, x);
            if (ec != std::errc{})
                return fail(lineNo, "expected: user role finger");
            p = q;
        }
        while (p < end && *p == ' ') ++p;
        if (p != end)
            return fail(lineNo, "expected: user role finger");
        if (v[0] < 1 || v[0] > 0xFFFF)
            return fail(lineNo, "user number not in 1..65535");
        if (v[1] < 1 || v[1] > 3)
            return fail(lineNo, "role not in 1..3");
        if (v[2] > 0xFFFFFFFFu)
            return fail(lineNo, "finger not a 32-bit number");
        if (!users
                 .emplace(static_cast<unsigned>(v[0]),
                          SimUser{static_cast<uint8_t>(v[1]), static_cast<uint32_t>(v[2])})
                 .second)
            return fail(lineNo, "user listed twice");
    }
    if (lineNo == 0)
        return fail(1, "empty file");
    m_users = std::move(users);
    Touch();
    return true;
}

// ---- unsolicited replies ----

void K4Module::SendFrame(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3) {
    Reply(code, p1, p2, p3);
}

void K4Module::SendRaw(const std::vector<uint8_t>& bytes) {
    if (!bytes.empty())
        Emit(bytes);
}

void K4Module::SendUserRole(unsigned user) {
    auto it = m_users.find(user);
    Reply(CMD_USER_ROLE, user >> 8, user & 0xFF,
          it != m_users.end() ? it->second.role : RESULT_NO_USER);
}

void K4Module::SendFeatureRecord() {
    const auto finger = FingerOnSensor();
    if (!finger) {
        Reply(CMD_FEATURE_RECORD, 0, 0, RESULT_TIMEOUT);
        return;
    }
    const auto tpl = TemplateOf(*finger);
    const size_t whole = tpl.size() + DATA_PACKET_OVERHEAD;
    Reply(CMD_FEATURE_RECORD, whole >> 8, whole & 0xFF, RESULT_OK, &tpl);
}

std::vector<uint8_t> K4Module::ImageOf(uint32_t finger) const {
    return SyntheticFingerprint(m_opt.imageWidth, m_opt.imageHeight,
                                (static_cast<uint64_t>(m_opt.imageSeed) << 32) ^ finger);
}

std::vector<uint8_t> K4Module::TemplateOf(uint32_t finger) {
    return SyntheticTemplate(finger, SIM_FEATURE_SIZE);
}

}  // namespace k4
