// A main window logic object on a fake host, its lists filled as at start-up, and a console
// state with an open fake port for driving the handler classes.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "console/ck4_tooldlg.h"
#include "console/control_ids.h"
#include "tests/support/fake_host.h"

namespace k4::test {

class FakePortMap : public PortMap {
  public:
    std::vector<std::pair<std::string, std::string>> values;
    std::map<unsigned, std::string> paths;

    std::vector<std::pair<std::string, std::string>> Values() const override { return values; }
    std::string DevicePath(unsigned comNumber) const override {
        auto it = paths.find(comNumber);
        return it == paths.end() ? std::string() : it->second;
    }
};

// The window (dlg) fills the host's lists; the handlers under test work on cs, whose port is
// open unless a test closes it.
class WindowTest : public ::testing::Test {
  protected:
    WindowTest() { dlg.OnInitDialog(); }

    FakeHost host;
    FakePortMap portMap;
    CK4_toolDlg dlg{host, portMap, nullptr};
    FakePort port;
    ConsoleState cs{host, port};

    std::vector<std::string> Written() const {
        std::vector<std::string> out;
        for (const auto& w : port.writes) out.push_back(Hex(w));
        return out;
    }
    std::string Status() const { return cs.m_strStatus.str(); }
    std::string Return() const { return cs.m_strReturnData.str(); }
    void Feed(ConsoleState& target, const std::vector<uint8_t>& bytes) {
        for (uint8_t b : bytes) target.OnRxChar(b, 1);
    }
    // Logs with something in them, to see whether a handler empties them.
    void FillLogs() {
        cs.AppendStatus("old status");
        cs.AppendReturn("old return");
    }
};

}  // namespace k4::test
