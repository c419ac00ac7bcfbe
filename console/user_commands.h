// The "Function" group's user commands: enrollment, matching, deleting, counting and reading.
#pragma once

#include <string>

#include "console/console_state.h"

namespace k4 {

// The number last accepted by the user-number dialog (1 to 65535).
extern unsigned g_nEnteredUserNum;

class UserCommands {
  public:
    explicit UserCommands(ConsoleState& cs) : m_cs(cs) {}

    void OnRegUser();         // 1011
    void OnMatchAny();        // 1012
    void OnDeleteAll();       // 1013
    void OnGetUserCount();    // 1014
    void OnGetVersion();      // 1021
    void OnGetFeature();      // 1022
    void OnGetUserFeature();  // 1025
    void OnDeleteUser();      // 1032
    void OnMatchOne();        // 1033

    // Asks for a user number; true (number in g_nEnteredUserNum) only when confirmed.
    bool AskUserNumber();

  private:
    void SendForEnteredUser(int code);

    ConsoleState& m_cs;
};

// The Id field as "Reg User" reads it: its first three characters as a signed decimal number
// (white space, one sign, digits; no digits gives 0).
int ParseUserIdField(const std::string& text);

}  // namespace k4
