// The report of a run (--report FILE): one record a port, as JSON (FILE ends in .json) or as a
// JUnit file (.xml: one test case a port, a failure element for each failing one) that CI
// servers read. The file is written whole or not at all.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ctl/print/printer.h"
#include "ctl/results.h"

namespace k4::ctl {

struct PortRecord {
    std::string port;
    std::string device;  // the device the port led to
    std::string usbId;   // vendor:product of a USB adapter
    std::string serial;
    std::string byId;
    std::string command;            // the command line, or the batch's file
    std::vector<StepRecord> steps;  // of a batch
    std::optional<InputFile> file;  // what was downloaded
    std::optional<std::string> versionBefore, versionAfter;
    VerifyOutcome verify = VerifyOutcome::None;
    std::vector<std::string> warnings;
    std::vector<Attempt> attempts;
    std::chrono::system_clock::time_point start, end;
    int exitCode = 0;
    std::string message;  // the failure, with what the module was left with
};

struct RunReport {
    std::string command;
    std::chrono::system_clock::time_point start, end;
    int exitCode = 0;
    int stopSignal = 0;   // the signal that stopped the run, or 0
    std::string message;  // why a run ended before any port was opened, or ""
    std::vector<PortRecord> ports;
};

// The record of one port's run: every field is filled here.
PortRecord MakePortRecord(const std::string& command, const SummaryRow& row);

// A usage error when the name ends in neither .json nor .xml, a file error (73) when it cannot
// be written there.
std::optional<Failure> CheckReportFile(const std::string& path);

std::string ReportJson(const RunReport& report);
std::string ReportJunit(const RunReport& report);

// Writes the report in the form its name asks for; the failure (73) when it cannot.
std::optional<Failure> WriteReport(const std::string& path, const RunReport& report);

// "2026-12-18T14:32:39.123Z"
std::string IsoTime(std::chrono::system_clock::time_point t);

}  // namespace k4::ctl
