// Bin file download into the module, verify and reset.
#pragma once

#include "protocol/console_state.h"

namespace k4 {

class BinDownload {
public:
    explicit BinDownload(ConsoleState& cs);

    void OnBrowseBinFile();   // button 1017
    void OnBinTypeChange();   // list 1049
    void OnAddressChange();   // edit 1051
    void OnStartDownload();   // button 1018
    void OnDownloadReply();   // reply 0x57
    void OnVerifyReplyByte(); // reply 0xE1
    void OnResetReply();      // reply 0xE0

private:
    ConsoleState& m_cs;
};

}  // namespace k4
