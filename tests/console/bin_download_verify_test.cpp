/*
 * Checks how a bin download ends: the verify command goes out, the module's answer comes in byte
 * by byte, and the outcome shows in both logs, a message box and, with auto reset, one more
 * command. VerifyTest brings a small Program download up to the verify command and remembers its
 * digest and logs, so that its tests look at new text only. The last two tests start from the
 * plain download fixture because they need their own files: one with a hand-picked digest, and one
 * that a simulated module pulls from start frame to reset.
 */
#include "tests/console/bin_download_fixture.h"

namespace k4::test {
namespace {

// The module's answer to CMD_VERIFY_DOWNLOAD: the header and a data packet with the payload.
std::vector<uint8_t> VerifyReply(const std::vector<uint8_t>& payload, int announced) {
    // The announced length goes into the first two parameters, high byte first, so 8 becomes 00
    // 08. Nothing here compares it with the payload; a caller has to keep the two in step.
    auto bytes = Reply(CMD_VERIFY_DOWNLOAD, announced >> 8, announced & 0xFF, 0);
    bytes.push_back(0xF5);
    // The check byte covers the payload alone, not the mark before it: 11 22 33 44 gives 44.
    uint8_t check = 0;
    for (uint8_t b : payload) {
        bytes.push_back(b);
        check ^= b;
    }
    bytes.push_back(check);
    bytes.push_back(0xF5);
    return bytes;
}

// The byte before the end mark is the XOR of the bytes between the marks, here just E0.
const char* const kResetFrame = "F5 E0 00 00 00 00 E0 F5";

class VerifyTest : public DownloadTest {
  protected:
    // A finished Program download, up to the verify command.
    void SetUp() override {
        DownloadTest::SetUp();
        Begin();
    }
    // Can be called again within a test: it starts a new download and retakes the digest and both
    // log snapshots, so each round compares only its own text.
    void Begin() {
        Start(WriteFile("v.bin", Pattern(250)), false);
        Request(0x80, 0);
        // 250 bytes fill two packets of 120 and part of a third, hence 00 03; E1 XOR 03 gives E2.
        ASSERT_EQ(Written().back(), "F5 E1 00 03 00 00 E2 F5");
        port.writes.clear();
        // The expected digest is the one the download code computed for this file, so these tests
        // exercise the comparison and not the digest itself.
        digest.assign(g_binDigest.begin(), g_binDigest.end());
        statusBefore = Status();
        returnBefore = Return();
        // Keeps the status log as the operator sees it when the box opens, which separates text
        // written before the box from text written after it.
        host.onMessageBox = [this](const ShownBox&) {
            statusAtBox = host.logShown[IDC_EDIT_STATUS];
        };
    }
    // Needs a log that has only grown since the snapshot; on a shorter one substr would throw.
    std::string NewStatus() { return Status().substr(statusBefore.size()); }
    std::string NewReturn() { return Return().substr(returnBefore.size()); }

