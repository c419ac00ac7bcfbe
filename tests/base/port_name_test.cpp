/*
 * Checks the conversions between port names and COM numbers. ComNumberOf answers 0 for whatever it
 * does not accept, TypedPortName prepares typed input for it, and ComName goes the opposite way.
 */
#include "base/port_name.h"

#include <gtest/gtest.h>

#include <string>

namespace k4 {
namespace {

TEST(PortName, ComNumberOfTakesOnlyTheCanonicalName) {
    // COM4294967297 is 2^32 + 1 and would pass for COM1 if the number wrapped at 32 bits. The last
    // case gives its length explicitly so that the NUL stays in the string.
    const struct {
        std::string name;
        unsigned number;
    } cases[] = {
        {"COM1", 1},
        {"COM3", 3},
        {"COM41", 41},
        {"COM9999", 9999},
        {"COM10", 10},
        {"COM101", 101},
        {"COM", 0},
        {"COM0", 0},
        {"COM01", 0},
        {"COM007", 0},
        {"COM10000", 0},
        {"COM99999", 0},
        {"COM4294967297", 0},
        {"com3", 0},
        {"Com3", 0},
        {"COMx", 0},
        {"COM1a", 0},
        {"COM-1", 0},
        {"COM+1", 0},
        {" COM3", 0},
        {"COM3 ", 0},
        {"COM 3", 0},
        {"XYZ7", 0},
        {"", 0},
        {"3", 0},
        {"/dev/ttyUSB0", 0},
        {std::string("COM3\0", 5), 0},
    };
    for (const auto& c : cases) EXPECT_EQ(ComNumberOf(c.name), c.number) << '"' << c.name << '"';
}

TEST(PortName, TypedNamesAreReadInCapitals) {
    EXPECT_EQ(ComNumberOf(TypedPortName("com7")), 7u);
    EXPECT_EQ(ComNumberOf(TypedPortName("cOm12")), 12u);
    EXPECT_EQ(TypedPortName("/dev/ttyUSB0"), "/DEV/TTYUSB0");
    // Capitals are all that typing is forgiven: the leading zero still makes the name invalid.
    EXPECT_EQ(ComNumberOf(TypedPortName("com07")), 0u);
    EXPECT_EQ(ComNumberOf(TypedPortName("")), 0u);
}

TEST(PortName, ComNameAndComNumberOfAgree) {
    // Values on both sides of a change in digit count, up to the largest number.
    for (unsigned n : {1u, 9u, 10u, 99u, 100u, 4096u, MAX_COM_NUMBER})
        EXPECT_EQ(ComNumberOf(ComName(n)), n);
    EXPECT_EQ(ComName(41), "COM41");
}

}  // namespace
}  // namespace k4
