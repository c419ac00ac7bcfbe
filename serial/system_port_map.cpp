/*
 * Builds the list of COM ports from two scans, the kernel's ttys in sysfs and the COM links in the
 * virtual port folder, and merges them in AssignComNumbers. Values keeps its merged list in
 * m_scan, and DevicePath answers from that list so that numbers do not shift between listing and
 * opening. The scan of the links also refreshes the notice, the left-out ports and the account
 * that links are checked against. These are mutable members written by const methods without a
 * lock, so calls on one map must not overlap.
 */
#include "serial/system_port_map.h"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>
#include <system_error>
#include <tuple>

#include "base/number.h"
#include "base/port_name.h"
#include "serial/port_access.h"
#include "serial/port_error.h"

namespace k4 {

namespace fs = std::filesystem;

namespace {

struct Family {
    std::string_view prefix;
    unsigned base;
};

// The order is also the rank in which devices claim numbers. Families may run into each other:
// ttyS20 gets 21, the base of ttyACM, and ttyACM0 then moves on to 22.
constexpr Family kFamilies[] = {
    {"ttyS", 1}, {"ttyACM", 21}, {"ttyUSB", 41}, {"ttyAMA", 61}, {"rfcomm", 81},
};
constexpr unsigned kOtherBase = 101;
constexpr unsigned kMaxIndex = 99999;

// Decimal digits only, no leading zero (but "0" itself), at most max.
bool ParseNumber(std::string_view s, unsigned max, unsigned& n) {
    // "01" is refused so that one index has one spelling; n is left alone on failure.
    const auto v = s.size() > 1 && s[0] == '0' ? std::nullopt : ParseDecimal(s, max);
    if (v)
        n = static_cast<unsigned>(*v);
    return v.has_value();
}

// Family rank (kFamilies order, others last) and index of a kernel name.
std::pair<size_t, unsigned> Classify(const std::string& name) {
    for (size_t i = 0; i < std::size(kFamilies); ++i) {
        const auto& f = kFamilies[i];
        unsigned index = 0;
        if (name.starts_with(f.prefix) &&
            ParseNumber(std::string_view(name).substr(f.prefix.size()), kMaxIndex, index))
            return {i, index};
    }
    // The other devices share one rank and index, so their names alone decide their order.
    return {std::size(kFamilies), 0};
}

// Empty when the path does not resolve, as with a dangling link; callers either fall back to the
// path as given or skip the entry.
std::string Canonical(const std::string& path) {
    std::error_code ec;
    const fs::path p = fs::canonical(path, ec);
    return ec ? std::string() : p.string();
}

}  // namespace

// Links go first because their numbers are fixed by their names, while a device can move. With a
// link COM41 to a pseudo-terminal, ttyUSB0 finds 41 taken and gets 42, and ttyUSB1 in turn gets
// 43.
std::vector<PortEntry> AssignComNumbers(std::vector<RealPort> real,
                                        const std::vector<VirtualPort>& links) {
    std::vector<PortEntry> out;
    std::set<unsigned> taken;
    std::set<std::string> linked;
    for (const auto& v : links) {
        // Of two links with the same number the first one counts; number 0 stands for no port.
        if (v.comNumber == 0 || !taken.insert(v.comNumber).second)
            continue;
        out.push_back({v.comNumber, v.name, v.devicePath, v.linkPath, {}});
        // Resolved paths are compared, so a device is recognised as linked even when it is reached
        // by another path.
        const std::string target = Canonical(v.devicePath);
        linked.insert(target.empty() ? v.devicePath : target);
    }

    std::sort(real.begin(), real.end(), [](const RealPort& a, const RealPort& b) {
        const auto ka = Classify(a.name), kb = Classify(b.name);
        // The index is compared as a number, which puts ttyUSB2 before ttyUSB10; by name alone it
        // would come after.
        return std::tie(ka.first, ka.second, a.name) < std::tie(kb.first, kb.second, b.name);
    });
    for (const auto& r : real) {
        const std::string target = Canonical(r.devicePath);
        if (linked.count(target.empty() ? r.devicePath : target))
            continue;
        const auto [family, index] = Classify(r.name);
        unsigned n = family < std::size(kFamilies) ? kFamilies[family].base + index : kOtherBase;
        while (taken.count(n)) ++n;
        taken.insert(n);
        out.push_back({n, r.name, r.devicePath, {}, {}});
    }
    // Needed because a moved device can end up among the numbers of a later family, and links were
    // added in folder order.
    std::sort(out.begin(), out.end(),
              [](const PortEntry& a, const PortEntry& b) { return a.comNumber < b.comNumber; });
    return out;
}

SystemPortMap::SystemPortMap(std::string sysClassTty, std::string devDir, std::string virtualDir)
    : m_sysClassTty(std::move(sysClassTty)),
      m_devDir(std::move(devDir)),
      m_virtualDir(std::move(virtualDir)) {}

std::string SystemPortMap::Notice() const {
    return m_notice;
}

std::vector<std::string> SystemPortMap::LeftOut() const {
    return m_leftOut;
}

std::vector<std::pair<std::string, std::string>> SystemPortMap::Values() const {
    m_scan = Ports();
    m_bScanned = true;
    std::vector<std::pair<std::string, std::string>> values;
    for (const auto& p : m_scan)
        values.emplace_back("\\Device\\" + p.name, "COM" + std::to_string(p.comNumber));
    return values;
}

std::string SystemPortMap::DevicePath(unsigned comNumber) const {
    // Scanned before anything below is read, since Ports() also fills m_scanOwner and
    // m_leftOutLinks. Until Values has run, each call scans anew.
    const std::vector<PortEntry> fresh = m_bScanned ? std::vector<PortEntry>() : Ports();
    auto viaLink = [&](const std::string& link) -> std::string {
        // Ownership is checked again at each call, against the account of the scan, because the
        // link may have been replaced since.
        if (!OwnLink(link, m_scanOwner))
            return {};  // the virtual port is gone, or another user's link took its place
        return Canonical(link);
    };
    for (const auto& p : m_bScanned ? m_scan : fresh) {
        if (p.comNumber == comNumber)
            return p.linkPath.empty() ? p.devicePath : viaLink(p.linkPath);
    }
    // A link left out of the list still names its device: the open refuses it, naming whose
    // it is, rather than calling the port missing.
    for (const auto& [n, link] : m_leftOutLinks)
        if (n == comNumber)
            return viaLink(link);
    return {};
}

std::vector<PortEntry> SystemPortMap::Ports() const {
    return AssignComNumbers(RealPorts(), VirtualPorts());
}

// Every tty with a device behind it in sysfs (consoles, virtual terminals and
// pseudo-terminals have none) and a node in the device folder; ttyS ports only where a UART
// answers, since the kernel registers placeholders for absent ones.
std::vector<unsigned> SystemPortMap::RealComNumbers() const {
    std::vector<unsigned> numbers;
    // With no links passed in, no number is taken beforehand and no device is hidden behind a
    // link.
    for (const PortEntry& port : AssignComNumbers(RealPorts(), {}))
        numbers.push_back(port.comNumber);
    return numbers;
}

std::vector<RealPort> SystemPortMap::RealPorts() const {
    std::vector<RealPort> ports;
    std::error_code ec;
    // With the error code given, a folder that cannot be opened yields an empty range instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(m_sysClassTty, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code e;
        if (!fs::exists(entry.path() / "device", e))
            continue;
        std::string node = name;
        // Sysfs writes a slash in a device name as '!': an entry "a!b" has its node at a/b below
        // the device folder.
        std::replace(node.begin(), node.end(), '!', '/');
        const std::string devicePath = m_devDir + "/" + node;
        if (!fs::exists(devicePath, e))
            continue;
        unsigned index = 0;
        if (name.starts_with("ttyS") &&
            ParseNumber(std::string_view(name).substr(4), kMaxIndex, index) &&
            !UartPresent(name, devicePath))
            continue;
        ports.push_back({name, devicePath});
    }
    return ports;
}