    std::vector<uint8_t> digest;
    std::string statusBefore, returnBefore, statusAtBox;
};

TEST_F(VerifyTest, DigestComparison) {
    struct Case {
        const char* name;
        int announced;
        bool ok;
    };
    // A received byte matches when it equals the digest byte or is its complement, each byte
    // judged alone. Bytes after the eighth do not affect the result.
    const Case cases[] = {
        {"equal", 8, true},      {"complement", 8, true},  {"mixed", 8, true},
        {"one wrong", 8, false}, {"last wrong", 8, false}, {"longer payload", 16, true},
    };
    for (const auto& c : cases) {
        for (bool autoReset : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (autoReset ? " autoreset" : ""));
            Begin();
            host.SetCheck(IDC_CHECK_AUTORESET, autoReset);
            std::vector<uint8_t> payload = digest;
            const std::string name = c.name;
            if (name == "complement") {
                for (auto& b : payload) b = static_cast<uint8_t>(~b);
            } else if (name == "mixed") {
                // Complements bytes 0, 3 and 6 only, so a rule that wants the whole digest in one
                // form would fail here.
                for (size_t j = 0; j < 8; j += 3) payload[j] = static_cast<uint8_t>(~payload[j]);
            } else if (name == "one wrong") {
                // One flipped bit leaves the byte neither equal nor complementary.
                payload[2] ^= 0x01;
            } else if (name == "last wrong") {
                // The wrong byte is the eighth, which a comparison that stops one short would
                // miss.
                payload[7] ^= 0x80;
            } else if (name == "longer payload") {
                payload.insert(payload.end(), 8, 0x5A);
            }
            payload.resize(static_cast<size_t>(c.announced));

            const auto reply = VerifyReply(payload, c.announced);
            // With 8 payload bytes the reply has 19: header 8, mark 1, payload 8, check 1, end
            // mark 1. The count must go on rising past the header and return to 0 only with the
            // last byte, and no box may open before that.
            for (size_t i = 0; i < reply.size(); ++i) {
                cs.OnRxChar(reply[i], 1);
                if (i + 1 < reply.size()) {
                    ASSERT_EQ(cs.m_nRxCount, i + 1) << "ended early at byte " << i;
                    ASSERT_TRUE(host.boxes.empty());
                }
            }
            EXPECT_EQ(cs.m_nRxCount, 0u);

            // The header is echoed by the receiver, every later byte by the verify step.
            std::string echo = "Return data of command E1:\r\n" +
                               Hex({reply.begin(), reply.begin() + 8}) + " \r\n" +
                               Hex({reply.begin() + 8, reply.end()}) + " ";
            ASSERT_EQ(host.boxes.size(), 1u);
            if (c.ok) {
                EXPECT_EQ(NewStatus(), autoReset ? "\r\nVerify OK!\r\n\r\nSend commands:\r\n\t" +
                                                       std::string(kResetFrame) + " "
                                                 : "\r\nVerify OK!\r\n");
                EXPECT_EQ(NewReturn(), autoReset ? echo + "\r\n" : echo);
                EXPECT_EQ(host.boxes[0].text, "Update bin file successfully!");
                EXPECT_EQ(host.boxes[0].caption, kAppName);
                EXPECT_EQ(host.boxes[0].flags, MB_OK);
                // The reset command is not in the log yet, so it is sent only after the operator
                // has closed the box.
                EXPECT_EQ(statusAtBox, statusBefore + "\r\nVerify OK!\r\n");
                EXPECT_EQ(Written(), autoReset ? std::vector<std::string>{kResetFrame}
                                               : std::vector<std::string>{});
            } else {
                EXPECT_EQ(NewStatus(), "\r\nVerify ERROR!!!\r\n请重新下载\r\n");
                EXPECT_EQ(NewReturn(), echo);
                EXPECT_EQ(host.boxes[0].text, "Update bin file failed!!!");
                EXPECT_EQ(host.boxes[0].caption, "ERROR!!!");
                EXPECT_EQ(host.boxes[0].flags, MB_ICONERROR);
                // On failure the log is already complete when the box opens, and nothing is sent
                // afterwards.
                EXPECT_EQ(statusAtBox, Status());
                EXPECT_TRUE(port.writes.empty());
            }
            EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
            EXPECT_EQ(host.logShown[IDC_EDIT_RETURN], Return());
        }
    }
}

TEST_F(VerifyTest, ModuleThatDoesNotVerifyCountsAsSuccess) {
    for (bool autoReset : {true, false}) {
        SCOPED_TRACE(autoReset);
        Begin();
        host.SetCheck(IDC_CHECK_AUTORESET, autoReset);
        // The 1 in the third parameter is the refusal. The header still announces 8 bytes, but the
        // reply ends with the header.
        Feed(Reply(CMD_VERIFY_DOWNLOAD, 0, 8, 1));
        EXPECT_EQ(cs.m_nRxCount, 0u);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update bin file successfully!"});
        const std::string echo = "Return data of command E1:\r\nF5 E1 00 08 01 00 E8 F5 \r\n";
        if (autoReset) {
            EXPECT_EQ(NewStatus(), "\r\nNo support verify!\r\nSend commands:\r\n\t" +
                                       std::string(kResetFrame) + " ");
            EXPECT_EQ(NewReturn(), echo + "\r\n");
            EXPECT_EQ(Written(), std::vector<std::string>{kResetFrame});
        } else {
            EXPECT_EQ(NewStatus(), "\r\nNo support verify!\r\n");
            EXPECT_EQ(NewReturn(), echo);
            EXPECT_TRUE(port.writes.empty());
        }
        // What follows the refusal is not part of the reply.
        Feed(Bytes("01 02 03"));
        EXPECT_EQ(cs.m_nRxCount, 0u);
    }
}

TEST_F(VerifyTest, ResetReplies) {
    Feed(Reply(CMD_MODULE_RESET, 0, 0, 0));
    EXPECT_EQ(NewStatus(), "\r\n Module Reset Success!");
    EXPECT_EQ(cs.m_nRxCount, 0u);
    // A fresh snapshot, otherwise the success text would still be part of the second result.
    statusBefore = Status();
    Feed(Reply(CMD_MODULE_RESET, 0, 0, 3));
    EXPECT_EQ(NewStatus(), "\r\n Module Reset failed !!!");
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
}

TEST_F(DownloadTest, AShortVerifyPayloadNeverMatches) {
    // An 8-byte file: each digest byte is its file byte, the padding cancels out. This digest
    // equals what a 4-byte payload leaves in the buffer: its bytes, the check byte 44, the end
    // mark and two cleared bytes.
    Start(WriteFile("eight.bin", Bytes("11 22 33 44 44 F5 00 FF")), false);
    ASSERT_EQ(Hex({g_binDigest.begin(), g_binDigest.end()}), "11 22 33 44 44 F5 00 FF");
    Request(0x80, 0);
    host.boxes.clear();
    // The buffer would read 11 22 33 44 44 F5 00 00. Against the digest, seven bytes are equal and
    // 00 is the complement of FF, so the byte comparison alone would accept it; the payload's
    // length has to make it fail.
    Feed(VerifyReply(Bytes("11 22 33 44"), 4));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update bin file failed!!!"});
    EXPECT_NE(Status().find("\r\nVerify ERROR!!!\r\n"), std::string::npos);
    EXPECT_EQ(cs.m_nRxCount, 0u);
}

// A module that pulls a user file packet by packet, checks each packet, and answers the verify
// with the digest of what it received.
TEST_F(DownloadTest, WholeUserFileDownloadAgainstAPullingModule) {
    const auto file = Pattern(5000, 11);
    Start(WriteFile("whole.bin", file), true, "0x00010000");
    // 5000 bytes are padded to 42 packets of 120, so the frame announces 5040, which is 13 B0.
    ASSERT_EQ(Written(), std::vector<std::string>{"F5 57 80 00 13 B0 74 F5"});
    const uint32_t length = 0x13B0;

    Request(0, 0);  // accepts the start frame
    ASSERT_EQ(Written().back(), "F5 57 00 01 00 00 56 F5");
    std::vector<uint8_t> stored;
    for (uint32_t n = 0; stored.size() < length; ++n) {
        port.writes.clear();
        RequestPacket(n);
        ASSERT_EQ(port.writes.size(), 1u);
        const auto& p = port.writes[0];
        ASSERT_EQ(p.size(), 121u);
        uint8_t x = 0;
        // A packet is 120 data bytes and their XOR; only the data is stored.
        for (size_t i = 0; i < 120; ++i) x ^= p[i];
        ASSERT_EQ(p[120], x);
        stored.insert(stored.end(), p.begin(), p.end() - 1);
    }
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.begin() + 5000), file);
    port.writes.clear();
    Request(0x80, 0);
    // 2A is the 42 packets. The third parameter is 40 for this user file, where the Program
    // download above has 00.
    EXPECT_EQ(Written(), std::vector<std::string>{"F5 E1 00 2A 40 00 8B F5"});
    port.writes.clear();
    // The digest runs over all 5040 stored bytes, the 40 bytes of padding included.
    Feed(VerifyReply(DigestOf(stored), 8));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Update bin file successfully!"});
    EXPECT_EQ(Written(), std::vector<std::string>{kResetFrame});
    Feed(Reply(CMD_MODULE_RESET, 0, 0, 0));
    const std::string tail = "\r\nVerify OK!\r\n\r\nSend commands:\r\n\t" +
                             std::string(kResetFrame) + " \r\n Module Reset Success!";
    EXPECT_EQ(Status().substr(Status().size() - tail.size()), tail);
}

}  // namespace
}  // namespace k4::test
