/*
 * Plays the window for console logic under test: what the logic shows is kept by id, and what it
 * would ask an operator is answered from queues the test fills beforehand. The const lookups use
 * find, so asking about an unknown id yields a default and adds no control, whereas SetCurSel and
 * Select create the entry. Hex and Bytes convert between frames and readable text.
 */
#include "tests/support/fake_host.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

namespace k4::test {

namespace {
// Supplies the answer for an id without an entry: enabled is true by default.
const FakeControl kNone{};
}

std::string FakeHost::GetWindowText(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? std::string() : it->second.text;
}

bool FakeHost::IsWindowEnabled(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? kNone.enabled : it->second.enabled;
}

int FakeHost::GetCount(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? 0 : static_cast<int>(it->second.items.size());
}

int FakeHost::GetCurSel(int id) const {
    auto it = controls.find(id);
    return it == controls.end() ? -1 : it->second.curSel;
}

void FakeHost::SetCurSel(int id, int index) {
    auto& c = controls[id];
    // An index outside the list clears the selection: with 3 items, 2 is kept, while 3 and -1 both
    // store -1.
    c.curSel = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
}

std::string FakeHost::GetLBText(int id, int index) const {
    auto it = controls.find(id);
    if (it == controls.end() || index < 0 || index >= static_cast<int>(it->second.items.size()))
        return {};
    return it->second.items[static_cast<size_t>(index)];
}

bool FakeHost::GetCheck(int id) const {
    auto it = controls.find(id);
    return it != controls.end() && it->second.checked;
}

void FakeHost::SetLogText(int id, std::string_view text) {
    logShown[id].assign(text);
    // Appending leaves this count alone: setting 10 bytes, then appending 5, gives one replacement
    // and 15 bytes pushed.
    ++logReplacements;
    logBytesPushed += text.size();
}

void FakeHost::AppendLogText(int id, std::string_view text) {
    logShown[id].append(text);
    logBytesPushed += text.size();
}

int FakeHost::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    // Recorded before the callback runs, so the callback already finds this box in boxes.
    boxes.push_back({text, caption, flags});
    if (onMessageBox)
        onMessageBox(boxes.back());
    return IDOK;
}

bool FakeHost::DoGetUserNumDialog(unsigned& number) {
    if (userNumAnswers.empty())
        return false;
    auto a = userNumAnswers.front();
    userNumAnswers.pop_front();
    // A queued nullopt is used up as one Cancel and leaves number untouched; nullopt followed by 7
    // cancels once, then answers 7.
    if (!a)
        return false;
    number = *a;
    return true;
}

bool FakeHost::DoSetBaudRateDialog(int& selectedIndex, bool& keepForever) {
    if (baudAnswers.empty())
        return false;
    auto a = baudAnswers.front();
    baudAnswers.pop_front();
    if (!a)
        return false;
    selectedIndex = a->first;
    keepForever = a->second;
    return true;
}

bool FakeHost::DoSetRegModeDialog(std::array<std::string, 6>& selections) {
    if (regModeAnswers.empty())
        return false;
    auto a = regModeAnswers.front();
    regModeAnswers.pop_front();
    if (!a)
        return false;
    selections = *a;
    return true;
}

bool FakeHost::DoFileDialog(const FileDialogSpec& request, std::string& path) {
    // Kept before an answer is sought, so cancelled requests are listed too.
    fileDialogs.push_back(request);
    if (fileAnswers.empty())
        return false;
    auto a = fileAnswers.front();
    fileAnswers.pop_front();
    if (!a)
        return false;
    path = *a;
    return true;
}

void FakeHost::Select(int id, const std::string& text) {
    auto& c = controls[id];
    for (size_t i = 0; i < c.items.size(); ++i) {
        // With duplicate texts the first entry wins.
        if (c.items[i] == text) {
            c.curSel = static_cast<int>(i);
            return;
        }
    }
    throw std::invalid_argument("no entry '" + text + "' in list " + std::to_string(id));
}

std::string Hex(const std::vector<uint8_t>& bytes) {
    std::string out;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, "%02X", bytes[i]);
        // The space goes before each byte but the first, so F5 and 09 give "F5 09".
        if (i)
            out += ' ';
        out += buf;
    }
    return out;
}

// Splits at whitespace; a token that does not start as a hex number makes stoul throw, and a value
// above FF keeps its low byte.
std::vector<uint8_t> Bytes(const std::string& hex) {
    std::vector<uint8_t> out;
    std::istringstream in(hex);
    std::string tok;
    while (in >> tok) out.push_back(static_cast<uint8_t>(std::stoul(tok, nullptr, 16)));
    return out;
}

}  // namespace k4::test
