// Downloads into the simulated module: the module pulls packets by number, checks each one,
// reports completion, and answers the verify with the digest of what it stored.
#include <gtest/gtest.h>

#include "sim/k4_module.h"
#include "tests/support/fake_host.h"

namespace k4 {
namespace {

using test::Bytes;
using test::Hex;

// The host's side: a file padded with 0xFF to whole 120-byte packets.
struct Image {
    explicit Image(std::vector<uint8_t> file) : bytes(std::move(file)) {
        // The padding is 1 to 120 bytes, never 0: 250 bytes get 110, 240 get a full 120, and an
        // empty file becomes one packet. The size is taken from the member because the parameter
        // has already been moved from.
        const size_t pad = 120 - bytes.size() % 120;
        bytes.insert(bytes.end(), pad, 0xFF);
    }
    uint32_t Packets() const { return static_cast<uint32_t>(bytes.size() / 120); }
    // Returns 121 bytes, the 120 of packet n and their XOR. n must be below Packets(), as nothing
    // here checks it.
    std::vector<uint8_t> Packet(uint32_t n) const {
        std::vector<uint8_t> p(bytes.begin() + n * 120, bytes.begin() + (n + 1) * 120);
        uint8_t x = 0;
        for (uint8_t b : p) x ^= b;
        p.push_back(x);
        return p;
    }
    // XORs the image into eight columns, byte i into column i % 8. As 120 is a multiple of 8,
    // every packet starts at column 0.
    std::array<uint8_t, 8> Digest() const {
        std::array<uint8_t, 8> d{};
        for (size_t i = 0; i < bytes.size(); ++i) d[i % 8] ^= bytes[i];
        return d;
    }
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Pattern(size_t n) {
    std::vector<uint8_t> v(n);
    // i * 7 alone would repeat every 256 bytes; adding i / 256 makes each block differ from the
    // one before, so misplaced data shows up in the comparison.
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + i / 256);
    return v;
}

// The frame in which the module asks for packet n, high byte first: packet 1 gives F5 57 00 01 00
// 00 56 F5.
std::string Request(uint32_t n) {
    const CommandFrame f = MakeCommandFrame(CMD_DOWNLOAD_START, n >> 8, n & 0xFF, 0);
    return Hex({f.begin(), f.end()});
}

class DownloadTest : public ::testing::Test {
  protected:
    // Takes out all the replies after feeding, so each result holds only what this input brought
    // about.
    std::string Send(const std::vector<uint8_t>& bytes) {
        m.Feed(bytes);
        return Hex(m.TakeBytes());
    }
    std::string Send(const std::string& hex) { return Send(Bytes(hex)); }
    K4Module m;
};

TEST_F(DownloadTest, ProgramOfThreePackets) {
    const Image img(Pattern(250));  // 110 padding bytes, 360 in all
    ASSERT_EQ(img.Packets(), 3u);
    // The four bytes after 57 are the padded length, 0x168 = 360, and 3E is the XOR of 57, 01 and
    // 68.
    EXPECT_EQ(Send("F5 57 00 00 01 68 3E F5"), Request(0));
    // Packets travel as bare 121-byte blocks without F5 marks; the request for the next number is
    // the acknowledgement.
    EXPECT_EQ(Send(img.Packet(0)), Request(1));
    EXPECT_EQ(Send(img.Packet(1)), Request(2));
    EXPECT_EQ(Send(img.Packet(2)), "F5 57 80 00 00 00 D7 F5");
    EXPECT_TRUE(m.Download().complete);
    EXPECT_FALSE(m.Download().userFile);
    EXPECT_EQ(m.Download().length, 360u);
    EXPECT_EQ(m.Download().data, img.bytes);

    // Verify: 8 digest bytes in a DataPacket, then reset.
    const auto d = img.Digest();
    // The first eight bytes are a frame announcing 8 data bytes; the last F5 opens the data
    // packet, which ends with its XOR and another F5.
    std::vector<uint8_t> expect = Bytes("F5 E1 00 08 00 00 E9 F5 F5");
    expect.insert(expect.end(), d.begin(), d.end());
    uint8_t x = 0;
    for (uint8_t b : d) x ^= b;
    expect.push_back(x);
    expect.push_back(0xF5);
    EXPECT_EQ(Send("F5 E1 00 03 00 00 E2 F5"), Hex(expect));
    EXPECT_EQ(m.Download().verifiedPackets, 3u);
    EXPECT_EQ(Send("F5 E0 00 00 00 00 E0 F5"), "F5 E0 00 00 00 00 E0 F5");
    EXPECT_EQ(m.Download().resets, 1u);
}

TEST_F(DownloadTest, UserFileWaitsForTheAddress) {
    const Image img(Pattern(240));  // a whole extra packet of padding
    ASSERT_EQ(img.Packets(), 3u);
    // The top bit of the length marks a user file: 80 00 01 68 is still 360 bytes. The module
    // accepts it but requests no packet until a second 57 frame brings the address.
    EXPECT_EQ(Send("F5 57 80 00 01 68 BE F5"), "F5 57 00 00 00 00 57 F5");
    EXPECT_EQ(Send("F5 57 08 00 40 00 1F F5"), Request(0));
    for (uint32_t n = 0; n < 2; ++n) EXPECT_EQ(Send(img.Packet(n)), Request(n + 1));
    EXPECT_EQ(Send(img.Packet(2)), "F5 57 80 00 00 00 D7 F5");
    EXPECT_TRUE(m.Download().userFile);
    EXPECT_EQ(m.Download().address, 0x08004000u);
    EXPECT_EQ(m.Download().data, img.bytes);
}

TEST_F(DownloadTest, EmptyFileIsOnePacketOfPadding) {
    const Image img({});
    EXPECT_EQ(Send("F5 57 00 00 00 78 2F F5"), Request(0));
    const auto packet = img.Packet(0);
    // An even count of equal bytes XORs to 0, so 120 times FF gives 00. In the digest each column
    // gets 15 of them, an odd count, and stays FF.
    EXPECT_EQ(packet.back(), 0x00);
    EXPECT_EQ(Send(packet), "F5 57 80 00 00 00 D7 F5");
    EXPECT_EQ(Send("F5 E1 00 01 00 00 E0 F5"),
              "F5 E1 00 08 00 00 E9 F5 F5 FF FF FF FF FF FF FF FF 00 F5");
}

TEST_F(DownloadTest, CorruptedPacketIsRefusedWithItsNumber) {
    const Image img(Pattern(1000));  // 9 packets
    EXPECT_EQ(Send("F5 57 00 00 04 38 6B F5"), Request(0));
    EXPECT_EQ(Send(img.Packet(0)), Request(1));
    auto bad = img.Packet(1);
    // One flipped bit is enough to make the data disagree with the XOR at the packet's end.
    bad[17] ^= 0x40;
    // The reply carries the packet number, 00 01, and then the result 11.
    EXPECT_EQ(Send(bad), "F5 57 00 01 11 00 47 F5");
    EXPECT_EQ(m.Download().packetsStored, 1u);
    EXPECT_EQ(m.Download().badPackets, 1u);
    EXPECT_FALSE(m.Download().complete);
    // The transfer is over; frames are read as frames again.
    EXPECT_EQ(Send("F5 09 00 00 00 00 09 F5"), "F5 09 00 00 00 00 09 F5");
    // The host starts over and succeeds.
    EXPECT_EQ(Send("F5 57 00 00 04 38 6B F5"), Request(0));
    for (uint32_t n = 0; n + 1 < img.Packets(); ++n) EXPECT_EQ(Send(img.Packet(n)), Request(n + 1));
    EXPECT_EQ(Send(img.Packet(img.Packets() - 1)), "F5 57 80 00 00 00 D7 F5");
    // Equality also shows that the packet stored in the failed attempt was dropped, not kept in
    // front of the new data.
    EXPECT_EQ(m.Download().data, img.bytes);
}

TEST_F(DownloadTest, VerifyVariants) {
    const Image img(Pattern(250));
    Send("F5 57 00 00 01 68 3E F5");
    for (uint32_t n = 0; n < 3; ++n) Send(img.Packet(n));
    const auto d = img.Digest();

    m.Settings().verifyComplementMask = 0x0F;  // bytes 0 to 3 complemented
    const auto reply = Bytes(Send("F5 E1 00 03 00 00 E2 F5"));
    // 8 frame bytes, F5, 8 digest bytes, XOR and F5 make 19, so the digest starts at index 9.
    ASSERT_EQ(reply.size(), 19u);
    for (size_t j = 0; j < 8; ++j)
        EXPECT_EQ(reply[9 + j], j < 4 ? static_cast<uint8_t>(~d[j]) : d[j]) << j;

    m.Settings().verifySupported = false;
    EXPECT_EQ(Send("F5 E1 00 03 00 00 E2 F5"), "F5 E1 00 00 01 00 E0 F5");
}

TEST_F(DownloadTest, StartFramesTheModuleRefuses) {
    EXPECT_EQ(Send("F5 57 00 00 00 00 57 F5"), "F5 57 00 00 10 00 47 F5");  // empty
    // 100 is not a multiple of 120, and gets the same result 10 as an empty download.
    EXPECT_EQ(Send("F5 57 00 00 00 64 33 F5"), "F5 57 00 00 10 00 47 F5");  // 100 bytes
    m.Settings().maxDownload = 240;
    EXPECT_EQ(Send("F5 57 00 00 01 68 3E F5"), "F5 57 00 00 12 00 45 F5");  // too long
    // This 120-byte start would pass the length checks, so the 13 in the reply comes from the
    // forced result alone.
    m.ForceResult(RESULT_BAD_ADDRESS);
    EXPECT_EQ(Send("F5 57 00 00 00 78 2F F5"), "F5 57 00 00 13 00 44 F5");
}

TEST_F(DownloadTest, ForcedResultOnAPacket) {
    const Image img(Pattern(250));
    Send("F5 57 00 00 01 68 3E F5");
    Send(img.Packet(0));
    m.ForceResult(RESULT_PROGRAM_FAILED);
    EXPECT_EQ(Send(img.Packet(1)), "F5 57 00 01 15 00 43 F5");
    // The packet itself was good, but a forced failure keeps it from being stored, so only packet
    // 0 counts.
    EXPECT_EQ(m.Download().packetsStored, 1u);
}

TEST_F(DownloadTest, StalledPacketLetsTheHostStartOver) {
    using namespace std::chrono_literals;
    // Time is passed in through Advance, so the test steps over the stall without sleeping.
    const auto t0 = K4Module::Clock::time_point{} + 1s;
    m.Advance(t0);
    const Image img(Pattern(250));
    EXPECT_EQ(Send("F5 57 00 00 01 68 3E F5"), Request(0));
    EXPECT_EQ(Send(img.Packet(0)), Request(1));
    // The host gives up and starts again: its start frame lands where packet 1 was due.
    EXPECT_EQ(Send("F5 57 00 00 01 68 3E F5"), "");
    // The start frame supplied only 8 of the 121 bytes due, so the module is still waiting for the
    // rest of packet 1.
    m.Advance(t0 + 999ms);
    EXPECT_EQ(Hex(m.TakeBytes()), "");
    // At exactly one second the held bytes are read as a frame after all, and the new download
    // starts without the host sending anything more.
    m.Advance(t0 + 1000ms);
    EXPECT_EQ(Hex(m.TakeBytes()), Request(0));
    EXPECT_EQ(m.Download().packetsStored, 0u);
}

TEST_F(DownloadTest, PacketNumbersFrom32768CarryTheCompletionMark) {
    // 32,770 packets: the request of packet 32,768 reads F5 57 80 00 ..., which the host
    // takes as the end of the transfer after serving that packet. The module stores that
    // packet and asks for no more; the verify then reports what it holds.
    const uint32_t packets = 32770;
    const uint32_t length = packets * 120;
    // The pattern is one packet short because the constructor adds a whole packet of padding to a
    // length that is already a multiple of 120.
    Image img(Pattern(length - 120));
    ASSERT_EQ(img.Packets(), packets);
    std::vector<uint8_t> frame = {0xF5,
                                  0x57,
                                  static_cast<uint8_t>(length >> 24),
                                  static_cast<uint8_t>(length >> 16),
                                  static_cast<uint8_t>(length >> 8),
                                  static_cast<uint8_t>(length),
                                  0,
                                  0xF5};
    // The XOR covers the command and the four length bytes, not the F5 marks: length 3,932,400 is
    // 00 3C 00 F0, which gives 9B.
    frame[6] = frame[1] ^ frame[2] ^ frame[3] ^ frame[4] ^ frame[5];
    EXPECT_EQ(Send(frame), Request(0));
    for (uint32_t n = 0; n < 32768; ++n) {
        m.Feed(img.Packet(n));
        const auto reply = m.TakeBytes();
        if (n + 1 < 32768) {
            ASSERT_EQ(Hex(reply), Request(n + 1)) << n;
        } else {
            // This is the request for packet 32768, whose high byte is 0x80, so it has the same
            // bytes as a completion report.
            EXPECT_EQ(Hex(reply), "F5 57 80 00 00 00 D7 F5");
        }
    }
    EXPECT_EQ(Send(img.Packet(32768)), "");
    EXPECT_TRUE(m.Download().truncated);
    EXPECT_FALSE(m.Download().complete);
    EXPECT_EQ(m.Download().packetsStored, 32769u);
    // The host's verify follows; the digest covers the stored packets only.
    std::vector<uint8_t> stored(img.bytes.begin(), img.bytes.begin() + 32769 * 120);
    EXPECT_EQ(m.Download().data, stored);
    // The host names all 32770 packets (80 02), though the module holds 32769.
    const auto reply = Bytes(Send("F5 E1 80 02 00 00 63 F5"));
    ASSERT_EQ(reply.size(), 19u);
    std::array<uint8_t, 8> d{};
    for (size_t i = 0; i < stored.size(); ++i) d[i % 8] ^= stored[i];
    EXPECT_TRUE(std::equal(d.begin(), d.end(), reply.begin() + 9));
    // The packet left out is all padding, 15 times FF in each column, so every digest byte differs
    // from the full image's.
    EXPECT_FALSE(std::equal(d.begin(), d.end(), img.Digest().begin()));
}

}  // namespace
}  // namespace k4
