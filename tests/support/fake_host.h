// A window and a port for driving the console logic in tests, without a display.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "console/host.h"
#include "protocol/frame.h"

namespace k4::test {

struct FakeControl {
    std::string text;
    bool enabled = true;
    std::vector<std::string> items;
    int curSel = -1;
    bool checked = false;
    int progressLo = 0, progressHi = 100, progressPos = 0;
};

struct ShownBox {
    std::string text, caption;
    unsigned flags;
};

class FakeHost : public IDlgHost {
  public:
    std::map<int, FakeControl> controls;
    // What each log shows, and whether it was last scrolled to its end.
    std::map<int, std::string> logShown;
    std::map<int, bool> logAtEnd;
    int logReplacements = 0;
    size_t logBytesPushed = 0;

    std::vector<ShownBox> boxes;
    std::function<void(const ShownBox&)> onMessageBox;  // runs while the box is "open"
    int invalidations = 0;
    std::map<int, int> timers;  // active timer id -> period
    std::vector<int> pauses;
    int aboutBoxes = 0;

    // Answers of the dialogs, taken in order; an empty queue means Cancel.
    std::deque<std::optional<unsigned>> userNumAnswers;
    std::deque<std::optional<std::pair<int, bool>>> baudAnswers;
    std::deque<std::optional<std::array<std::string, 6>>> regModeAnswers;
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<FileDialogSpec> fileDialogs;

    FakeControl& ctl(int id) { return controls[id]; }
    int ProgressPos(int id) { return controls[id].progressPos; }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> out;
        for (const auto& b : boxes) out.push_back(b.text);
        return out;
    }

    void SetWindowText(int id, const std::string& text) override { controls[id].text = text; }
    std::string GetWindowText(int id) const override;
    void EnableWindow(int id, bool enable) override { controls[id].enabled = enable; }
    bool IsWindowEnabled(int id) const override;
    void ResetContent(int id) override {
        controls[id].items.clear();
        controls[id].curSel = -1;
    }
    void AddString(int id, const std::string& text) override { controls[id].items.push_back(text); }
    int GetCount(int id) const override;
    int GetCurSel(int id) const override;
    void SetCurSel(int id, int index) override;
    std::string GetLBText(int id, int index) const override;
    bool GetCheck(int id) const override;
    void SetCheck(int id, bool checked) override { controls[id].checked = checked; }
    void SetProgressRange(int id, int lo, int hi) override {
        controls[id].progressLo = lo;
        controls[id].progressHi = hi;
    }
    void SetProgressPos(int id, int pos) override { controls[id].progressPos = pos; }

    void SetLogText(int id, std::string_view text) override;
    void AppendLogText(int id, std::string_view text) override;
    void ScrollLogToTop(int id) override { logAtEnd[id] = false; }
    void ScrollLogToEnd(int id) override { logAtEnd[id] = true; }

    void InvalidateImage() override { ++invalidations; }

    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;
    bool DoGetUserNumDialog(unsigned& number) override;
    bool DoSetBaudRateDialog(int& selectedIndex, bool& keepForever) override;
    bool DoSetRegModeDialog(std::array<std::string, 6>& selections) override;
    bool DoFileDialog(const FileDialogSpec& request, std::string& path) override;
    void DoAboutBox() override { ++aboutBoxes; }

    void SetTimer(int id, int milliseconds) override { timers[id] = milliseconds; }
    void KillTimer(int id) override { timers.erase(id); }
    void Pause(int milliseconds) override { pauses.push_back(milliseconds); }

    // Selects the entry with this text in a list (as the operator would).
    void Select(int id, const std::string& text);
};

class FakePort : public IPort {
  public:
    bool open = true;
    std::vector<std::vector<uint8_t>> writes;
    // While set, queued bytes stay in the write slot (as while the monitor hands over a run) and
    // the next bytes queued replace them.
    bool holdWrites = false;
    bool pending = false;

    bool IsOpen() const override { return open; }
    void QueueWrite(const uint8_t* data, size_t length) override {
        writes.emplace_back(data, data + length);
    }
    bool QueueWriteReplacing(const uint8_t* data, size_t length) override {
        const bool replaced = pending;
        pending = holdWrites;
        QueueWrite(data, length);
        return replaced;
    }
};

// The bytes of a reply header (or any frame) with these parameters.
inline std::vector<uint8_t> Reply(int code, int p1, int p2, int p3) {
    const CommandFrame f = MakeCommandFrame(code, p1, p2, p3);
    return {f.begin(), f.end()};
}

// A reply header followed by its data packet: start mark, payload, check byte (the XOR of the
// payload's bytes, as k4sim sends it), end mark.
inline std::vector<uint8_t> WithPacket(std::vector<uint8_t> header,
                                       const std::vector<uint8_t>& payload) {
    header.push_back(FRAME_MARK);
    uint8_t chk = 0;
    for (uint8_t b : payload) chk ^= b;
    header.insert(header.end(), payload.begin(), payload.end());
    header.push_back(chk);
    header.push_back(FRAME_MARK);
    return header;
}

// "F5 09 00 ..." from bytes, and bytes from such a text.
std::string Hex(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Bytes(const std::string& hex);

}  // namespace k4::test
