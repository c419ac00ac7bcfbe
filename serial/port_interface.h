// The port as the window's logic writes to it: whether it is open, and a write that returns at
// once. CSerialPort implements it; tests answer it with a fake.
#pragma once

#include <cstddef>
#include <cstdint>

namespace k4 {

class IPort {
  public:
    virtual ~IPort() = default;
    virtual bool IsOpen() const = 0;
    // Copies the bytes into the port's write slot and returns at once.
    virtual void QueueWrite(const uint8_t* data, size_t length) = 0;
    // The same; true when the bytes replace earlier ones that had not been taken from the slot
    // yet, which therefore never reach the line.
    virtual bool QueueWriteReplacing(const uint8_t* data, size_t length) {
        QueueWrite(data, length);
        return false;
    }
    // Whether the line can run at rate (set, read back, put back as it was). When it cannot,
    // the port says so as it says a line setting it cannot apply, and answers false. A port
    // with no line rate takes every rate.
    virtual bool LineTakesRate(uint32_t /*rate*/) { return true; }
};

}  // namespace k4
