// Synthetic fingerprints: a grey image with ridges and a feature template, both made from a
// seed, so that the same finger always gives the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace k4 {

// A small, fast generator (SplitMix64).
class SeedRandom {
  public:
    explicit SeedRandom(uint64_t seed) : m_state(seed) {}
    uint64_t Next();
    double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)

  private:
    uint64_t m_state;
};

// width x height grey bytes (0 black, 255 white), one per pixel, the bottom row first.
std::vector<uint8_t> SyntheticFingerprint(unsigned width, unsigned height, uint64_t seed);

// The feature template of a finger: size bytes.
std::vector<uint8_t> SyntheticTemplate(uint64_t seed, size_t size);

}  // namespace k4
