// A software fingerprint module: it reads the host's frames byte by byte and answers with the
// module's replies. No I/O: bytes go in through Feed, time through Advance, and what the
// module sends comes out of TakeOutput, in order, for the I/O layer to deliver.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/frame.h"
#include "protocol/reply.h"
#include "protocol/reply_meaning.h"
#include "protocol/vocabulary.h"

namespace k4 {

// The module's own reading of what the host sends: the download packet's layout and
// completion mark, the baud codes (and, in the .cpp files, the frame check, the digest and the
// enrollment's steps). Written apart from the host's on purpose: the simulator checks the host,
// so a rule misread by the host must not be misread here too (sim/README.md).
inline constexpr size_t DOWNLOAD_DATA_SIZE = 120;  // data bytes of a download packet
inline constexpr size_t SIM_PACKET_SIZE = 121;     // data and their XOR, no marks
inline constexpr uint8_t DOWNLOAD_COMPLETE_MARK = 0x80;
// Line rate of a baud code: 1..7 = 9600..256000, 8 = 921600; 0 for any other code.
unsigned BaudRateOfCode(unsigned code);

inline constexpr size_t SIM_FEATURE_SIZE = 196;  // bytes of one feature template
inline constexpr unsigned SIM_MAX_IMAGE_BYTES = MAX_REPLY_SIZE - 11;  // pixels of one image
inline constexpr uint8_t SIM_DEFAULT_BAUD_CODE = 5;                   // 115200

// The mode of such a name (case-insensitive), or -1.
int EnrollModeFromName(std::string_view name);

// A stored user: its role (1 to 3) and the finger it was enrolled with. The feature template
// is derived from the finger.
struct SimUser {
    uint8_t role = 1;
    uint32_t finger = 0;
    bool operator==(const SimUser&) const = default;
};

// What lies on the sensor.
struct SimFinger {
    enum Kind { None, User, Unknown } kind = None;
    // User: the user number whose finger it is (a user not yet enrolled has a finger too, so
    // "finger 7" then enrolling user 7 matches it later). Unknown: a finger id of its own.
    uint32_t id = 0;
    static SimFinger NoFinger() { return {}; }
    static SimFinger OfUser(unsigned user) { return {User, user}; }
};

// One-shot faults; each applies to the next reply the module sends.
enum class SimFault {
    Noise,        // a few stray bytes (never 0xF5) before the reply
    BadChecksum,  // the reply header's check byte is wrong
    Drop,         // the reply is not sent (the module acts as if it had been)
    HangUp,       // the line is cut half-way through the reply
};

// One thing for the I/O layer to do, in order.
struct SimOutput {
    enum Kind { Bytes, SwitchRate, HangUp } kind = Bytes;
    std::vector<uint8_t> bytes;  // Bytes
    uint8_t baudCode = 0;        // SwitchRate: the line now runs at BaudRateOfCode(baudCode)
};

// The state of the last download.
struct SimDownload {
    bool started = false;
    bool userFile = false;
    uint32_t length = 0;         // padded length announced by the start frame
    uint32_t address = 0;        // user files: the address frame's value
    uint32_t packetsStored = 0;  // packets received with a correct check byte, in order
    bool complete = false;       // the completion reply was sent
    bool truncated = false;      // ended at packet 32,768 (see K4Module::Feed)
    std::vector<uint8_t> data;   // the stored bytes, 120 per packet
    unsigned badPackets = 0;     // packets refused for their check byte
    std::optional<uint32_t> verifiedPackets;  // P1:P2 of the last verify command
    unsigned resets = 0;                      // module resets received
};

class K4Module {
  public:
    using Clock = std::chrono::steady_clock;

