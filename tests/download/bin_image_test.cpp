// The plain functions of the downloadable image that the window and k4ctl share.
#include "download/bin_image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace k4::test {
namespace {

TEST(BinImageTest, WorkedSizesLoadPadDigestAndFrames) {
    struct Case {
        size_t length;
        uint32_t padded;
        CommandFrame program;
        CommandFrame user;
    };
    // The padded size is (length / 120 + 1) * 120, so at least one filler byte is added: 250 gives
    // 360, an exact 240 also gains a whole packet, and an empty file becomes one packet. In a
    // frame, bytes 2 to 5 hold the padded size, high byte first, and byte 6 is the XOR of bytes 1
    // to 5: 0x57 ^ 0x01 ^ 0x68 = 0x3E. The user flag is the top bit of the size, so it changes
    // byte 2 and the check byte.
    const Case cases[] = {
        {0,
         120,
         {0xF5, 0x57, 0x00, 0x00, 0x00, 0x78, 0x2F, 0xF5},
         {0xF5, 0x57, 0x80, 0x00, 0x00, 0x78, 0xAF, 0xF5}},
        {250,
         360,
         {0xF5, 0x57, 0x00, 0x00, 0x01, 0x68, 0x3E, 0xF5},
         {0xF5, 0x57, 0x80, 0x00, 0x01, 0x68, 0xBE, 0xF5}},
        {240, 360, MakeDownloadFrame(360), MakeDownloadFrame(360 | USER_FILE_FLAG)},
    };
    const TempDir dir("k4-bin-image");
    const std::string path = (dir / "image.bin").string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        {
            // The inner scope closes the stream, so the bytes are on file before the load reads
            // them.
            std::ofstream out(path, std::ios::binary);
            for (size_t i = 0; i < c.length; ++i) out.put(static_cast<char>(i * 7));
        }
        // Stale values on purpose: the load must replace the contents and the length, not add to
        // them.
        std::vector<uint8_t> padded = {1, 2, 3};
        uint32_t length = 99;
        ASSERT_EQ(LoadBinImage(path, padded, length), BinLoadResult::Loaded);
        EXPECT_EQ(length, c.length);
        ASSERT_EQ(padded.size(), c.padded);
        EXPECT_EQ(PaddedBinLength(static_cast<uint32_t>(c.length)), c.padded);
        for (size_t i = c.length; i < padded.size(); ++i) ASSERT_EQ(padded[i], 0xFF) << i;
        EXPECT_EQ(MakeDownloadFrame(c.padded), c.program);
        EXPECT_EQ(MakeDownloadFrame(c.padded | USER_FILE_FLAG), c.user);

        // The expected digest is computed here independently: byte i is XORed into position i % 8,
        // filler included.
        BinDigestBytes digest{};
        for (size_t i = 0; i < padded.size(); ++i) digest[i % 8] ^= padded[i];
        EXPECT_EQ(BinDigest(padded.data(), padded.size()), digest);

        // Packets: the last one exists, the next does not; the check byte is the XOR.
        DownloadPacket packet{};
        // Packets count from 0: 360 bytes give a last index of 2, and packet 3 would start past
        // the end.
        const uint32_t last = c.padded / 120 - 1;
        ASSERT_TRUE(MakeDownloadPacket(padded, last, packet));
        uint8_t x = 0;
        for (size_t i = 0; i < 120; ++i) {
            ASSERT_EQ(packet[i], padded[last * 120 + i]);
            x ^= packet[i];
        }
        EXPECT_EQ(packet[120], x);
        EXPECT_FALSE(MakeDownloadPacket(padded, last + 1, packet));
    }
    std::filesystem::remove(path);

    // The file was removed above, so this load fails at the open.
    std::vector<uint8_t> kept = {1, 2, 3};
    uint32_t keptLength = 3;
    EXPECT_EQ(LoadBinImage(path, kept, keptLength), BinLoadResult::CannotOpen);
    EXPECT_EQ(kept.size(), 3u);  // untouched when the file cannot be opened
    EXPECT_EQ(keptLength, 3u);
}

TEST(BinImageTest, VerifyPayloadMatchesEqualOrComplementedBytes) {
    const BinDigestBytes digest = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77};
    struct Case {
        std::vector<uint8_t> payload;
        bool match;
    };
    // Each byte may match on its own, equal or inverted, so the third row mixes both. 0x76 is
    // neither 0x77 nor its complement 0x88.
    const Case cases[] = {
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}, true},
        {{0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88}, true},
        {{0xFF, 0x11, 0xDD, 0x33, 0xBB, 0x55, 0x99, 0x77}, true},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x76}, false},
        {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}, false},  // shorter than the digest
    };
    for (const Case& c : cases)
        EXPECT_EQ(VerifyPayloadMatches(c.payload.data(), c.payload.size(), digest), c.match);
}

}  // namespace
}  // namespace k4::test
