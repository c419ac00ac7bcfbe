// What the tests inside the test machine share: its environment, and the requests to the host
// (tests/vm/run_vm.sh) to unplug or plug the USB adapter.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

namespace k4::test {

inline std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

#define NEEDS_MACHINE(value)                                                          \
    do {                                                                              \
        if ((value).empty())                                                          \
            GTEST_SKIP() << "runs inside the test machine only (tests/vm/run_vm.sh)"; \
    } while (0)

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Asks the host to "unplug" or "plug" the adapter under a request name of its own; returns at
// once. False when the request could not be made.
inline bool AskHost(const std::string& name, const std::string& action) {
    const std::string base = Env("K4_VM_SHARE") + "/qmp/" + name;
    {
        std::ofstream out(base + ".tmp");
        out << action << "\n";
    }
    return std::rename((base + ".tmp").c_str(), (base + ".req").c_str()) == 0;
}

// The host's answer to a request: "0 …" when it was done; nothing while it is not answered.
inline std::optional<std::string> HostAnswer(const std::string& name) {
    const std::string done = Env("K4_VM_SHARE") + "/qmp/" + name + ".done";
    if (access(done.c_str(), F_OK) != 0)
        return std::nullopt;
    return ReadWholeFile(done);
}

// Asks and waits (at most `guard`); false, with the reason added as a failure, unless done.
inline bool HostRequest(const std::string& name, const std::string& action,
                        std::chrono::milliseconds guard = std::chrono::seconds(20)) {
    if (!AskHost(name, action)) {
        ADD_FAILURE() << "cannot ask the host to " << action;
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + guard;
    std::optional<std::string> done;
    while (!(done = HostAnswer(name))) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the host did not " << action << " the adapter";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(done->substr(0, 2), "0 ") << action << ": " << *done;
    return done->substr(0, 2) == "0 ";
}

}  // namespace k4::test
