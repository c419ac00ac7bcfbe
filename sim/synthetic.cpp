/*
 * Turns a seed into a fingerprint picture or a block of template bytes, using nothing but the
 * numbers drawn from a SeedRandom. The picture draws its shape parameters first and then one noise
 * value per pixel, row by row. The output therefore depends on the order and number of draws:
 * adding, removing or moving one changes every picture made from a given seed.
 */
#include "sim/synthetic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace k4 {

// The state just steps by a constant and the mixing works on a copy. Overflow wraps modulo 2^64,
// as the algorithm needs.
uint64_t SeedRandom::Next() {
    uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::vector<uint8_t> SyntheticFingerprint(unsigned width, unsigned height, uint64_t seed) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    // Also keeps the divisions by w and h below away from zero.
    if (pixels.empty())
        return pixels;
    SeedRandom rnd(seed);
    const double w = width, h = height;
    const double cx = w * (0.42 + 0.16 * rnd.Unit());  // core of the whorl
    const double cy = h * (0.40 + 0.16 * rnd.Unit());
    // Ridge spacing in pixels, between 1/24 and 1/18 of the shorter side but at least 4: for 240
    // pixels, about 10 to 13.3.
    const double period = std::max(4.0, std::min(w, h) / (18.0 + 6.0 * rnd.Unit()));
    // A whole number, 1 to 3. Where atan2 jumps by a full turn the phase then shifts by whole
    // periods, so no seam shows.
    const double arms = 1.0 + static_cast<double>(rnd.Next() % 3);
    const double warpAmp = period * (0.4 + 0.6 * rnd.Unit());
    const double warpKx = (0.5 + rnd.Unit()) * 6.0 / w, warpKy = (0.5 + rnd.Unit()) * 6.0 / h;
    const double warpPhase = 2.0 * std::numbers::pi * rnd.Unit();
    const double rx = w * (0.40 + 0.06 * rnd.Unit()), ry = h * (0.44 + 0.05 * rnd.Unit());
    const double ex = w * 0.5, ey = h * 0.52;

    for (unsigned row = 0; row < height; ++row) {
        const double y = h - 1 - row;  // the first row sent is the bottom of the picture
        for (unsigned col = 0; col < width; ++col) {
            const double x = col;
            const double dx = (x - ex) / rx, dy = (y - ey) / ry;
            const double edge = dx * dx + dy * dy;  // < 1 inside the finger's outline
            double grey;
            if (edge >= 1.0) {
                grey = 236.0;
            } else {
                const double px = x - cx, py = y - cy;
                const double r =
                    std::hypot(px, py) + warpAmp * std::sin(x * warpKx + y * warpKy + warpPhase);
                const double theta = std::atan2(py, px);
                const double phase = r / period + arms * theta / (2.0 * std::numbers::pi);
                const double ridge = 0.5 + 0.5 * std::cos(2.0 * std::numbers::pi * phase);
                // Reaches 1 once edge is down to 5/6, so only the outer rim fades into the
                // background.
                const double fade = std::min(1.0, (1.0 - edge) * 6.0);  // soft outline
                // At full strength this runs from 56 on a ridge to 226 in a valley.
                grey = 236.0 - fade * (170.0 * ridge + 10.0);
            }
            // Noise of -8 to 8, drawn for background pixels as well.
            grey += static_cast<double>(rnd.Next() % 17) - 8.0;
            pixels[static_cast<size_t>(row) * width + col] =
                static_cast<uint8_t>(std::clamp(grey, 0.0, 255.0));
        }
    }
    return pixels;
}

// The constant separates this stream from that of a picture with the same seed. Each byte uses up
// one draw, so a shorter template is the beginning of a longer one.
std::vector<uint8_t> SyntheticTemplate(uint64_t seed, size_t size) {
    std::vector<uint8_t> bytes(size);
    SeedRandom rnd(seed ^ 0x4B34464541ull);
    for (auto& b : bytes) b = static_cast<uint8_t>(rnd.Next());
    return bytes;
}

}  // namespace k4