    struct Options {
        unsigned imageWidth = 160;  // multiples of 4, width x height <= SIM_MAX_IMAGE_BYTES
        unsigned imageHeight = 160;
        uint32_t imageSeed = 1;
        int mode = ENROLL_MODE_1C3R;
        unsigned captureTimes = 3;  // MOFN, 1CNR, NCNR: captures of one enrollment, 3..20
        unsigned capacity = 1000;   // users the store holds
        // How long a capture waits for a finger (and, with liftCheck, for the finger to be
        // lifted and placed again) before it gives up; 0 = at once.
        std::chrono::milliseconds captureWait{0};
        bool liftCheck = false;            // a repeated capture needs the finger lifted in between
        bool roleAfterMatch = false;       // a 1:1 hit is followed by a user-role reply 0x0A
        uint8_t calibrationResult = 0;     // P3 of the calibration reply
        bool verifySupported = true;       // false: the verify reply carries P3 = 1 and no data
        uint8_t verifyComplementMask = 0;  // digest byte j is sent complemented when bit j is set
        uint8_t baudCode = SIM_DEFAULT_BAUD_CODE;  // the line rate at start
        uint8_t baudConfirmCode = 0;       // non-zero: confirm a change with this code instead
        bool baudFail = false;             // refuse every baud change (P3 = 1)
        uint32_t maxDownload = 64u << 20;  // longest padded image accepted (else 0x12)
        // A packet whose bytes stop arriving for this long is dropped, and the bytes taken
        // so far are read again as frames (the host has started over).
        std::chrono::milliseconds packetTimeout{1000};
        std::string versionPrefix = "K4SIM V1.0";
        // Called with one line for every frame or packet received and sent, and for events.
        std::function<void(const std::string&)> log;
    };

    K4Module();
    explicit K4Module(Options options);

    // One byte from the host, at the time of the last Advance.
    void Feed(uint8_t byte);
    void Feed(const uint8_t* data, size_t length);
    void Feed(const std::vector<uint8_t>& bytes) { Feed(bytes.data(), bytes.size()); }
    // The clock moves on: pending captures finish or time out, stalled packets are dropped.
    void Advance(Clock::time_point now);
    // When Advance should be called next, if anything waits for time.
    std::optional<Clock::time_point> NextDeadline() const;

    bool HasOutput() const { return !m_output.empty(); }
    std::deque<SimOutput> TakeOutput();
    // The bytes of all pending output, other events dropped (for tests).
    std::vector<uint8_t> TakeBytes();

    // Sensor.
    void SetFinger(SimFinger finger);
    SimFinger Finger() const { return m_finger; }
    void LiftFinger();  // lifted and placed again: the next capture counts as a fresh one

    // Faults and forced results.
    void InjectFault(SimFault fault);
    // The next reply to a host command (or the next step of a running enrollment or download)
    // fails with this result code: no data packet, no effect.
    void ForceResult(uint8_t code);
    void ClearFaults();

    // Settings.
    Options& Settings() { return m_opt; }
    const Options& Settings() const { return m_opt; }
    bool SetImageSize(unsigned width, unsigned height);  // false if not a valid size
    bool SetMode(int mode);
    bool SetCaptureTimes(unsigned times);
    // Multiples of 4, each at most 1020, width x height at most SIM_MAX_IMAGE_BYTES.
    static bool ValidImageSize(unsigned width, unsigned height);
    static bool ValidCaptureTimes(unsigned times) { return times >= 3 && times <= 20; }
    uint8_t BaudCode() const { return m_baudCode; }
    uint8_t PermanentBaudCode() const { return m_permanentBaudCode; }

    // Enrollment parameters as set by the host (index = type 1, 2, 0x40, 0x41).
    uint8_t Homology() const { return m_homology; }
    uint8_t HandDetect() const { return m_handDetect; }
    uint8_t SelfLearn() const { return m_selfLearn; }
    uint8_t AfterCapture() const { return m_afterCapture; }
    // LED: start colour, end colour, period of the last LED command.
    std::array<uint8_t, 3> Led() const { return m_led; }
    unsigned SwitchRequests() const { return m_switchRequests; }

    // User store.
    const std::map<unsigned, SimUser>& Users() const { return m_users; }
    bool AddUser(unsigned number, uint8_t role, uint32_t finger);
    bool RemoveUser(unsigned number);
    // Changes on every change of the store (for saving).
    uint64_t StoreVersion() const { return m_storeVersion; }
    // Text form of the store: a first line "K4SIM-STORE 1", then "user role finger" lines.
    std::string SaveStore() const;
    bool LoadStore(std::string_view text, std::string* error = nullptr);

    const SimDownload& Download() const { return m_download; }
    // Byte j: XOR of the stored download bytes j, j + 8, j + 16, ...
    std::array<uint8_t, 8> DownloadDigest() const;
    bool EnrollmentRunning() const { return m_enroll.active; }
    uint64_t FramesReceived() const { return m_framesReceived; }

