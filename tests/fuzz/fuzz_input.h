// A fuzz input read from the front: past its end every byte reads as 0.
#pragma once

#include <cstddef>
#include <cstdint>

namespace k4 {

struct FuzzInput {
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
    bool More() const { return pos < size; }
    uint8_t Next() { return pos < size ? data[pos++] : 0; }
};

}  // namespace k4
