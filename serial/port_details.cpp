#include "serial/port_details.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace k4 {

namespace fs = std::filesystem;

namespace {

// The first line of a sysfs attribute, cut to a sane length and to printable ASCII: a device
// names itself, and a terminal that shows the name must not take it as control sequences.
std::string Attribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line))
        return {};
    if (line.size() > 128)
        line.resize(128);
    std::string clean;
    for (char c : line)
        if (c >= 0x20 && c < 0x7F)
            clean.push_back(c);
    while (!clean.empty() && clean.back() == ' ') clean.pop_back();
    return clean;
}

// The link in `folder` that leads to `device`, if any.
std::string LinkTo(const fs::path& folder, const fs::path& device) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        std::error_code e;
        if (!entry.is_symlink(e))
            continue;
        const fs::path target = fs::canonical(entry.path(), e);
        if (!e && target == device)
            return entry.path().string();
    }
    return {};
}

}  // namespace

PortDetails ReadPortDetails(const std::string& name, const std::string& sysClassTty,
                            const std::string& devDir) {
    PortDetails d;
    std::error_code ec;
    fs::path at = fs::canonical(fs::path(sysClassTty) / name / "device", ec);
    // A USB serial device sits below its USB interface, which sits below the USB device that
    // carries the ids; a UART has no USB device above it.
    for (int up = 0; !ec && up < 6 && at.has_relative_path(); ++up, at = at.parent_path()) {
        if (!fs::exists(at / "idVendor", ec) || ec)
            continue;
        d.kind = PortKind::Usb;
        d.vendorId = Attribute(at / "idVendor");
        d.productId = Attribute(at / "idProduct");
        d.serial = Attribute(at / "serial");
        d.manufacturer = Attribute(at / "manufacturer");
        d.product = Attribute(at / "product");
        break;
    }
    std::error_code e;
    const fs::path node = fs::canonical(fs::path(devDir) / name, e);
    if (!e) {
        d.byId = LinkTo(fs::path(devDir) / "serial" / "by-id", node);
        d.byPath = LinkTo(fs::path(devDir) / "serial" / "by-path", node);
    }
    return d;
}

}  // namespace k4
