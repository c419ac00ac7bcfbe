// K4Module's core: the byte input (frames and the other command set's packets), the clock,
// the output with its faults and the settings.
#include "sim/k4_module.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "sim/module_detail.h"

namespace k4 {

using sim_detail::Hex;
using sim_detail::Xor;

namespace {

// Host bytes pass through a receiver with three states: command frames, packets of the other
// command set and raw download packets, each collected in its own buffer. A complete unit goes to
// its handler, and replies are built by Reply and queued by Emit, which applies the pending
// faults, until the owner takes them. Time is whatever the last Advance said, so the owner must
// call Advance before Feed if packet timeouts are to be measured from the right moment.
// NextDeadline tells when the clock is needed again.
constexpr uint8_t SWITCH_HEAD_1 = 0xEF;
constexpr uint8_t SWITCH_HEAD_2 = 0x01;
constexpr size_t SWITCH_FIXED_BYTES = 9;  // head, address, packet id, length
constexpr size_t SWITCH_MAX_BODY = 256;
constexpr uint8_t SWITCH_REQUEST = 0xCC;
constexpr size_t LOG_DATA_BYTES = 24;  // data bytes shown in a log line

// Reads f[0] to f[7], so the caller must have a whole frame. Bytes 1 to 4 being 01 02 03 00 need
// check byte 00, since 01 ^ 02 ^ 03 = 00. Outside download start frames byte 5 is not covered by
// the check and may hold any value.
bool ValidFrame(const uint8_t* f) {
    if (f[0] != FRAME_MARK || f[7] != FRAME_MARK)
        return false;
    uint8_t x = f[1] ^ f[2] ^ f[3] ^ f[4];
    if (f[1] == CMD_DOWNLOAD_START)
        x ^= f[5];  // download frames carry data in byte 5
    return f[6] == x;
}

}  // namespace

namespace sim_detail {

// Three bytes 01 02 03 with max 2 give "01 02 ... (3 bytes)": the count in the tail is the full
// length, not the number left out.
std::string Hex(const uint8_t* data, size_t length, size_t max) {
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

}  // namespace sim_detail

// The range test comes before the index, so code 0 cannot reach rates[-1]. Code 5 reads rates[4],
// 115200. Callers use the 0 result as the test for an invalid code.
unsigned BaudRateOfCode(unsigned code) {
    static constexpr unsigned rates[] = {9600, 19200, 38400, 57600, 115200, 230400, 256000, 921600};
    return code >= 1 && code <= 8 ? rates[code - 1] : 0;
}

int EnrollModeFromName(std::string_view name) {
    std::string upper(name);
    // The cast to unsigned char matters: toupper is undefined for negative values, which a plain
    // char above 0x7F can be.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return EnrollModeOfName(upper);
}

K4Module::K4Module() : K4Module(Options{}) {}

// Options out of range are replaced by defaults without an error. One bad image side resets both
// sides, so the pair stays a valid size.
K4Module::K4Module(Options options) : m_opt(std::move(options)) {
    if (!SetImageSize(m_opt.imageWidth, m_opt.imageHeight))
        m_opt.imageWidth = m_opt.imageHeight = 160;
    if (!EnrollModeName(m_opt.mode)[0])
        m_opt.mode = ENROLL_MODE_1C3R;
    if (!ValidCaptureTimes(m_opt.captureTimes))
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

// m_frame is either empty or begins with a start mark; other bytes outside a frame go to m_noise,
// which is capped at 64 because it serves the log alone.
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
        // The frame is copied out and the buffer emptied before the handler runs, so the handler
        // may change the receiver's state without touching the bytes it is reading.
        m_frame.clear();
        OnFrame(f);
        return;
    }
    // Not a frame: look for the next start mark among the bytes taken.
    auto next = std::find(m_frame.begin() + 1, m_frame.end(), FRAME_MARK);
    // The search began at the second byte, so at least one byte leaves and the buffer is again
    // shorter than a frame. With a mark at index 2, two bytes become noise and the rest stays as
    // the start of the next attempt; without another mark everything goes.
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
        // The second byte is fed again as it may itself be a frame mark or a new first head byte.
        // m_frame is still empty here, as this state is entered from an empty frame buffer.
        FeedFrameByte(b);
        return;
    }
    if (m_switch.size() < SWITCH_FIXED_BYTES)
        return;
    // The length is high byte first and counts the two checksum bytes, hence the minimum of 2. A
    // length of 00 03 means one data byte and a packet of 9 + 3 = 12 bytes.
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
    // The sum runs from the packet id up to the checksum. Id 01, length 00 03 and data CC add up
    // to D0, so the packet must end in 00 D0.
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
    // The timeout starts with the first byte of a packet; while none has come, the module waits
    // without limit.
    if (m_rx == Rx::Packet && !m_packet.empty() && now - m_packetLastByte >= m_opt.packetTimeout) {
        std::vector<uint8_t> bytes;
        bytes.swap(m_packet);
        Log("download packet " + std::to_string(m_wantedPacket) + " stopped after " +
            std::to_string(bytes.size()) + " bytes: transfer abandoned, bytes read as frames");
        m_rx = Rx::Frame;
        m_dl = Dl::Idle;
        // The receiver is back in frame state before the bytes are fed, or they would be collected
        // as a packet again. They were swapped into a local vector because a frame among them may
        // start a new use of m_packet.
        Feed(bytes.data(), bytes.size());
    }
    if (m_op != Op::None)
        TryFinishCapture(now >= m_captureDeadline);
}

