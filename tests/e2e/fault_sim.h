// The simulated module as the fault tests use it: its faults, pacing, and a hold on its serving
// thread that keeps the line open while nothing is answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace k4::test {

enum class Fault { Noise, BadChecksum, Drop, HangUp };

struct FaultSimOptions {
    unsigned comNumber = 7;
    unsigned imageWidth = 160;  // multiples of 4
    unsigned imageHeight = 160;
    uint8_t baudCode = 5;  // the module's line rate at start (5 = 115200)
    bool pace = false;     // replies in chunks at the module's line rate
    size_t paceChunk = 64;
    bool strictRate = false;  // what the host sends at another rate is lost
};

struct FaultSimDownload {
    bool started = false;
    uint32_t length = 0;
    uint32_t packetsStored = 0;
    bool complete = false;
    unsigned badPackets = 0;
    bool verified = false;  // a verify command arrived
};

class FaultSim {
  public:
    // Users 1 and 2 stored, user 1's finger on the sensor.
    explicit FaultSim(const FaultSimOptions& options = {});
    ~FaultSim();

    bool Start(std::string* error);
    void Stop();
    unsigned ComNumber() const;
    const std::string& DevicePath() const;

    void Inject(Fault fault);  // applies to the next reply
    std::string Control(const std::string& line);
    unsigned DroppedReplies() const;  // replies swallowed by Fault::Drop so far
    bool HungUp() const;
    bool WaitHungUp(int milliseconds);

    uint64_t FramesReceived();
    FaultSimDownload Download();
    std::vector<uint8_t> Downloaded();
    uint8_t BaudCode();  // the module's line rate code now
    // The pixels the module sends for user n's finger.
    std::vector<uint8_t> ImageOfUser(unsigned user);

    // Holds the serving thread: the line stays open, nothing is read or answered until Resume.
    // Nothing else may be asked of the simulator meanwhile. False if the hold did not take.
    bool Hold();
    void Resume();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace k4::test
