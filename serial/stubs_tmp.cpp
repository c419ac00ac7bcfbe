// Placeholder bodies until the serial layer lands.
#include "serial/link_control.h"
#include "serial/serialport.h"

namespace k4 {
struct CSerialPort::Impl {};
CSerialPort::CSerialPort(const PortMap&) : m_pImpl(nullptr) {}
CSerialPort::~CSerialPort() = default;
// Open returns FALSE and IsOpen stays false to match, so a caller that checks either one sees a
// port that was never opened; bytes given to QueueWrite are dropped.
BOOL CSerialPort::Open(IPortOwner*, unsigned, const char*, uint32_t, uint32_t) { return FALSE; }
BOOL CSerialPort::StartMonitor() { return FALSE; }
void CSerialPort::Close() {}
bool CSerialPort::IsOpen() const { return false; }
void CSerialPort::QueueWrite(const uint8_t*, size_t) {}
void CSerialPort::DispatchPortMessage(const std::function<void(const PortMessage&)>&) {}

LinkControl::LinkControl(ConsoleState& cs, CSerialPort& port, const PortMap& map, IPortOwner* owner)
    : m_cs(cs), m_port(port), m_map(map), m_pOwner(owner) {}
void LinkControl::ScanComPorts() {}
// Returns false as CSerialPort::Open does, without calling it or touching the port, map or owner
// taken by the constructor.
bool LinkControl::OpenLink() { return false; }
void LinkControl::OnOpenClose() {}
void LinkControl::OnLineSettingChange() {}
}  // namespace k4
