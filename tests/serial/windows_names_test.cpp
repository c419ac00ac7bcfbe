// The blocking link's header, and the other headers k4ctl and k4sim include from the serial
// layer, after the names <windows.h> defines: a second platform's link includes both. The names
// are defined here as that header defines them (macros where it has macros, min and max without
// NOMINMAX), and the link is then used, so that a name these headers share with them fails this
// file's compilation. The standard headers come first, as a platform's own are safe from those
// macros.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/pty.h"

// windef.h, winnt.h
typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef unsigned long DWORD;
typedef char CHAR;
typedef void* HANDLE;
#define TRUE 1
#define FALSE 0
#define CONST const
#define VOID void
#define IN
#define OUT
#define OPTIONAL
#define near
#define far
#define interface struct
#define DELETE (0x00010000L)
#define ABSOLUTE 1
#define RELATIVE 2
#define INFINITE 0xFFFFFFFF
#define MAXDWORD 0xffffffff
#define INVALID_HANDLE_VALUE ((HANDLE)(long long)-1)
#define min(a, b) (((a) < (b)) ? (a) : (b))
#define max(a, b) (((a) > (b)) ? (a) : (b))

// winbase.h: the serial port's records and constants
typedef struct _DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;
} DCB, *LPDCB;
typedef struct _COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
} COMMTIMEOUTS, *LPCOMMTIMEOUTS;
#define NOPARITY 0
#define ODDPARITY 1
#define EVENPARITY 2
#define MARKPARITY 3
#define SPACEPARITY 4
#define ONESTOPBIT 0
#define ONE5STOPBITS 1
#define TWOSTOPBITS 2
#define EV_RXCHAR 0x0001
#define EV_RXFLAG 0x0002
#define EV_TXEMPTY 0x0004
#define EV_CTS 0x0008
#define EV_BREAK 0x0040
#define EV_ERR 0x0080
#define EV_RING 0x0100
#define RTS_CONTROL_DISABLE 0x00
#define RTS_CONTROL_ENABLE 0x01
#define PURGE_TXCLEAR 0x0004
#define PURGE_RXCLEAR 0x0008
#define CBR_115200 115200
#define OPEN_EXISTING 3
#define WAIT_TIMEOUT 258L
#define CreateFile CreateFileA
#define CreateEvent CreateEventA

// winuser.h
#define WM_USER 0x0400
#define WM_CLOSE 0x0010
#define WM_TIMER 0x0113
#define WM_COMMAND 0x0111
#define PostMessage PostMessageA
#define SendMessage SendMessageA

// winerror.h
#define NO_ERROR 0L
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_NOT_READY 21L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_BUSY 170L
#define ERROR_OPERATION_ABORTED 995L
#define ERROR_IO_PENDING 997L
#define ERROR_TIMEOUT 1460L

#include "serial/configured_port.h"
#include "serial/port_access.h"
#include "serial/port_details.h"
#include "serial/port_lock.h"
#include "serial/port_release.h"
#include "serial/sync_link.h"
#include "serial/system_port_map.h"

namespace k4::test {
namespace {

using Clock = SyncLink::Clock;

TEST(WindowsNames, TheLinkTalksOverALineWithThemDefined) {
    Pty pty;
    SyncLink link;
    const PortError opened = link.Open(pty.path, CBR_115200);
    ASSERT_FALSE(opened) << PortErrorText(opened);

    const std::vector<uint8_t> frame{0xEF, 0x01, 0x02};
    ASSERT_FALSE(link.Write(frame.data(), frame.size(), Clock::now() + kGuard));
    EXPECT_EQ(pty.Read(frame.size()), frame);

    pty.Write(std::vector<uint8_t>{0x07});
    uint8_t byte = 0;
    ASSERT_FALSE(link.ReadByte(byte, Clock::now() + kGuard));
    EXPECT_EQ(byte, 0x07);
    const PortError quiet = link.ReadByte(byte, Clock::now() + std::chrono::milliseconds(20));
    EXPECT_EQ(quiet.kind, PortErrorKind::Timeout);
}

}  // namespace
}  // namespace k4::test
