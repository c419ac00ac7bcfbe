// The simulated module for the window's end-to-end tests, kept apart from the window's headers
// (the simulator's headers and the window's cannot share a translation unit).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace k4::test {

class SimModule {
  public:
    // Two stored users (1 and 2), user 1's finger on the sensor, registered as COM<comNumber>.
    explicit SimModule(unsigned comNumber);
    ~SimModule();

    bool Start(std::string* error);
    void Stop();
    unsigned ComNumber() const;
    uint64_t FramesReceived();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace k4::test
