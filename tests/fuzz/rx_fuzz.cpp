// Feeds arbitrary byte streams, interleaved with operator commands, into the receiver and
// through it the interpreter, the image step and the download handlers.
//
// Input: every byte is handed to OnRxChar, except 0xFF, which escapes the byte after it:
//   FF FF  -> the byte 0xFF        FF 01 -> a command frame       FF 02 -> Get Image
//   FF 03  -> Start Download       FF 04 -> Save Image            FF 05 -> port closed/open
//   FF 06  -> 1:N Match mark       FF 07 -> bin type toggled      FF 08 -> AutoReset toggled
#include <cstdio>
#include <cstdlib>
#include <string>

#include "console/bin_download.h"
#include "console/console_state.h"
#include "console/control_ids.h"
#include "console/image_capture.h"
#include "tests/support/fake_host.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace k4;

class FuzzConsole : public ConsoleState {
  public:
    FuzzConsole(test::FakeHost& host, test::FakePort& port) : ConsoleState(host, port) {}
    ImageCapture image{*this};
    BinDownload download{*this};
};

// The run's folder, with the bin file the downloads read; removed when the run ends.
const std::string& Dir() {
    static const test::TempDir dir("k4fuzz");
    static const bool written = [] {
        FILE* f = std::fopen((dir.Path() + "/small.bin").c_str(), "wb");
        for (int i = 0; i < 1000; ++i) std::fputc(i * 7, f);
        std::fclose(f);
        return true;
    }();
    (void)written;
    return dir.Path();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::FakeHost host;
    test::FakePort port;
    FuzzConsole cs(host, port);
    host.AddString(IDC_COMBO_BINTYPE, "Program");
    host.AddString(IDC_COMBO_BINTYPE, "User File");
    host.SetCurSel(IDC_COMBO_BINTYPE, 1);
    host.SetCheck(IDC_CHECK_AUTORESET, true);
    host.SetWindowText(IDC_EDIT_ADDRESS, "0x08004000");
    cs.m_strBinPath = Dir() + "/small.bin";

    for (size_t i = 0; i < size; ++i) {
        uint8_t b = data[i];
        if (b != 0xFF) {
            cs.OnRxChar(b, 1);
            continue;
        }
        if (++i >= size)
            break;
        switch (data[i]) {
            case 0xFF:
                cs.OnRxChar(0xFF, 1);
                break;
            case 0x01:
                if (i + 1 < size)
                    cs.SendCommand(data[++i], 0, 0, 0);
                break;
            case 0x02:
                cs.image.OnGetImage();
                break;
            case 0x03:
                cs.download.OnStartDownload();
                break;
            case 0x04:
                host.fileAnswers.push_back(Dir() + "/out.bmp");
                cs.image.OnSaveImage();
                break;
            case 0x05:
                port.open = !port.open;
                break;
            case 0x06:
                cs.m_bMatchAnyPending = 1;
                break;
            case 0x07:
                host.SetCurSel(IDC_COMBO_BINTYPE, 1 - host.GetCurSel(IDC_COMBO_BINTYPE));
                cs.download.OnBinTypeChange();
                break;
            case 0x08:
                host.SetCheck(IDC_CHECK_AUTORESET, !host.GetCheck(IDC_CHECK_AUTORESET));
                break;
            default:
                break;
        }
        if (port.writes.size() > 64)
            port.writes.clear();
    }
    return 0;
}
