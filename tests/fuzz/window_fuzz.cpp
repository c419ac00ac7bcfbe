// Plays a hostile module to the window's logic: the console state and the handlers of every
// button, as the window holds them, answered by arbitrary replies in each state the window can
// be in, with the operator's clicks, typed ids and dialog answers in between.
//
// Input: byte 0 picks the state the run starts from (low three bits):
//   0 idle                  1 an image pending (Get Image)
//   2 a program download    3 a user-file download (Start Download; the first packet is
//                             asked for by the run's replies)
//   4 an enrollment         the mode is byte 1 (modulo the Reg Mode list, "----" among them),
//                             Reg User pressed with the Id field "1"
//   5 after a 1:N match     (Match Any pressed)
//   6 the enrollment parameters being sent (Set, the dialog's defaults)
//   7 an enrollment after the parameters named a mode (Set, every step sent, then Reg User)
// The rest is the module's bytes, handed to the receiver one by one, except 0xFF, which escapes
// the byte after it:
//   FF FF    the byte 0xFF
//   FF 01 n  the operator clicks button n of kButtons (modulo its size)
//   FF 02 n  Reg Mode list entry n (modulo)       FF 03 n  Role list entry n (modulo)
//   FF 0C n  LED start colour entry n, FF 0D n end colour, FF 0E n period (modulo)
//   FF 04 a b c  the Id field typed as the three characters a b c
//   FF 05 h l    the user-number dialog will be answered h * 256 + l (0: Cancel)
//   FF 06 n      the next file dialog picks file n of the run's folder (modulo), or Cancel
//   FF 07    the due enrollment step's timer fires        FF 08  the link closes or re-opens
//   FF 09    Bin type toggled                             FF 0A  AutoReset toggled
//   FF 0B    the next enrollment dialog is cancelled
//
// Checked on every run: no crash (ASan, UBSan); the logs grow at most by a bounded amount per
// input byte; memory: ./test runs it with -malloc_limit_mb and -rss_limit_mb.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/bin_download.h"
#include "console/console_state.h"
#include "console/control_ids.h"
#include "console/dialog_logic.h"
#include "console/enroll_config.h"
#include "console/image_capture.h"
#include "console/service_commands.h"
#include "console/user_commands.h"
#include "tests/fuzz/fuzz_dir.h"
#include "tests/fuzz/fuzz_input.h"
#include "tests/support/fake_host.h"

