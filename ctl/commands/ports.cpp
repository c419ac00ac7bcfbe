// ports: lists the serial ports as COM numbers. It opens none.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "ctl/command.h"
#include "ctl/port_list.h"
#include "ctl/stop_signal.h"
#include "serial/port_map.h"

namespace k4::ctl {

namespace {

struct PortsResult {
    std::vector<PortInfo> ports;
};

std::string ResultText(const PortsResult& r) {
    std::string s;
    for (const PortInfo& p : r.ports) {
        // The columns are padded on the right but never cut: 41 gives COM41 and three spaces
        // before the separator, and a longer name pushes the rest of its row along.
        s += StrFormat("COM%-5u %-12s %-8s %s", p.com, p.name.c_str(), p.kind.c_str(),
                       p.device.c_str());
        if (!p.usbId.empty())
            s += " usb " + p.usbId;
        if (!p.serial.empty())
            s += " serial:" + p.serial;
        // A row shows one of the two names at most: by-path only where there is no by-id. The JSON
        // form gives both.
        if (!p.byId.empty())
            s += " " + p.byId;
        else if (!p.byPath.empty())
            s += " " + p.byPath;
        if (!p.description.empty())
            s += " \"" + p.description + "\"";
        s += "\n";
    }
    // Only the text form says this; in JSON an empty list stays an empty array.
    if (r.ports.empty())
        s = "no serial ports\n";
    return s;
}

nlohmann::json ResultJson(const PortsResult& r) {
    // Made an array from the start, since a default json value is null and would print as null
    // when there are no ports.
    nlohmann::json ports = nlohmann::json::array();
    for (const PortInfo& p : r.ports)
        ports.push_back({{"port", StrFormat("COM%u", p.com)},
                         {"name", p.name},
                         {"device", p.device},
                         {"kind", p.kind},
                         {"usb_id", p.usbId},
                         {"serial", p.serial},
                         {"by_id", p.byId},
                         {"by_path", p.byPath},
                         {"description", p.description}});
    return {{"command", "ports"}, {"ports", ports}};
}

// Stands directly on Command, as there is no session to run: Execute does all the work and ignores
// the run options, so --port changes nothing here.
class PortsCommand : public Command {
  public:
    CLI::App* Add(CLI::App& app) override {
        return app.add_subcommand("ports", "List the serial ports as COM numbers");
    }
    int Execute(Printer& out, const RunOptions&) override {
        std::vector<std::string> leftOut;
        out.Result({}, PortsResult{ListPorts(&leftOut)});
        for (const std::string& why : leftOut) out.Note({}, why);
        // The notice bypasses the printer and goes to stderr, so it stays out of the results and
        // leaves the exit status as it is.
        if (const std::string notice = CheckVirtualPortDir().refusal; !notice.empty())
            std::fprintf(stderr, "k4ctl: %s\n", notice.c_str());
        return StopSignal() ? StopExitCode(StopSignal()) : EXIT_OK;  // the output was closed
    }
};

}  // namespace

std::unique_ptr<Command> MakePortsCommand() {
    return std::make_unique<PortsCommand>();
}

}  // namespace k4::ctl