    // Unsolicited replies.
    void SendFrame(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void SendRaw(const std::vector<uint8_t>& bytes);
    void SendUserRole(unsigned user);  // 0x0A: P3 = role, or 5 for no such user
    void SendFeatureRecord();          // 0x2E with the template of the finger on the sensor

    // The synthetic image and template of a finger.
    std::vector<uint8_t> ImageOf(uint32_t finger) const;
    static std::vector<uint8_t> TemplateOf(uint32_t finger);

  private:
    enum class Rx { Frame, Switch, Packet };
    enum class Dl { Idle, Address, Packet, Done };
    enum class Op { None, Enroll, MatchOne, MatchAny, Feature, Image };

    struct Enrollment {
        bool active = false;
        int mode = 0;
        unsigned user = 0;
        uint8_t role = 0;
        unsigned taken = 0;       // captures taken
        bool capturing = false;   // a capture is waiting for the finger
        bool selfDriven = false;  // the module goes on to the next capture by itself
        uint8_t replyCode = 0;    // reply code of the capture in progress
        uint32_t finger = 0;      // finger of the first capture
    };

    void Log(const std::string& line) const;
    void FeedFrameByte(uint8_t b);
    void FeedSwitchByte(uint8_t b);
    void FeedPacketByte(uint8_t b);
    struct Command;
    static const Command* CommandOf(uint8_t code);
    void OnFrame(const uint8_t* f);
    bool ContinueEnrollment(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    // Command handlers (sim_commands.cpp): the frame's code and P1 to P3.
    void OnMatchOne(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnCaptureCommand(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnDeleteUser(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnDeleteAll(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnUserCount(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnSetBaud(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnReadVersion(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnReadUserFeature(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnSetParam(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnCalibrate(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnSetLed(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnVerifyDownload(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnModuleReset(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void OnDownloadFrame(const uint8_t* f);
    void OnPacket();
    void OnSwitchPacket();
    void RequestPacket(uint32_t n);
    void DownloadFailed(uint8_t code, uint32_t packet);

    // A frame, and a DataPacket with the payload when one is given.
    void Reply(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3,
               const std::vector<uint8_t>* payload = nullptr);
    void Emit(std::vector<uint8_t> bytes);  // applies the pending faults
    std::optional<uint8_t> TakeForcedResult();

    // Captures.
    void StartCapture(Op op, uint8_t code, unsigned user = 0);
    void TryFinishCapture(bool deadlinePassed);
    void CaptureDone(std::optional<uint32_t> finger, uint8_t failure);
    std::optional<uint32_t> FingerOnSensor() const;
    void StartEnrollment(uint8_t code, uint8_t p1, uint8_t p2, uint8_t p3);
    void EnrollCaptured(uint32_t finger);
    void EndEnrollment();
    void CancelCapture();

    void Touch() { ++m_storeVersion; }

    Options m_opt;
    Clock::time_point m_now{};

    Rx m_rx = Rx::Frame;
    std::vector<uint8_t> m_frame;   // bytes of the frame being assembled
    std::vector<uint8_t> m_switch;  // bytes of a packet of the other command set
    std::vector<uint8_t> m_packet;  // bytes of the download packet being assembled
    Clock::time_point m_packetLastByte{};
    std::vector<uint8_t> m_noise;  // bytes skipped while looking for a frame (for the log)

    std::deque<SimOutput> m_output;
    std::vector<SimFault> m_faults;
    std::optional<uint8_t> m_forcedResult;

    SimFinger m_finger;
    uint32_t m_unknownFingers = 0;
    bool m_liftedSinceCapture = true;

    Op m_op = Op::None;
    uint8_t m_opCode = 0;
    unsigned m_opUser = 0;
    Clock::time_point m_captureDeadline{};
    Enrollment m_enroll;

    std::map<unsigned, SimUser> m_users;
    uint64_t m_storeVersion = 0;

    uint8_t m_homology = 4, m_handDetect = 0, m_selfLearn = 0, m_afterCapture = 0;
    std::array<uint8_t, 3> m_led{7, 7, 0};
    uint8_t m_baudCode = SIM_DEFAULT_BAUD_CODE;
    uint8_t m_permanentBaudCode = SIM_DEFAULT_BAUD_CODE;
    unsigned m_switchRequests = 0;

    Dl m_dl = Dl::Idle;
    uint32_t m_wantedPacket = 0;
    SimDownload m_download;
    uint64_t m_framesReceived = 0;
};

}  // namespace k4
