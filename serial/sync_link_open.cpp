// SyncLink's opening, adopting and closing, the same on every system; the I/O is in
// sync_link.cpp (POSIX) and win/sync_link_win.cpp.
#include "serial/configured_port.h"
#include "serial/internal/sync_link_rate.h"
#include "serial/sync_link.h"

namespace k4 {

namespace {

// The size of m_in, and so the most a single read() in Fill can bring; a longer reply takes
// several fills.
constexpr size_t kReadChunk = 4096;

}  // namespace

std::string SyncLinkDefinition(uint32_t baudRate) {
    return LineDefinition(std::to_string(baudRate), "NONE", "8", "1");
}

PortError SettingsAtRate(uint32_t baudRate, LineSettings& settings) {
    const std::string definition = SyncLinkDefinition(baudRate);
    return ParseLineDefinition(definition.c_str(), settings);
}

SyncLink::SyncLink() : m_in(kReadChunk) {}

SyncLink::~SyncLink() = default;

PortError SyncLink::Open(const std::string& devicePath, uint32_t baudRate) {
    // Adopt closes too, but only after OpenPort has run: the open is exclusive, so a device this
    // link still held would be refused as busy.
    Close();
    return Adopt(OpenPort(devicePath, baudRate), baudRate);
}

ConfiguredPort SyncLink::OpenPort(const std::string& devicePath, uint32_t baudRate) {
    const std::string definition = SyncLinkDefinition(baudRate);
    return OpenConfiguredPort(devicePath, definition.c_str());
}

PortError SyncLink::Adopt(ConfiguredPort&& port, uint32_t baudRate) {
    // The old line is given up even when the new port brings an error, so a failed Adopt leaves
    // the link closed.
    Close();
    if (port.error)
        return std::move(port.error);
    m_handle = std::move(port.handle);
    m_settings = port.settings;
    m_rate = baudRate;
    m_inPos = m_inEnd = 0;
    return {};
}

void SyncLink::Close() {
    m_handle.reset();
    // Emptying the buffer makes the next ReadByte go to Fill, which reports the closed link
    // instead of handing out old bytes. Rate() keeps its last value.
    m_inPos = m_inEnd = 0;
}

}  // namespace k4
