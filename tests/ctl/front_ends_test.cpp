// The two front ends on the same module: each row of the table is one command and the replies a
// module gives to what the host writes. The window's logic (on a fake window and port) and the
// k4ctl program (on a pseudo-terminal, the test playing the module) meet the same replies; they
// must write the same bytes, agree on success or failure, and show the same values.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "console/bin_download.h"
#include "console/console_state.h"
#include "console/control_ids.h"
#include "console/image_capture.h"
#include "console/service_commands.h"
#include "console/user_commands.h"
#include "download/bin_image.h"
#include "protocol/command_frames.h"
#include "tests/ctl/ctl_fixture.h"
#include "tests/ctl/scripted_module.h"
#include "tests/support/fake_host.h"
#include "tests/support/pty.h"

namespace k4::test {
namespace {

// The window's logic for the commands of the table, as the main window wires it.
class Console : public ConsoleState {
  public:
    // The base ConsoleState is built from the host and port before the members, so the four
    // command objects receive a `*this` whose shared state is already set up. All four work on
    // that one state.
    Console(IDlgHost& host, IPort& port)
        : ConsoleState(host, port), users(*this), service(*this), image(*this), download(*this) {}
    UserCommands users;
    ServiceCommands service;
    ImageCapture image;
    BinDownload download;
};

using Bytes = std::vector<uint8_t>;

Bytes Header(int code, int p1, int p2, int p3) {
    return Reply(code, p1, p2, p3);
}

// For a module that sends several replies after a single write: the 1C3R and 1CNR rows put all
// their enroll replies in one turn this way, while 3C3R and NCNR spread theirs over three turns.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One scenario for both front ends. The fields from ctlField on have defaults, so a success row
// with no value to check, such as "delete all", ends at windowText.
struct Row {
    const char* name;
    // Has to leave the window with its first frame written, because the test starts feeding
    // answers as soon as this returns.
    std::function<void(Console&, FakeHost&)> press;  // the window's button
    // The arguments "@FILE" and "@IMAGE" are placeholders that the test replaces with paths in its
    // temporary directory, which is not known when the table is built.
    std::vector<std::string> ctl;                    // k4ctl's command
    // Each turn pairs the size of one write by the host with the bytes the module then answers.
    // The order is the order of the conversation.
    std::vector<Turn> module;
    // Must be true exactly when ctlExit is 0, since the test checks k4ctl's exit code against
    // both.
    bool ok;                    // the command succeeded
    const char* windowText;     // in the window's status log
    const char* ctlField = "";  // a field of k4ctl's JSON result (or "")
    int ctlValue = 0;           // ... and its value
    // The failing rows use three codes: 1 when the finger was compared and did not match, 65 when
    // the module refused or timed out, and 79 when the verify digest differs.
    int ctlExit = 0;
};

// 250 bytes that are all different: 37 is odd, so i * 37 + 5 modulo 256 repeats only after 256
// steps. The values begin 5, 42, 79, and index 7 gives 264, stored as 8. A swapped or shifted
// piece of the file therefore changes the bytes sent. The size matters too: the download rows
// script three packets for it.
const Bytes kFile = [] {
    Bytes f(250);
    for (size_t i = 0; i < f.size(); ++i) f[i] = static_cast<uint8_t>(i * 37 + 5);
    return f;
}();

// The verify reply of a module that holds the padded file.
Bytes VerifyReply(bool matches) {
    std::vector<uint8_t> padded = kFile;
    // The digest covers the file at its padded length with 0xFF as filler, not just the 250 bytes.
    // With another filler or length the "download" row would fail its verify step.
    padded.resize(PaddedBinLength(static_cast<uint32_t>(kFile.size())), 0xFF);
    const BinDigestBytes d = BinDigest(padded.data(), padded.size());
    Bytes payload(d.begin(), d.end());
    // XOR with a non-zero value changes the byte whatever it was, so this digest is certain to
    // differ from the right one, by a single byte.
    if (!matches)
        payload[3] ^= 0x5A;
    return WithPacket(Header(CMD_VERIFY_DOWNLOAD, 0, 8, 0), payload);
}

// Queues the user number the window will take. It has to be the same number as the row's --id
// argument, or the two front ends write different frames.
void SetUser(FakeHost& host, unsigned id) {
    host.userNumAnswers.push_back(id);
}

// Makes the window's choices match "--id 7 --mode ..." in the k4ctl command. Those commands name
// no role, so k4ctl's default has to lead to the same bytes as role 1 chosen here. In the
// successful enroll rows the expected "captures" equals the number of replies: 2 for 2C2R, 4 for
// 1CNR.
void EnrollIn(const char* mode, FakeHost& host, Console& c) {
    host.Select(IDC_COMBO_REGMODE, mode);
    host.Select(IDC_COMBO_ROLE, "1");
    host.SetWindowText(IDC_EDIT_USERID, "7");
    c.users.OnRegUser();
}

std::vector<Row> Rows() {
    const Bytes ok01 = Header(CMD_ENROLL_FIRST, 0, 1, 0);
    const Bytes ok02 = Header(CMD_ENROLL_SECOND, 0, 0, 0);
    const Bytes ok03 = Header(CMD_ENROLL_THIRD, 0, 0, 0);
    // The picture data for the "image" row, which expects k4ctl to report a width of 8 for it.
    const Bytes pixels(64, 0x5C);
    // Shared by the three download rows. The file's path is not set here: the test body has put it
    // into the window before the press.
    auto pressDownload = [](Console& c, FakeHost& host) {
        // With automatic reset on, the successful download ends with a reset turn after the verify
        // reply. The row whose verify differs has no such turn: its script stops at the verify
        // reply.
        host.SetCheck(IDC_CHECK_AUTORESET, true);
        c.m_nBinType = 0;  // a program
        c.download.OnStartDownload();
    };
    // The start frame is answered with a request for packet 0, each packet with the next.
    const std::vector<Turn> transfer = {
        {8, Header(CMD_DOWNLOAD_START, 0, 0, 0)},
        {121, Header(CMD_DOWNLOAD_START, 0, 1, 0)},
        {121, Header(CMD_DOWNLOAD_START, 0, 2, 0)},
        {121, Header(CMD_DOWNLOAD_START, COMPLETE_MARK, 0, 0)},
    };
    // Takes the turns by value, so two rows can extend the same transfer with different endings
    // and leave the original as it is.
    auto then = [](std::vector<Turn> turns, std::initializer_list<Turn> more) {
        turns.insert(turns.end(), more);
        return turns;
    };
    // Some expected values are derived from reply bytes. In "count", 1 and 0x2C form a 16-bit
    // number, high byte first: 1 * 256 + 44 = 300. In "calibrate refused", the window shows 0x85
    // as a signed byte: 133 - 256 = -123.
    return {
        {"count",
         [](Console& c, FakeHost&) { c.users.OnGetUserCount(); },
         {"count"},
         {{8, Header(CMD_USER_COUNT, 1, 0x2C, 0)}},
         true,
         "The number of user is: 300",
         "users",
         300},
        {"delete refused",
         [](Console& c, FakeHost& h) {
             // The number must be queued before the handler runs, as the handler is what asks for
             // it. The 1:1 match rows follow the same order.
             SetUser(h, 9);
             c.users.OnDeleteUser();
         },
         {"delete", "--id", "9"},
         {{8, Header(CMD_DELETE_USER, 0, 0, RESULT_NO_USER)}},
         false,
         "delete specific user fea  failed!",
         "",
         0,
         65},
        {"delete all",
         [](Console& c, FakeHost&) { c.users.OnDeleteAll(); },
         {"delete", "--all"},
         {{8, Header(CMD_DELETE_ALL, 0, 0, 0)}},
         true,
         "delete All user fea successfully!"},
        {"1:N match",
         [](Console& c, FakeHost&) { c.users.OnMatchAny(); },
         {"match"},
         {{8, Header(CMD_MATCH_ANY, 0, 3, 0)}},
         true,
         "The number of user is: 3",
         "id",
         3},
        {"1:N no match",
         [](Console& c, FakeHost&) { c.users.OnMatchAny(); },
         {"match"},
         {{8, Header(CMD_MATCH_ANY, 0, 0, 0)}},
         false,
         "fingerprints matched  failed!",
         "",
         0,
         1},
        {"1:N no finger",
         [](Console& c, FakeHost&) { c.users.OnMatchAny(); },
         {"match"},
         {{8, Header(CMD_MATCH_ANY, 0, 0, RESULT_TIMEOUT)}},
         false,
         "fingerprints matched  failed!",
         "",
         0,
         65},
        {"1:1 match",
         [](Console& c, FakeHost& h) {
             SetUser(h, 2);
             c.users.OnMatchOne();
         },
         {"match", "--id", "2"},
         {{8, Header(CMD_MATCH_ONE, 0, 2, 0)}},
         true,
         "Successfully Contrast!",
         "id",
         2},
        {"1:1 mismatch",
         [](Console& c, FakeHost& h) {
             SetUser(h, 2);
             c.users.OnMatchOne();
         },
         {"match", "--id", "2"},
         {{8, Header(CMD_MATCH_ONE, 0, 2, RESULT_FAILED)}},
         false,
         "fingerprints matched  failed!",
         "",
         0,
         1},
        {"1:1 no finger",
         [](Console& c, FakeHost& h) {
             // The window logs the same text as for a mismatch. Only k4ctl's exit code tells the
             // two apart, 65 here against 1 there.
             SetUser(h, 2);
             c.users.OnMatchOne();
         },
         {"match", "--id", "2"},
         {{8, Header(CMD_MATCH_ONE, 0, 2, RESULT_TIMEOUT)}},
         false,
         "fingerprints matched  failed!",
         "",
         0,
         65},
        {"enroll 1C3R",
         [](Console& c, FakeHost& h) { EnrollIn("1C3R", h, c); },
         {"enroll", "--id", "7", "--mode", "1C3R"},
         {{8, Concat({ok01, ok02, ok03})}},
         true,
         "Enroll  Sucess",
         "captures",
         3},
        {"enroll 3C3R",
         [](Console& c, FakeHost& h) { EnrollIn("3C3R", h, c); },
         {"enroll", "--id", "7", "--mode", "3C3R"},
         {{8, ok01}, {8, ok02}, {8, ok03}},
         true,
         "Enroll  Sucess",
         "captures",
         3},
        {"enroll 2C2R",
         [](Console& c, FakeHost& h) { EnrollIn("2C2R", h, c); },
         {"enroll", "--id", "7", "--mode", "2C2R"},
         {{8, ok02}, {8, ok03}},
         true,
         "Enroll  Sucess",
         "captures",
         2},
        {"enroll MOFN",
         [](Console& c, FakeHost& h) { EnrollIn("MOFN", h, c); },
         {"enroll", "--id", "7", "--mode", "MOFN"},
         {{8, ok01}, {8, Header(CMD_ENROLL_FIRST, 0, 2, 0)}, {8, ok03}},
         true,
         "Enroll  Sucess",
         "captures",
         3},
        {"enroll 1CNR",
         [](Console& c, FakeHost& h) { EnrollIn("1CNR", h, c); },
         {"enroll", "--id", "7", "--mode", "1CNR"},
         {{8, Concat({ok01, ok01, ok01, ok03})}},
         true,
         "Enroll  Sucess",
         "captures",
         4},
        {"enroll NCNR",
         [](Console& c, FakeHost& h) { EnrollIn("NCNR", h, c); },
         {"enroll", "--id", "7", "--mode", "NCNR"},
         {{8, ok01}, {8, ok01}, {8, ok03}},
         true,
         "Enroll  Sucess",
         "captures",
         3},
        {"enroll refused",
         [](Console& c, FakeHost& h) { EnrollIn("3C3R", h, c); },
         {"enroll", "--id", "7", "--mode", "3C3R"},
         {{8, ok01}, {8, Header(CMD_ENROLL_SECOND, 0, 0, RESULT_USER_EXISTS)}},
         false,
         "ERR: User already exist!",
         "",
         0,
         65},
        {"calibrate",
         [](Console& c, FakeHost&) { c.service.OnCalibration(); },
         {"calibrate"},
         {{8, Header(CMD_CALIBRATE, 0, 0, 0)}},
         true,
         "Cilbration Success"},
        {"calibrate refused",
         [](Console& c, FakeHost&) { c.service.OnCalibration(); },
         {"calibrate"},
         {{8, Header(CMD_CALIBRATE, 0, 0, 0x85)}},
         false,
         "Error Code is: -123",
         "",
         0,
         65},
        {"image",
         [](Console& c, FakeHost&) { c.image.OnGetImage(); },
         {"image", "-o", "@IMAGE"},
         {{8, WithPacket(Header(CMD_READ_IMAGE, 2, 2, 0), pixels)}},
         true,
         "Collecte Success!",
         "width",
         8},
        {"image time-out",
         [](Console& c, FakeHost&) { c.image.OnGetImage(); },
         {"image", "-o", "@IMAGE"},
         {{8, Header(CMD_READ_IMAGE, 2, 2, RESULT_TIMEOUT)}},
         false,
         "Time out !",
         "",
         0,
         65},
        {"download",
         pressDownload,
         {"download", "@FILE"},
         then(transfer, {{8, VerifyReply(true)}, {8, Header(CMD_MODULE_RESET, 0, 0, 0)}}),
         true,
         "Module Reset Success!",
         "packets",
         3},
        {"download, verify differs",
         pressDownload,
         {"download", "@FILE"},
         then(transfer, {{8, VerifyReply(false)}}),
         false,
         "Verify ERROR!!!",
         "",
         0,
         79},
        {"download refused",
         pressDownload,
         {"download", "@FILE"},
         {{8, Header(CMD_DOWNLOAD_START, 0, 0, 0)},
          {121, Header(CMD_DOWNLOAD_START, 0, 1, RESULT_BAD_CHECKSUM)}},
         false,
         "数据校验出错",
         "",
         0,
         65},
    };
}

// GoogleTest builds a new fixture for each row, so each has its own directory and no row can find
// a file left by another.
class FrontEndsTest : public ::testing::TestWithParam<Row> {
  protected:
    TempDir dir{"k4-front-ends"};
};

TEST_P(FrontEndsTest, SameRepliesSameBytesSameResult) {
    const Row& row = GetParam();
    const std::string file = (dir / "app.bin").string();
    WriteBytes(file, kFile);

    // The window: every write is answered at once by feeding the module's answer.
    FakeHost host;
    FakePort port;
    // Declared after the host and the port it refers to, so it is destroyed before them.
    Console window(host, port);
    for (int id : {IDC_COMBO_REGMODE, IDC_COMBO_ROLE}) host.ctl(id);
    // The lists must be filled before the press, because EnrollIn selects its mode and role by
    // their text.
    for (const char* mode : EnrollModeEntries()) host.ctl(IDC_COMBO_REGMODE).items.push_back(mode);
    host.ctl(IDC_COMBO_ROLE).items = {"1", "2", "3"};
    window.m_strBinPath = file;
    host.SetWindowText(IDC_EDIT_BINPATH, file);
    row.press(window, host);
    size_t answered = 0;
    // An answer is fed only after the write it belongs to, and feeding it is what makes the window
    // write its next frame. Turn n therefore finds its frame at port.writes[n].
    for (const Turn& turn : row.module) {
        // ASSERT rather than EXPECT: it leaves the test here, before the next line would index
        // past the end of the writes.
        ASSERT_LT(answered, port.writes.size()) << "the window wrote nothing for turn " << answered;
        EXPECT_EQ(port.writes[answered].size(), turn.writeSize) << "write " << answered;
        ++answered;
        for (uint8_t b : turn.answer) window.OnRxChar(b, 1);
    }
    // Takes in every write, even one beyond the last turn. The loop above does not notice such an
    // extra frame, but the comparison with k4ctl's bytes does.
    Bytes windowWrote;
    for (const auto& w : port.writes) windowWrote.insert(windowWrote.end(), w.begin(), w.end());

    // k4ctl: the test plays the module on the far end of a pseudo-terminal.
    ScriptedModule module(row.module);
    // The script's pseudo-terminal must exist by now, as its path serves as the port name. --json
    // is what lets the test read fields from the result later.
    std::vector<std::string> args = {"--port", module.pty.path, "--timeout", "2", "--json"};
    for (const std::string& a : row.ctl)
        args.push_back(a == "@FILE" ? file : a == "@IMAGE" ? (dir / "image.bmp").string() : a);
    // Wait comes before the module's record is read, so the bytes compared are those of a finished
    // run.
    const CtlRun run = CtlProcess(dir, args).Wait();
    const Bytes ctlWrote = module.Wrote();

    // Compares the joined streams, as hex for a readable failure. How the bytes were divided into
    // writes is checked only for the window, in the loop above.
    EXPECT_EQ(Hex(ctlWrote), Hex(windowWrote));
    const std::string status = window.m_strStatus.str();
    // A substring search, since the log may hold other lines around the expected one.
    EXPECT_NE(status.find(row.windowText), std::string::npos) << status;
    EXPECT_EQ(run.exit == 0, row.ok) << run.out << run.err;
    EXPECT_EQ(run.exit, row.ctlExit) << run.out << run.err;
    // Rows that name no field skip this, so k4ctl need not give a JSON result when it fails.
    if (*row.ctlField) {
        EXPECT_EQ(run.Result()[row.ctlField], row.ctlValue) << run.out;
    }
    // The exact name and ok together keep "image time-out" out, where there is no picture to
    // compare.
    if (row.ok && std::string(row.name) == "image") {
        // The same picture in the same file, as the window saves it once its view has drawn it.
        window.image.DrawFill();
        EXPECT_EQ(ReadBytes(dir / "image.bmp"), window.image.FileBytes());
    }
}

// Rows() reads kFile through VerifyReply. That is in order because kFile is defined earlier in
// this same file and so is initialised first.
INSTANTIATE_TEST_SUITE_P(Commands, FrontEndsTest, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, and
                             // names must be unique: "1:N match" becomes "1_N_match". Two rows
                             // that differ only in punctuation would collide.
                             std::string name;
                             for (const char* c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

}  // namespace
}  // namespace k4::test