bool SystemPortMap::UartPresent(const std::string& name, const std::string& devicePath) const {
    // The serial core shows the UART type in sysfs; 0 is PORT_UNKNOWN.
    std::ifstream typeFile(m_sysClassTty + "/" + name + "/type");
    // Stays below 0 only until the extraction; a file that is missing or holds no number leads to
    // asking the driver instead.
    int type = -1;
    if (typeFile >> type)
        return type != PORT_UNKNOWN;
    // Non-blocking, so that the open does not wait for a carrier, and without making the port this
    // process's controlling terminal.
    const int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    serial_struct info{};
    const bool present = ioctl(fd, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(fd);
    return present;
}

std::vector<VirtualPort> SystemPortMap::VirtualPorts() const {
    std::vector<VirtualPort> ports;
    // Cleared before the early return below, so that results of an earlier scan do not outlive a
    // folder that is no longer used.
    m_notice.clear();
    m_leftOut.clear();
    m_leftOutLinks.clear();
    m_scanOwner = geteuid();
    std::string dir = m_virtualDir;
    if (dir.empty()) {
        VirtualPortFolder folder = CheckVirtualPortDir();
        dir = std::move(folder.path);
        m_notice = std::move(folder.refusal);
    } else if (const std::string problem = PrivateFolderProblem(dir); !problem.empty()) {
        m_notice = "virtual ports are not used: " + problem;
        dir.clear();
    }
    if (dir.empty())
        return ports;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string file = entry.path().filename().string();
        const unsigned n = ComNumberOf(file);
        if (n == 0 || !OwnLink(entry.path().string()))
            continue;
        const std::string target = Canonical(entry.path().string());
        if (target.empty())
            continue;  // dangling
        // The link is ours, the device it names may not be: a pseudo-terminal freed by a
        // simulator that ended without removing its link can be taken by another account.
        struct stat device {};
        // A device owned by root is accepted, as device nodes usually are root's. When stat()
        // fails the owner is unknown and the port stays listed.
        if (stat(target.c_str(), &device) == 0 && device.st_uid != m_scanOwner &&
            device.st_uid != 0) {
            m_leftOut.push_back(
                file + " is left out: " + ForeignDeviceText(target, UserName(device.st_uid)));
            // Kept apart from the list so that DevicePath can still resolve the number although
            // the port is not shown.
            m_leftOutLinks.push_back({n, entry.path().string()});
            continue;
        }
        std::string name = fs::path(target).filename().string();
        // Below the device folder the name keeps its subfolder: /dev/pts/3 becomes "pts/3", where
        // the file name alone would be just "3".
        const std::string devPrefix = Canonical(m_devDir) + "/";
        if (target.starts_with(devPrefix))
            name = target.substr(devPrefix.size());
        ports.push_back({n, name, target, entry.path().string()});
    }
    return ports;
}

}  // namespace k4
