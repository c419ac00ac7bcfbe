// The indicator LED ("Send", "Stop"), "Calibration" and "Switch Cmd".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "console/console_state.h"
#include "protocol/vocabulary.h"

namespace k4 {

// Shown by both LED handlers when a selected text has no code.
inline constexpr const char* kChooseLedSettings = "请选择相应的配置！";

class ServiceCommands {
  public:
    explicit ServiceCommands(ConsoleState& cs) : m_cs(cs) {}

    void OnLedSend();      // 1046
    void OnLedStop();      // 1070
    void OnCalibration();  // 1045
    void OnSwitchCmd();    // 1047

  private:
    std::string SelectedText(int id);
    bool ClearAndCheckPort();

    // Held by reference, so the ConsoleState must outlive this object; the handlers keep no state
    // of their own.
    ConsoleState& m_cs;
};

}  // namespace k4
