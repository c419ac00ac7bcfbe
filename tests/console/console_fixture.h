/*
 * Base fixture for the receiver state: it joins a ConsoleState to a fake host and a fake port,
 * feeds it received bytes and reads back logs and written frames as text.
 */
#pragma once

#include <gtest/gtest.h>

#include "console/console_state.h"
#include "console/control_ids.h"
#include "tests/support/fake_host.h"

namespace k4::test {

class ConsoleTest : public ::testing::Test {
  protected:
    FakeHost host;
    FakePort port;
    // Built from host and port, so it has to be declared after them.
    ConsoleState cs{host, port};

    // Returns what OnRxChar gave for each byte, in order.
    std::vector<int> Feed(const std::vector<uint8_t>& bytes) {
        std::vector<int> results;
        for (uint8_t b : bytes) results.push_back(cs.OnRxChar(b, 1));
        return results;
    }
    std::vector<int> Feed(const std::string& hex) { return Feed(Bytes(hex)); }
    std::string Label() { return host.GetWindowText(IDC_LABEL_RXCOUNT); }
    std::string Status() { return cs.m_strStatus.str(); }
    std::string Return() { return cs.m_strReturnData.str(); }
    std::vector<std::string> Written() {
        std::vector<std::string> out;
        for (auto& w : port.writes) out.push_back(Hex(w));
        return out;
    }
};

// A valid reply header for code and parameters.
}  // namespace k4::test
