#include <cerrno>

#include "serial/configured_port.h"
#include "serial/win/win_port.h"

namespace k4 {

PortHandle::~PortHandle() {
    CancelIo(port);
    CloseHandle(port);
    CloseHandle(readDone);
    CloseHandle(writeDone);
    CloseHandle(claim);  // after the port: the next opener finds it closed
}

namespace {

// Share mode 0 keeps a second opener out only where the driver enforces it: Windows' own
// serial driver does, some adapters' drivers and Wine (whose COM port is a Unix device) do
// not, and two runs on one port would answer each other's frames. So an opener also holds a
// mutex named after the port, in the global namespace so that every session sees it; it
// exists exactly as long as a process holds it, and one that is there, that this account may
// not open, or an object of another kind under its name, means the port is in use. Where a
// process has no global namespace (an app container) the session's own is taken. Returns the
// mutex, or nullptr with the error set.
HANDLE ClaimPort(const std::string& path, PortError& error) {
    std::string name = path.substr(path.find_last_of('\\') + 1);
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    HANDLE claim = CreateMutexA(nullptr, FALSE, ("Global\\k4ctl-port-" + name).c_str());
    DWORD why = GetLastError();
    if (!claim && why == ERROR_PATH_NOT_FOUND) {
        claim = CreateMutexA(nullptr, FALSE, ("Local\\k4ctl-port-" + name).c_str());
        why = GetLastError();
    }
    if (claim && why != ERROR_ALREADY_EXISTS)
        return claim;
    if (claim)
        CloseHandle(claim);
    error = claim || why == ERROR_ACCESS_DENIED || why == ERROR_INVALID_HANDLE
                ? ErrnoError(EBUSY, "CreateMutex()", PortPhase::Opening)
                : WinError(why, "CreateMutex()", PortPhase::Opening);
    error.device = path;
    return nullptr;
}

}  // namespace

PortError WinError(DWORD error, const char* step, PortPhase phase) {
    int err = EIO;
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_BAD_UNIT:
        case ERROR_DEV_NOT_EXIST:
            err = phase == PortPhase::Opening ? ENOENT : EIO;
            break;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            // Share mode 0: another opener holds it. On an open line: the adapter is gone.
            err = phase == PortPhase::Opening ? EBUSY : EIO;
            break;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            err = ENOMEM;
            break;
        case ERROR_INVALID_PARAMETER:
            err = EINVAL;
            break;
        default:  // ERROR_OPERATION_ABORTED, ERROR_BAD_COMMAND, ERROR_GEN_FAILURE, ...
            err = EIO;
            break;
    }
    PortError e = ErrnoError(err, step, phase);
    if (phase == PortPhase::Line && e.kind == PortErrorKind::Io && err == EIO)
        e.kind = PortErrorKind::HungUp;
    return e;
}

PortError ApplyDcb(HANDLE port, const LineSettings& s) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(port, &dcb)) {  // a fresh pseudo-terminal under Wine has none
        dcb = DCB{};
        dcb.DCBlength = sizeof dcb;
    }
    dcb.BaudRate = s.rate;
    dcb.ByteSize = s.dataBits;
    static constexpr BYTE kParity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    static constexpr BYTE kStop[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    dcb.Parity = kParity[static_cast<int>(s.parity)];
    dcb.StopBits = kStop[static_cast<int>(s.stopBits)];
    dcb.fBinary = TRUE;
    dcb.fParity = s.parity != Parity::None;
    dcb.fOutxCtsFlow = dcb.fOutxDsrFlow = dcb.fDsrSensitivity = FALSE;
    dcb.fOutX = dcb.fInX = dcb.fNull = dcb.fErrorChar = dcb.fAbortOnError = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = s.rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE;
    dcb.EvtChar = s.eventChar;
    if (!SetCommState(port, &dcb))
        return LineError(PortErrorKind::Config, EINVAL, "SetCommState()");
    DCB back{};
    back.DCBlength = sizeof back;
    if (GetCommState(port, &back) && back.BaudRate != s.rate)
        return LineError(PortErrorKind::Config, EINVAL, "SetCommState()");
    return {};
}

ConfiguredPort OpenConfiguredPort(const std::string& path, const char* definition) {
    ConfiguredPort out;
    HANDLE claim = ClaimPort(path, out.error);
    if (!claim)
        return out;
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        out.error = WinError(GetLastError(), "CreateFile()", PortPhase::Opening);
        out.error.device = path;
        CloseHandle(claim);
        return out;
    }
    HANDLE readDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE writeDone = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!readDone || !writeDone) {
        out.error = WinError(GetLastError(), "CreateEvent()", PortPhase::Opening);
        out.error.device = path;
        for (HANDLE h : {port, readDone, writeDone, claim})
            if (h)
                CloseHandle(h);
        return out;
    }
    out.handle = std::make_shared<PortHandle>(claim, port, readDone, writeDone);
    out.settings.eventChar = EVENT_CHAR;
    out.settings.rtsOn = true;
    if ((out.error = ParseLineDefinition(definition, out.settings)))
        return out;
    if ((out.error = ApplyDcb(port, out.settings)))
        return out;
    // A read waits for its first byte as long as it takes, then returns once the line has
    // been quiet for a millisecond; the wait for the first byte is ours (SyncLink::Fill).
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = 1;
    if (!SetCommTimeouts(port, &timeouts)) {
        out.error = LineError(PortErrorKind::Config, EINVAL, "SetCommTimeouts()");
        return out;
    }
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    return out;
}

}  // namespace k4
