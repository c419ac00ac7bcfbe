// One serial port: exclusive open, line settings, a single write slot, and the monitor thread
// that performs every read and write and hands what it receives to the owner's
// user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "serial/line_settings.h"
#include "serial/port_error.h"
#include "serial/port_interface.h"

namespace k4 {

class PortMap;

// Messages the monitor hands to the owner (numbers as the window messages they stand for).
inline constexpr int WM_PORT_BREAK = 0x0400 + 1;
inline constexpr int WM_PORT_CTS = 0x0400 + 2;
inline constexpr int WM_PORT_LINE_ERROR = 0x0400 + 4;
inline constexpr int WM_PORT_RING = 0x0400 + 5;
inline constexpr int WM_PORT_RXCHAR_RUN = 0x0400 + 7;  // a run of received bytes, in order
inline constexpr int WM_PORT_EVENTCHAR = 0x0400 + 8;
inline constexpr int WM_PORT_WRITTEN = 0x0400 + 9;
inline constexpr int WM_PORT_API_FAILURE = 0x0400 + 20;  // text: the "Application Error" box
// After the failure that said so: the line is gone (adapter unplugged, the other side closed)
// and the port is no longer read.
inline constexpr int WM_PORT_LINE_GONE = 0x0400 + 21;

struct PortMessage {
    int message = 0;
    unsigned portNumber = 0;
    std::span<const uint8_t> bytes;  // WM_PORT_RXCHAR_RUN
    std::string text;                // WM_PORT_API_FAILURE
};

class IPortOwner {
  public:
    virtual ~IPortOwner() = default;
    // Monitor thread: a message waits in the hand-over. The owner makes its user-interface
    // thread call CSerialPort::DispatchPortMessage soon (e.g. by posting an event).
    virtual void WakeOwner() = 0;
    // User-interface thread: show the "Application Error" box with this text.
    virtual void ShowApiFailure(const std::string& text) = 0;
    // False: the owner has no use for WM_PORT_WRITTEN as soon as it is sent; after a write that
    // went out whole the monitor then does not wake it for that message alone, which reaches it
    // with the next wake-up (the reply to what was written, usually), in its order.
    virtual bool WakeForWritten() const { return true; }
};

using BOOL = int;
inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

inline constexpr uint32_t EV_RXCHAR = 0x0001;
inline constexpr uint32_t EV_RXFLAG = 0x0002;
inline constexpr uint32_t EV_TXEMPTY = 0x0004;

enum : uint8_t { NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4 };
enum : uint8_t { ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2 };
enum : uint8_t { RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1 };

// The line settings record: rate, framing, the event character (announced with
// WM_PORT_EVENTCHAR) and the RTS control.
struct DCB {
    uint32_t BaudRate = 0;
    uint8_t ByteSize = 8;
    uint8_t Parity = NOPARITY;
    uint8_t StopBits = ONESTOPBIT;
    char EvtChar = 0;
    uint8_t fRtsControl = RTS_CONTROL_DISABLE;
};

// Port time-outs in milliseconds.
struct COMMTIMEOUTS {
    uint32_t ReadIntervalTimeout = 0;
    uint32_t ReadTotalTimeoutMultiplier = 0;
    uint32_t ReadTotalTimeoutConstant = 0;
    uint32_t WriteTotalTimeoutMultiplier = 0;
    uint32_t WriteTotalTimeoutConstant = 0;
};

// The text of the "Application Error" box for a failed call, with the system's text for err.
std::string ApiFailureText(const char* operation, int err, unsigned portNumber);

class CSerialPort : public IPort {
  public:
    explicit CSerialPort(const PortMap& portMap);
    ~CSerialPort() override;
    CSerialPort(const CSerialPort&) = delete;
    CSerialPort& operator=(const CSerialPort&) = delete;

    BOOL Open(IPortOwner* pPortOwner, unsigned portnr, const char* definition, uint32_t watchMask,
              uint32_t outBufferSize);
    BOOL StartMonitor();
    void Close();

    bool IsOpen() const override;
    void QueueWrite(const uint8_t* data, size_t length) override;
    bool QueueWriteReplacing(const uint8_t* data, size_t length) override;
    // A rate the driver does not keep shows the box of a refused line setting
    // ("SetCommState()", errno EINVAL). A closed port takes every rate.
    bool LineTakesRate(uint32_t rate) override;
    void QueueText(const char* text);

    // User-interface thread: hands the message waiting in the hand-over (if any) to fn, then
    // lets the monitor go on.
    void DispatchPortMessage(const std::function<void(const PortMessage&)>& fn);

    // User-interface thread: shows the box for a failed call, with errno's text.
    void ReportApiFailure(const char* operation);

    uint32_t WatchMask() const;
    DCB LineSettings() const;
    uint32_t OutBufferSize() const;
    bool MonitorAlive() const;
    // Why the latest Open found no port to open: the device it tried ("" when the number names
    // none), the kind and errno (Missing, ENOENT; NoPermission, EACCES; Busy, EBUSY ...) and,
    // for a device in use by another program, that program when it can be seen. Set by every
    // Open that returns FALSE; kind None after one that returned TRUE.
    const PortError& LastOpenFailure() const;

  private:
    struct Impl;
    Impl* m_pImpl;
};

}  // namespace k4
