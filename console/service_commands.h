// The indicator LED ("Send", "Stop"), "Calibration" and "Switch Cmd".
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "protocol/console_state.h"

namespace k4 {

inline constexpr int SWITCH_PAUSE = 20;

// Asks the module to switch to its other command set: a packet of that set, sent as it stands.
inline constexpr std::array<uint8_t, 13> SWITCH_PACKET = {0xEF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x01,
                                                          0x00, 0x04, 0xCC, 0x00, 0x00, 0xD1};

inline constexpr const char* kChooseLedSettings = "请选择相应的配置！";

// LED codes of a list entry; -1 for "----" or any text not in the list.
int LedColorCode(const std::string& entry);
int LedPeriodCode(const std::string& entry);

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

    ConsoleState& m_cs;
};

}  // namespace k4