std::optional<K4Module::Clock::time_point> K4Module::NextDeadline() const {
    // The two conditions mirror those in Advance and must stay in step with them, or the owner
    // would sleep past a deadline. The earlier time wins; with nothing pending the result is
    // empty.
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
    // Frame and data packet go to Emit as one piece, so a fault hits them together. The check byte
    // covers the payload without its marks; an empty payload gives mark, 00, mark.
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
    // All pending faults are used up by this one output, even those that Drop makes pointless. The
    // same fault injected twice acts once.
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
        // XOR with a non-zero constant guarantees a changed byte. The size test is there because
        // SendRaw may pass fewer bytes than a frame.
        bytes[6] ^= 0x5A;
        Log("fault: wrong check byte in the next reply");
    }
    if (has(SimFault::Noise)) {
        static constexpr uint8_t noise[] = {0x00, 0x3C, 0xFF, 0x81, 0x5A};
        m_output.push_back({SimOutput::Bytes, {std::begin(noise), std::end(noise)}, 0});
        Log("TX noise " + Hex(noise, sizeof noise));
    }
    if (has(SimFault::HangUp)) {
        // Half the bytes are kept but at least one: 8 bytes are cut to 4, a single byte stays
        // whole. The hang-up is queued after them so that they are delivered first.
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
    // Reading clears it, so a forced result serves one reply. The optional keeps a forced code 0
    // distinct from none.
    auto r = m_forcedResult;
    m_forcedResult.reset();
    if (r)
        Log("forced result " + Hex(&*r, 1));
    return r;
}

// ---- settings ----

bool K4Module::ValidImageSize(unsigned width, unsigned height) {
    return width % 4 == 0 && height % 4 == 0 && width <= 1020 && height <= 1020 &&
           static_cast<unsigned long>(width) * height <= SIM_MAX_IMAGE_BYTES;
}

bool K4Module::SetImageSize(unsigned width, unsigned height) {
    if (!ValidImageSize(width, height))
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
    if (!ValidCaptureTimes(times))
        return false;
    m_opt.captureTimes = times;
    return true;
}

// ---- unsolicited replies ----

void K4Module::SendFrame(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3) {
    Reply(code, p1, p2, p3);
}

void K4Module::SendRaw(const std::vector<uint8_t>& bytes) {
    // Empty input emits nothing and so leaves pending faults for the next output.
    if (!bytes.empty())
        Emit(bytes);
}

}  // namespace k4