namespace k4 {
namespace {

// The window's logic without its port and display: what CK4_toolDlg holds apart from the link.
class FuzzWindow : public ConsoleState {
  public:
    FuzzWindow(test::FakeHost& host, test::FakePort& port) : ConsoleState(host, port) {}
    ImageCapture image{*this};
    BinDownload download{*this};
    UserCommands users{*this};
    EnrollConfig enroll{*this};
    ServiceCommands service{*this};
};

using Click = void (*)(FuzzWindow&);
constexpr Click kButtons[] = {
    [](FuzzWindow& w) { w.users.OnRegUser(); },
    [](FuzzWindow& w) { w.users.OnMatchAny(); },
    [](FuzzWindow& w) { w.users.OnDeleteAll(); },
    [](FuzzWindow& w) { w.users.OnGetUserCount(); },
    [](FuzzWindow& w) { w.users.OnGetVersion(); },
    [](FuzzWindow& w) { w.users.OnGetFeature(); },
    [](FuzzWindow& w) { w.users.OnGetUserFeature(); },
    [](FuzzWindow& w) { w.users.OnDeleteUser(); },
    [](FuzzWindow& w) { w.users.OnMatchOne(); },
    [](FuzzWindow& w) { w.enroll.OnSetRegMode(); },
    [](FuzzWindow& w) { w.image.OnGetImage(); },
    [](FuzzWindow& w) { w.image.OnSaveImage(); },
    [](FuzzWindow& w) { w.download.OnBrowseBinFile(); },
    [](FuzzWindow& w) { w.download.OnStartDownload(); },
    [](FuzzWindow& w) { w.service.OnLedSend(); },
    [](FuzzWindow& w) { w.service.OnLedStop(); },
    [](FuzzWindow& w) { w.service.OnCalibration(); },
    [](FuzzWindow& w) { w.service.OnSwitchCmd(); },
};
constexpr size_t kButtonCount = sizeof kButtons / sizeof kButtons[0];

// The logs may grow by this much per input byte (a byte's hex dump and the texts a reply adds),
// on top of what one reply and one press say.
constexpr size_t kLogPerByte = 128;
constexpr size_t kLogBase = 64 * 1024;

// The run's folder: bin files the downloads read (a small one, one of a single byte, an empty
// one) and the image saves' target.
const std::string& Dir() {
    static const FuzzDir dir("k4winfuzz");
    static const bool written = [] {
        FILE* f = std::fopen((dir.Path() + "/small.bin").c_str(), "wb");
        for (int i = 0; i < 700; ++i) std::fputc(i * 7 + 3, f);
        std::fclose(f);
        f = std::fopen((dir.Path() + "/one.bin").c_str(), "wb");
        std::fputc(0x5A, f);
        std::fclose(f);
        f = std::fopen((dir.Path() + "/empty.bin").c_str(), "wb");
        std::fclose(f);
        return true;
    }();
    (void)written;
    return dir.Path();
}

const char* const kFiles[] = {"small.bin", "one.bin", "empty.bin", "image.bmp", "missing/x.bmp"};
constexpr size_t kFileCount = sizeof kFiles / sizeof kFiles[0];

using Input = FuzzInput;

void SelectEntry(test::FakeHost& host, int id, uint8_t n) {
    const int count = host.GetCount(id);
    if (count > 0)
        host.SetCurSel(id, n % count);
}

// The enrollment dialog answered with each list's default entry.
std::array<std::string, 6> DefaultRegModeAnswer() {
    std::array<std::string, 6> out;
    for (size_t i = 0; i < out.size(); ++i) {
        const RegModeList& l = RegModeLists()[i];
        out[i] = l.entries[static_cast<size_t>(l.defaultIndex)];
    }
    return out;
}

// Fires the enrollment step's timer that is due, as the window's timer would.
void FireEnrollTimer(test::FakeHost& host, FuzzWindow& w) {
    for (int id = TIMER_ENROLL_ROW_1; id <= TIMER_ENROLL_ROW_5; ++id)
        if (host.timers.count(id)) {
            w.enroll.OnEnrollParamTimer(id);
            return;
        }
}

// The window as it opens, as OnInitDialog leaves the lists the handlers read.
void SetUpWindow(test::FakeHost& host, FuzzWindow& w) {
    for (const char* e : EnrollModeEntries()) host.AddString(IDC_COMBO_REGMODE, e);
    host.SetCurSel(IDC_COMBO_REGMODE, ENROLL_MODE_1CNR);
    for (const char* e : {"1", "2", "3"}) host.AddString(IDC_COMBO_ROLE, e);
    host.SetCurSel(IDC_COMBO_ROLE, 0);
    for (int id : {IDC_COMBO_START_COLOR, IDC_COMBO_END_COLOR, IDC_COMBO_PERIOD}) {
        for (const NamedCode& c : id == IDC_COMBO_PERIOD ? LedPeriods() : LedColors())
            host.AddString(id, c.entry);
        host.AddString(id, kNoChoice);
        host.SetCurSel(id, 0);
    }
    host.AddString(IDC_COMBO_BINTYPE, "Program");
    host.AddString(IDC_COMBO_BINTYPE, "User File");
    host.SetCurSel(IDC_COMBO_BINTYPE, 1);
    host.SetCheck(IDC_CHECK_AUTORESET, true);
    host.SetWindowText(IDC_EDIT_ADDRESS, "0x08004000");
    host.SetWindowText(IDC_EDIT_USERID, "1");
    w.m_strBinPath = Dir() + "/small.bin";
    w.m_nRegMode = ENROLL_MODE_1CNR;
}

// What the window's logic keeps outside its objects, as when the program starts: each run
// begins alike, so that an input found failing fails again alone.
void ResetGlobals() {
    std::memset(g_enrollParamRows, 0, sizeof g_enrollParamRows);
    g_bEnrollParamsConfirmed = 0;
    g_nEnteredUserNum = 0;
    g_binBuffer.clear();
    g_nBinLength = 0;
    g_nPacketCount = 0;
    g_binDigest = {};
    g_bBaudSetOk = 0;
    g_nBaudCode = 0;
}

void EnterState(test::FakeHost& host, FuzzWindow& w, Input& in) {
    switch (in.Next() & 7) {
        case 0:
            break;
        case 1:
            w.image.OnGetImage();
            break;
        case 2:
        case 3:
            host.SetCurSel(IDC_COMBO_BINTYPE, in.data[0] & 1 ? 0 : 1);
            w.download.OnBinTypeChange();
            w.download.OnStartDownload();
            break;
        case 4:
            SelectEntry(host, IDC_COMBO_REGMODE, in.Next());
            w.users.OnRegUser();
            break;
        case 5:
            w.users.OnMatchAny();
            break;
        case 6:
            host.regModeAnswers.push_back(DefaultRegModeAnswer());
            w.enroll.OnSetRegMode();
            break;
        case 7:
            host.regModeAnswers.push_back(DefaultRegModeAnswer());
            w.enroll.OnSetRegMode();
            for (int i = 0; i < 5; ++i) FireEnrollTimer(host, w);
            w.users.OnRegUser();
            break;
    }
}

void Act(test::FakeHost& host, test::FakePort& port, FuzzWindow& w, uint8_t action, Input& in) {
    switch (action) {
        case 0x01:
            kButtons[in.Next() % kButtonCount](w);
            break;
        case 0x02:
            SelectEntry(host, IDC_COMBO_REGMODE, in.Next());
            break;
        case 0x03:
            SelectEntry(host, IDC_COMBO_ROLE, in.Next());
            break;
        case 0x04: {
            std::string id;
            for (int i = 0; i < 3; ++i) id.push_back(static_cast<char>(in.Next()));
            host.SetWindowText(IDC_EDIT_USERID, id);
            break;
        }
        case 0x05: {
            const unsigned n = in.Next() * 256u;
            const unsigned number = n + in.Next();
            host.userNumAnswers.push_back(number ? std::optional<unsigned>(number) : std::nullopt);
            break;
        }
        case 0x06: {
            const uint8_t n = in.Next();
            if (n < kFileCount)
                host.fileAnswers.push_back(Dir() + "/" + kFiles[n]);
            else
                host.fileAnswers.push_back(std::nullopt);
            break;
        }
        case 0x07:
            FireEnrollTimer(host, w);
            break;
        case 0x08:
            port.open = !port.open;
            w.download.OnLinkChanged();
            break;
        case 0x09:
            host.SetCurSel(IDC_COMBO_BINTYPE, 1 - host.GetCurSel(IDC_COMBO_BINTYPE));
            w.download.OnBinTypeChange();
            break;
        case 0x0A:
            host.SetCheck(IDC_CHECK_AUTORESET, !host.GetCheck(IDC_CHECK_AUTORESET));
            break;
        case 0x0B:
            host.regModeAnswers.push_back(std::nullopt);
            break;
        case 0x0C:
            SelectEntry(host, IDC_COMBO_START_COLOR, in.Next());
            break;
        case 0x0D:
            SelectEntry(host, IDC_COMBO_END_COLOR, in.Next());
            break;
        case 0x0E:
            SelectEntry(host, IDC_COMBO_PERIOD, in.Next());
            break;
        default:
            break;
    }
}

}  // namespace
}  // namespace k4

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace k4;
    if (size < 1)
        return 0;
    ResetGlobals();
    test::FakeHost host;
    test::FakePort port;
    FuzzWindow w(host, port);
    SetUpWindow(host, w);
    Input in{data, size};
    EnterState(host, w, in);

    while (in.More()) {
        const uint8_t b = in.Next();
        if (b != 0xFF) {
            w.OnRxChar(b, 1);
        } else if (in.More()) {
            const uint8_t action = in.Next();
            if (action == 0xFF)
                w.OnRxChar(0xFF, 1);
            else
                Act(host, port, w, action, in);
        }
        // What the fake window keeps of its own (not the logic's) stays small.
        if (port.writes.size() > 64)
            port.writes.clear();
        if (host.boxes.size() > 64)
            host.boxes.clear();
        if (host.pauses.size() > 64)
            host.pauses.clear();
        const size_t logs = w.m_strStatus.size() + w.m_strReturnData.size();
        if (logs > kLogBase + kLogPerByte * in.pos) {
            std::fprintf(stderr, "the logs hold %zu bytes after %zu input bytes\n", logs, in.pos);
            std::abort();
        }
    }
    if (std::getenv("K4_WINDOW_FUZZ_SHOW"))  // to see what a seed reaches
        std::fprintf(stderr, "state %u: %s\n---\n", data[0] & 7u, w.m_strStatus.str().c_str());
    return 0;
}
