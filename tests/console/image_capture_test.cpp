#include <signal.h>
#include <sys/resource.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <optional>

#include "base/format.h"
#include "tests/console/image_fixture.h"
#include "tests/support/permission_bits.h"

namespace k4::test {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::IsEmpty;

// The line said once the rest of a refused image reply, its packet of n pixels, is dropped.
std::string DroppedLine(size_t n) {
    // The packet has three bytes besides its pixels, so a refused 1020 x 1020 image with 1040400
    // pixels is reported as 1040403 bytes. The 8 header bytes are not in this number, because they
    // were read before the refusal.
    return "\r\nThe " + std::to_string(n + 3) +
           " bytes that followed the refused reply were dropped.\r\n";
}

TEST_F(ImageTest, GetImageSendsTheCommandAndSaysSo) {
    cs.AppendStatus("old");
    cs.AppendReturn("old");
    host.SetProgressPos(IDC_PROGRESS_IMAGE, 37);
    cs.image.OnGetImage();
    ASSERT_EQ(port.writes.size(), 1u);
    EXPECT_EQ(Hex(port.writes[0]), "F5 24 00 00 00 00 24 F5");
    // The command echo opens the text, so the logs are emptied before SendCommand writes to them;
    // emptying them afterwards would lose the echo.
    EXPECT_EQ(Status(),
              "Send commands:\r\n\tF5 24 00 00 00 00 24 F5 \r\nCollecting the fingerprint...\r\n");
    EXPECT_EQ(cs.m_strReturnData.str(), "");
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
    EXPECT_EQ(host.ProgressPos(IDC_PROGRESS_IMAGE), 37);  // kept until the new capture moves it
}

TEST_F(ImageTest, GetImageWithThePortClosedStillSaysItIsCollecting) {
    port.open = false;
    cs.AppendStatus("old");
    cs.image.OnGetImage();
    EXPECT_THAT(port.writes, IsEmpty());
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "Please open serial port first!");
    // The old text is gone although nothing was sent, and there is no command echo: the emptying
    // and the collecting line do not depend on how the send went.
    EXPECT_EQ(Status(), "\r\nCollecting the fingerprint...\r\n");
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
}

TEST_F(ImageTest, ProgressAndCompletionOfA160By160Capture) {
    const auto px = TestPixels(160, 160);
    const auto reply = ImageReply(40, 40, 0, px);
    ASSERT_EQ(reply.size(), 25611u);
    std::vector<std::pair<uint32_t, int>> moves;  // (bytes received, position)
    for (size_t i = 0; i < reply.size(); ++i) {
        // Comparing the history before and after each byte ties every bar position to the number
        // of bytes received. One byte may add several entries, as byte 25600 does.
        const size_t before = host.imageProgress.size();
        cs.OnRxChar(reply[i], 1);
        for (size_t k = before; k < host.imageProgress.size(); ++k)
            moves.emplace_back(static_cast<uint32_t>(i + 1), host.imageProgress[k]);
        if (i + 1 < reply.size()) {
            // The count must grow by one per byte up to the last but one. A length worked out too
            // short would end the reply here, and its remaining bytes would be read as new frames.
            ASSERT_EQ(cs.m_nRxCount, i + 1) << "the reply ended early";
            ASSERT_FALSE(cs.image.Captured().valid);
        }
    }
    // Positions are the received bytes, header included, against the pixel count: 5120 * 100 /
    // 25600 = 20, and 15360 gives 60. Byte 25600 sets 100 twice, so it stands here and again as
    // the loop's first value. Bytes 25601 to 25610 repeat 100, and the closing byte 25611 moves
    // nothing.
    std::vector<std::pair<uint32_t, int>> expected = {{5120, 20}, {15360, 60}, {25600, 100}};
    for (uint32_t c = 25600; c <= 25610; ++c) expected.emplace_back(c, 100);
    EXPECT_EQ(moves, expected);
    EXPECT_EQ(cs.m_nRxCount, 0u);
    EXPECT_EQ(Status(), "\r\n Collecte Success!");
    EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
    EXPECT_EQ(host.invalidations, 1);
    const auto& cap = cs.image.Captured();
    EXPECT_TRUE(cap.valid);
    EXPECT_EQ(cap.width, 160);
    EXPECT_EQ(cap.height, 160);
    EXPECT_EQ(cap.pixels, px);
    // With 25611 bytes in the reply, index 25609 is the last but one, just before the end mark.
    EXPECT_EQ(g_rxBuffer[25609], 0) << "the check byte is cleared";
}

TEST_F(ImageTest, EmptyImagesCompleteThreeBytesAfterTheHeader) {
    struct Case {
        int p1, p2;
    };
    // One zero is enough to make the pixel count zero, but the other dimension must survive: 0 and
    // 40 give a picture 0 wide and 160 high.
    for (Case k : {Case{0, 40}, Case{40, 0}, Case{0, 0}}) {
        SCOPED_TRACE(testing::Message() << k.p1 << " x " << k.p2);
        cs.ClearLogs();
        host.invalidations = 0;
        auto reply = ImageReply(k.p1, k.p2, 0, {});
        ASSERT_EQ(reply.size(), 11u);
        // The last byte is held back to show that ten bytes do not complete the reply and the
        // eleventh does, even with no pixel to wait for.
        Feed({reply.begin(), reply.end() - 1});
        EXPECT_EQ(cs.m_nRxCount, 10u);
        Feed({reply.back()});
        EXPECT_EQ(cs.m_nRxCount, 0u);
        EXPECT_EQ(Status(), "\r\n Collecte Success!");
        EXPECT_EQ(host.invalidations, 1);
        EXPECT_TRUE(cs.image.Captured().valid);
        EXPECT_EQ(cs.image.Captured().width, 4 * k.p1);
        EXPECT_EQ(cs.image.Captured().height, 4 * k.p2);

        const auto file = ReadWhole(Save("empty.bmp"));
        // A file without pixels is its fixed part alone: 14 bytes of file header, 40 of info
        // header and 256 palette entries of 4 bytes, 1078 in all.
        ASSERT_EQ(file.size(), 1078u);
        EXPECT_EQ(LeU32(file, 2), 1078u);
        EXPECT_EQ(LeU32(file, 18), static_cast<uint32_t>(4 * k.p1));
        EXPECT_EQ(LeU32(file, 22), static_cast<uint32_t>(4 * k.p2));
        EXPECT_EQ(LeU32(file, 34), 0u);
    }
    EXPECT_THAT(host.boxes, IsEmpty());
}

TEST_F(ImageTest, AFailedCaptureEndsAtTheHeaderAndKeepsThePicture) {
    struct Case {
        int p3;
        const char* text;
    };
    // This good picture, 8 x 12, is what each failure below must leave untouched. The failed
    // headers announce 160 x 160, so a width of 8 afterwards proves that their dimensions were not
    // taken over.
    const auto kept = Capture(2, 3);
    for (Case k : {Case{8, "\r\nTime out !"}, Case{1, "\r\ncollect falied !"},
                   Case{0x17, "\r\ncollect falied !"}}) {
        SCOPED_TRACE(k.p3);
        cs.ClearLogs();
        host.invalidations = 0;
        host.SetProgressPos(IDC_PROGRESS_IMAGE, 55);
        Feed(ImageReply(40, 40, k.p3, {}));
        EXPECT_EQ(cs.m_nRxCount, 0u);
        EXPECT_EQ(Status(), k.text);
        EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
        // The bar was put at 55 by hand; a failed capture neither resets it nor fills it.
        EXPECT_EQ(host.ProgressPos(IDC_PROGRESS_IMAGE), 55);
        EXPECT_EQ(host.invalidations, 0);
        EXPECT_EQ(cs.image.Captured().pixels, kept);
        EXPECT_EQ(cs.image.Captured().width, 8);
        // What the module sends after a failed header is left to the receiver.
        EXPECT_EQ(cs.OnRxChar(0x00, 1), RX_DROPPED);
    }
}

TEST_F(ImageTest, TheFirstImageReplyAfterMatchAnyIsDroppedWithItsPixels) {
    for (int p3 : {0, 8}) {
        SCOPED_TRACE(p3);
        // The flag is good for one image reply. It must fall whether that reply reports success
        // (0) or a time-out (8), or the next real capture would be lost as well.
        cs.m_bMatchAnyPending = 1;
        cs.ClearLogs();
        // Pixels of start marks: read as frames, they would make a rejected header.
        const auto reply = ImageReply(1, 1, p3, std::vector<uint8_t>(16, FRAME_MARK));
        Feed(reply);
        EXPECT_EQ(cs.m_bMatchAnyPending, 0);
        EXPECT_EQ(cs.m_nRxCount, 0u);
        // This line counts the whole reply, header included: 8 + 16 + 3 = 27 bytes for the
        // successful 4 x 4 image. The line for an oversized image counts only what follows the
        // header.
        EXPECT_EQ(Status(), StrFormat("\r\nImage reply taken as the answer to 1:N Match: not "
                                      "shown, its %zu bytes dropped.\r\n",
                                      reply.size()));
        EXPECT_EQ(cs.m_strReturnData.str().find("Error"), std::string::npos)
            << cs.m_strReturnData.str();
        EXPECT_FALSE(cs.image.Captured().valid);
        EXPECT_THAT(host.imageProgress, IsEmpty());
    }
    // The next one is handled as usual.
    cs.ClearLogs();
    const auto px = Capture(1, 2);
    EXPECT_EQ(Status(), "\r\n Collecte Success!");
    EXPECT_EQ(cs.image.Captured().pixels, px);
}

TEST_F(ImageTest, AReplyTooLargeForTheReceiveBufferIsRefusedAtItsHeader) {
    struct Case {
        int p1, p2;
        bool fits;
    };
    const auto kept = Capture(3, 2, 9);
    // The limit is on the whole reply and not on one side: 1020 x 128 needs 130560 + 11 bytes and
    // fits, while 364 x 364 needs 132496 + 11 and does not, although its sides are much shorter.
    for (Case k : {Case{90, 90, true}, Case{255, 32, true}, Case{91, 91, false},
                   Case{255, 255, false}, Case{255, 33, false}}) {
        SCOPED_TRACE(testing::Message() << 4 * k.p1 << " x " << 4 * k.p2);
        cs.ClearLogs();
        host.invalidations = 0;
        const auto px = TestPixels(4 * k.p1, 4 * k.p2, k.p1);
        const auto reply = ImageReply(k.p1, k.p2, 0, px);
        // Only the header is fed first, because the refusal must come from the announced
        // dimensions, before any pixel could run past the end of the buffer.
        Feed({reply.begin(), reply.begin() + 8});
        if (!k.fits) {
            EXPECT_EQ(cs.m_nRxCount, 0u);
            EXPECT_EQ(Status(), "\r\nImage of " + std::to_string(4 * k.p1) + " x " +
                                    std::to_string(4 * k.p2) +
                                    " pixels is too large to receive, reply dropped !");
            EXPECT_EQ(host.logShown[IDC_EDIT_STATUS], Status());
        }
        // The rest arrives anyway and is dropped unread.
        Feed({reply.begin() + 8, reply.end()});
        if (k.fits) {
            EXPECT_EQ(cs.m_nRxCount, 0u);
            EXPECT_EQ(Status(), "\r\n Collecte Success!");
            EXPECT_EQ(cs.image.Captured().pixels, px);
            // A reply that fits has just replaced the picture. Capturing the first one again with
            // the same seed makes the comparison with kept valid for the cases that follow.
            Capture(3, 2, 9);
        } else {
            EXPECT_EQ(host.invalidations, 0);
            EXPECT_EQ(cs.image.Captured().pixels, kept);
            EXPECT_EQ(cs.image.Captured().width, 12);
            EXPECT_EQ(cs.m_nRxCount, 0u);
            // The dropped line comes once the last announced byte has passed, so it stands behind
            // the refusal in the log.
            EXPECT_THAT(Status(), EndsWith(DroppedLine(px.size())));
        }
    }
}

// Pixel bytes as a sensor gives them: every value, frame marks and chance headers among them.
std::vector<uint8_t> NoisyPixels(size_t n, uint32_t seed) {
    std::vector<uint8_t> px(n);
    for (uint8_t& b : px) {
        // Unsigned arithmetic wraps at 2^32, so a seed gives the same pixels on every run and a
        // failure can be repeated.
        seed = seed * 1103515245u + 12345u;
        // The low bits of such a generator repeat after a few steps, so the byte is taken from
        // bits 16 to 23, which vary over a far longer stretch.
        b = static_cast<uint8_t>(seed >> 16);
    }
    return px;
}

// After a reply refused at its header, exactly the bytes it announced are dropped unread, with
// one line said: none of them is taken for a frame, and the reply behind them is understood.
TEST_F(ImageTest, TheRestOfARefusedReplyIsDroppedUnread) {
    cs.m_bUserCountQuery = 1;
    const CommandFrame open = MakeCommandFrame(0xC3, 1, 2, 3);  // a code with no handler
    const CommandFrame count = MakeCommandFrame(CMD_USER_COUNT, 0, 7, 0);
    const std::string countEcho = "Return data of command 09:\r\nF5 09 00 07 00 00 0E F5 \r\n";
    struct Case {
        const char* name;
        int p1, p2;
        size_t planted;  // where a valid header of a code without handler lies among the pixels
    };
    // The planted offsets lie early, in the middle and near the end of the pixels. All leave room
    // for the 8 header bytes and stay clear of the last 8 pixels, which receive a second header:
    // 134000 + 8 is below 134640 - 8.
    for (const Case& c : {Case{"1020 x 1020", 255, 255, 700000}, Case{"364 x 364", 91, 91, 9},
                          Case{"1020 x 132", 255, 33, 134000}}) {
        SCOPED_TRACE(c.name);
        cs.ClearLogs();
        cs.m_nRxCount = 0;
        auto px = NoisyPixels(size_t{4} * c.p1 * 4 * c.p2, c.p1 + c.p2);
        std::copy(open.begin(), open.end(), px.begin() + static_cast<long>(c.planted));
        // A valid user count reply fills the last 8 pixels, right before the packet's closing
        // bytes. If dropping stopped a few bytes early or the receiver searched for frames, its
        // echo and its user count would show up in the logs.
        std::copy(count.begin(), count.end(), px.end() - 8);
        Feed(ImageReply(c.p1, c.p2, 0, px));
        EXPECT_EQ(cs.m_nRxCount, 0u);
        const CommandFrame h = MakeCommandFrame(CMD_READ_IMAGE, c.p1, c.p2, 0);
        const std::string header =
            "Return data of command 24:\r\n" + Hex({h.begin(), h.end()}) + " \r\n";
        // Only the refused header is echoed. A planted header taken for a frame would add its own
        // lines here.
        EXPECT_EQ(cs.m_strReturnData.str(), header);
        const std::string refused = "\r\nImage of " + std::to_string(4 * c.p1) + " x " +
                                    std::to_string(4 * c.p2) +
                                    " pixels is too large to receive, reply dropped !";
        EXPECT_EQ(Status(), refused + DroppedLine(px.size()));

        // The module's next reply is understood at once.
        Feed({count.begin(), count.end()});
        EXPECT_EQ(cs.m_nRxCount, 0u);
        EXPECT_EQ(cs.m_strReturnData.str(), header + countEcho);
        EXPECT_EQ(Status(), refused + DroppedLine(px.size()) + "\r\n The number of user is: 7\r\n");
    }
}

// A command sent while the rest of a refused reply is being dropped ends the dropping: its reply
// is understood even when the refused one brought fewer bytes than it announced.
TEST_F(ImageTest, ACommandEndsTheDroppingOfARefusedReply) {
    cs.m_bUserCountQuery = 1;
    const auto px = NoisyPixels(size_t{1020} * 1020, 5);
    const auto reply = ImageReply(255, 255, 0, px);
    // Of 1040411 bytes only 5000 arrive, so more than a million are still due. Without the command
    // below, the 8 bytes of the next reply would be swallowed as part of them.
    Feed({reply.begin(), reply.begin() + 5000});
    // Clearing here removes the refusal text, so the comparison below also shows that cutting the
    // dropping short adds no dropped line.
    cs.ClearLogs();
    cs.SendCommand(CMD_USER_COUNT, 0, 0, 0);
    Feed(Bytes("F5 09 00 07 00 00 0E F5"));
    EXPECT_EQ(Status(),
              "Send commands:\r\n\tF5 09 00 00 00 00 09 F5 "
              "\r\n The number of user is: 7\r\n");
    EXPECT_EQ(cs.m_nRxCount, 0u);
}

TEST_F(ImageTest, SavedFileLaysOutTheHeadersPaletteAndRows) {
    const auto px = Capture(40, 40);
    const auto path = Save("finger.BMP");
    ASSERT_EQ(host.fileDialogs.size(), 1u);
    const FileDialogSpec& request = host.fileDialogs[0];
    EXPECT_TRUE(request.save);
    EXPECT_EQ(request.defaultName, "fingerprints");
    EXPECT_EQ(request.defaultExt, "fingerprints");
    EXPECT_EQ(request.filter, "fingerprints files (*.BMP)|*.BMP|");
    EXPECT_THAT(host.boxes, IsEmpty());

    // Not drawn since the capture: the capture's values. After a draw: the view's.
    cs.image.DrawFill();
    // The second save differs from the first only by the draw in between, so the differing fields
    // in the table below come from the view and the equal ones from the capture.
    const auto drawnPath = Save("drawn.BMP");
    struct Case {
        std::string path;
        uint32_t ppm, colorsUsed;
    };
    for (const Case& k : {Case{path, 3840, 0}, Case{drawnPath, 12, 256}}) {
        SCOPED_TRACE(k.path);
        const auto f = ReadWhole(k.path);
        // 1078 bytes before the pixels plus 160 * 160 = 25600 make 26678. The same sum must stand
        // in the file size field at offset 2.
        ASSERT_EQ(f.size(), 26678u);
        EXPECT_EQ(f[0], 'B');
        EXPECT_EQ(f[1], 'M');
        EXPECT_EQ(LeU32(f, 2), 26678u);
        EXPECT_EQ(LeU16(f, 6), 0u);
        EXPECT_EQ(LeU16(f, 8), 0u);
        EXPECT_EQ(LeU32(f, 10), 1078u);
        EXPECT_EQ(LeU32(f, 14), 40u);
        EXPECT_EQ(LeU32(f, 18), 160u);
        // The height is stored as a positive number, which in a BMP means that rows run from
        // bottom to top: the first row received is shown lowest.
        EXPECT_EQ(LeU32(f, 22), 160u);
        EXPECT_EQ(LeU16(f, 26), 1u);
        EXPECT_EQ(LeU16(f, 28), 8u);
        EXPECT_EQ(LeU32(f, 30), 0u);
        EXPECT_EQ(LeU32(f, 34), 25600u);
        EXPECT_EQ(LeU32(f, 38), k.ppm);
        EXPECT_EQ(LeU32(f, 42), k.ppm);
        EXPECT_EQ(LeU32(f, 46), k.colorsUsed);
        EXPECT_EQ(LeU32(f, 50), 0u);
        // Each palette entry is a grey with equal blue, green and red and a zero fourth byte:
        // entry 128 is 0x00808080. A pixel value is therefore its own brightness.
        for (uint32_t i = 0; i < 256; ++i) ASSERT_EQ(LeU32(f, 54 + 4 * i), i * 0x010101u) << i;
        // BMP rows are padded to a multiple of 4 bytes. The width is always 4 times a header
        // parameter, so no padding occurs and the pixels can be compared as one block.
        EXPECT_TRUE(std::equal(px.begin(), px.end(), f.begin() + 1078));
    }
}

TEST_F(ImageTest, ThePictureSurvivesLaterCommandsAndReplies) {
    const auto px = Capture(3, 2, 4);  // 12 x 8
    cs.image.DrawFill();
    // The cleared head of the buffer is where the first pixels of the capture were received, so
    // the picture survives only if it was copied out before.
    cs.SendCommand(CMD_USER_COUNT, 0, 0, 0);  // clears the head of the receive buffer
    const CommandFrame count = MakeCommandFrame(CMD_USER_COUNT, 7, 9, 0);
    Feed({count.begin(), count.end()});
    // Even a user count reply moves the view's width, since its first parameter is read as a
    // quarter width: 4 * 7 = 28. This field therefore follows the last header and cannot be relied
    // on for the kept picture.
    EXPECT_EQ(cs.m_imageView.m_nImageWidth, 28);
    Feed(ImageReply(0x30, 0x40, 8, {}));  // a failed capture with other dimensions
    // The failed capture sets the view to 4 * 48 = 192 by 4 * 64 = 256, sizes that the draw and
    // the save below must not use.
    EXPECT_EQ(cs.m_imageView.m_nImageWidth, 192);
    EXPECT_EQ(cs.m_imageView.m_nImageHeight, 256);

    cs.image.DrawFill();
    const auto f = ReadWhole(Save("kept.bmp"));
    ASSERT_EQ(f.size(), 1078u + 96u);
    EXPECT_EQ(LeU32(f, 2), 1078u + 96u);
    // The file must carry the captured 12 x 8. With the view's 192 x 256 it would announce far
    // more pixels than the 96 that are kept.
    EXPECT_EQ(LeU32(f, 18), 12u);
    EXPECT_EQ(LeU32(f, 22), 8u);
    EXPECT_EQ(LeU32(f, 34), 96u);
    EXPECT_TRUE(std::equal(px.begin(), px.end(), f.begin() + 1078));
}

TEST_F(ImageTest, SaveBeforeAnyCaptureWritesNothing) {
    // A usable destination is queued on purpose: if the save went as far as the dialog, it would
    // find an answer and a file would appear in the folder.
    host.fileAnswers.push_back((dir / "none.bmp").string());
    cs.image.OnSaveImage();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0].text, "No fingerprint image yet: press Get Image first!");
    EXPECT_EQ(host.boxes[0].caption, kAppName);
    EXPECT_THAT(host.fileDialogs, IsEmpty());
    EXPECT_THAT(DirEntries(), IsEmpty());
    // A failed capture is not a picture either.
    Feed(ImageReply(4, 4, 8, {}));
    // No dialog took the queued answer, so it is still waiting here. The second box shows that a
    // failed capture did not make a picture valid.
    cs.image.OnSaveImage();
    EXPECT_EQ(host.boxes.size(), 2u);
    EXPECT_THAT(DirEntries(), IsEmpty());
}

TEST_F(ImageTest, CancelledSaveDialogWritesNothing) {
    Capture(1, 1);
    // An empty optional stands for a cancelled dialog; it ends the save silently, unlike a
    // destination that cannot be opened, which shows a box.
    host.fileAnswers.push_back(std::nullopt);
    cs.image.OnSaveImage();
    EXPECT_EQ(host.fileDialogs.size(), 1u);
    EXPECT_THAT(host.boxes, IsEmpty());
    EXPECT_THAT(DirEntries(), IsEmpty());
}

TEST_F(ImageTest, UnwritableDestinationsCannotBeOpened) {
    Capture(1, 1);
    std::filesystem::create_directory(dir / "sub");
    // The first name lies in a folder that does not exist and the second is itself a folder, so
    // opening fails in different ways but must lead to the same message.
    for (const std::string name : {"missing/x.bmp", "sub", ""}) {
        SCOPED_TRACE(name);
        host.boxes.clear();
        host.fileAnswers.push_back(name.empty() ? std::string() : (dir / name).string());
        cs.image.OnSaveImage();
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "can not open destination file!");
        EXPECT_EQ(host.boxes[0].caption, kAppName);
    }
    // The missing folder must not be created on the way, and no partly written file may remain
    // beside or inside "sub".
    EXPECT_THAT(DirEntries(), ElementsAre("sub"));
    EXPECT_TRUE(std::filesystem::is_empty(dir / "sub"));
}

// Save Image keeps the rule of every output: in a shared sticky folder, another account's link
// is not followed and another account's file is not written (the kernel's protections are off
// here). The box is the usual one; the status log names the rule.
TEST_F(ImageTest, WhatAnotherAccountPlantedInASharedFolderIsNotSavedInto) {
    if (geteuid() != 0)
        GTEST_SKIP() << "giving a file to another account needs root";
    const uid_t her = 4242424;  // no such account: "uid 4242424"
    Capture(1, 1);
    TempDir shared{"k4shared"};
    ASSERT_EQ(chmod(shared.Path().c_str(), 01777), 0);
    const std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "keep";
    const std::string link = shared.Path() + "/link.bmp", hers = shared.Path() + "/hers.bmp";
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), her, her), 0);
    std::ofstream(hers).flush();
    ASSERT_EQ(chown(hers.c_str(), her, her), 0);
    ASSERT_EQ(chmod(hers.c_str(), 0666), 0);
    const struct {
        std::string path, rule;
    } cases[] = {
        {link, link + " is a link of uid 4242424 in the shared folder " + shared.Path() +
                   ": not followed"},
        {hers,
         hers + " belongs to uid 4242424 in the shared folder " + shared.Path() + ": not written"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        host.boxes.clear();
        cs.m_strStatus.clear();
        host.fileAnswers.push_back(c.path);
        cs.image.OnSaveImage();
        ASSERT_EQ(host.boxes.size(), 1u);
        EXPECT_EQ(host.boxes[0].text, "can not open destination file!");
        EXPECT_EQ(Status(), "\r\nThe image was not saved: " + c.rule + ".");
        const auto kept = ReadWhole(victim);
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
        EXPECT_EQ(std::filesystem::file_size(hers), 0u);
    }
}

TEST_F(ImageTest, SavingOverAnExistingFileReplacesItAndKeepsItsMode) {
    const auto px = Capture(2, 2);
    const auto target = dir / "old.bmp";
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the mode is changed and the save begins.
    std::ofstream(target) << "old content";
    std::filesystem::permissions(target, std::filesystem::perms(0640));
    Save("old.bmp");
    EXPECT_THAT(host.boxes, IsEmpty());
    const auto f = ReadWhole(target);
    ASSERT_EQ(f.size(), 1078u + 64u);
    EXPECT_TRUE(std::equal(px.begin(), px.end(), f.begin() + 1078));
    // 0640 grants others nothing, so a file newly made with the usual default mode in place of the
    // old one would be noticed.
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0640));
    EXPECT_THAT(DirEntries(), ElementsAre("old.bmp"));
}

// A write that stops part-way (here: the file size limit, as a full disk would) is reported and
// leaves the destination as it was, with no temporary file behind.
TEST_F(ImageTest, AWriteFailingPartWayIsReportedAndLeavesNoFile) {
    Capture(40, 40);
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed);
        const auto target = dir / "part.bmp";
        // Each round starts without the file, so the first really tests a new destination and the
        // second holds only the old content written below.
        std::filesystem::remove(target);
        if (existed)
            std::ofstream(target) << "old content";
        auto saveUnderALimit = [&] {
            ::signal(SIGXFSZ, SIG_IGN);
            // 4096 bytes let the headers and palette through and stop the save among the pixels,
            // as the whole file needs 26678. SIGXFSZ is ignored because it would otherwise kill
            // the process; ignored, it lets the write fail with an error that the save can report.
            const rlimit limit{4096, 4096};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
                std::_Exit(3);
            host.fileAnswers.push_back(target.string());
            cs.image.OnSaveImage();
            // One box is expected because the child starts with a copy of the parent's empty list.
            // Only the beginning of the text is compared, so a reason may follow it.
            const bool reported =
                host.boxes.size() == 1 &&
                host.boxes[0].text.rfind("can not write destination file!", 0) == 0;
            // The result leaves the child as its exit code: 0 for a reported failure, 1 for
            // anything else, 3 when the limit could not be set. _Exit skips destructors and exit
            // handlers, so the child does not clean up what the parent still uses.
            std::_Exit(reported ? 0 : 1);
        };
        // The save runs in a child process, because the size limit and the ignored signal would
        // otherwise stay in force for the tests that follow.
        EXPECT_EXIT(saveUnderALimit(), ::testing::ExitedWithCode(0), "");
        if (existed) {
            const auto f = ReadWhole(target.string());
            // The old bytes must be back or never touched: a destination truncated and then
            // abandoned would fail here.
            EXPECT_EQ(std::string(f.begin(), f.end()), "old content");
            EXPECT_THAT(DirEntries(), ElementsAre("part.bmp"));
        } else {
            EXPECT_THAT(DirEntries(), IsEmpty());
        }
    }
}

// Saving over a file that is more than its bytes: it stays the same file (its other names, its
// owner and attributes, the link that names it), and a file the folder does not let us replace
// is still written. Each destination is written in place.
TEST_F(ImageTest, SavingOverAFileKeepsWhatItIsAndWhereItIs) {
    namespace fs = std::filesystem;
    const auto px = Capture(4, 3, 6);
    const std::string old = "old content";
    auto holdsPicture = [&](const fs::path& file) {
        const auto f = ReadWhole(file.string());
        // The size is compared first, which keeps the pixel comparison from reading past the end
        // of a file that is too short, such as one with the old content.
        return f.size() == 1078u + px.size() && std::equal(px.begin(), px.end(), f.begin() + 1078);
    };
    struct Case {
        const char* name;
        // Prepares the destination in the folder; false with a reason when it cannot be made here.
        std::function<bool(const fs::path&, std::string&)> prepare;
        // Returning void lets a check use ASSERT_EQ, which returns from the function it stands in.
        // A failure there ends this check only, and the loop goes on to the next destination.
        std::function<void(const fs::path&)> check;
        bool bitsApply = false;  // the folder's permission bits apply to the save, even for root
    };
    const Case cases[] = {
        {"symbolic link to a file",
         [&](const fs::path& d, std::string&) {
             std::ofstream(d / "target.bmp") << old;
             // The relative target is resolved from the folder of the link, so it means the file
             // beside it, wherever the test runs.
             fs::create_symlink("target.bmp", d / "dest.bmp");
             return true;
         },
         [&](const fs::path& d) {
             EXPECT_TRUE(fs::is_symlink(d / "dest.bmp"));
             EXPECT_EQ(fs::read_symlink(d / "dest.bmp"), "target.bmp");
             EXPECT_TRUE(holdsPicture(d / "target.bmp"));
         }},
        {"symbolic link to a file not there yet",
         [&](const fs::path& d, std::string&) {
             fs::create_symlink("later.bmp", d / "dest.bmp");
             return true;
         },
         [&](const fs::path& d) {
             EXPECT_TRUE(fs::is_symlink(d / "dest.bmp"));
             // Writing through the dangling link has to create the file it names. Replacing the
             // link would leave later.bmp missing.
             EXPECT_TRUE(holdsPicture(d / "later.bmp"));
         }},
        {"file with a second name",
         [&](const fs::path& d, std::string&) {
             std::ofstream(d / "dest.bmp") << old;
             fs::create_hard_link(d / "dest.bmp", d / "other.bmp");
             return true;
         },
         [&](const fs::path& d) {
             EXPECT_TRUE(holdsPicture(d / "dest.bmp"));
             // Both names lead to one file, so the second must show the new picture too. Writing a
             // new file and renaming it over dest.bmp would leave the old content here.
             EXPECT_TRUE(holdsPicture(d / "other.bmp"));
             EXPECT_TRUE(fs::equivalent(d / "dest.bmp", d / "other.bmp"));
         }},
        {"file of another owner",
         [&](const fs::path& d, std::string& why) {
             std::ofstream(d / "dest.bmp") << old;
             // Giving a file away needs privileges that an ordinary user lacks, so a refusal is a
             // reason to skip the case and not a failure.
             if (::chown((d / "dest.bmp").c_str(), 4321, 4322) != 0) {
                 why = std::string("chown: ") + std::strerror(errno);
                 return false;
             }
             ::chmod((d / "dest.bmp").c_str(), 0666);
             return true;
         },
         [&](const fs::path& d) {
             struct stat st {};
             ASSERT_EQ(::stat((d / "dest.bmp").c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, 4321u);
             EXPECT_EQ(st.st_gid, 4322u);
             EXPECT_EQ(st.st_mode & 07777, 0666u);
             EXPECT_TRUE(holdsPicture(d / "dest.bmp"));
         }},
        {"file with an extended attribute",
         [&](const fs::path& d, std::string& why) {
             std::ofstream(d / "dest.bmp") << old;
             // The length 4 stores the letters without a terminating zero. File systems without
             // user attributes refuse the call, and the case is then skipped.
             if (::setxattr((d / "dest.bmp").c_str(), "user.k4.note", "kept", 4, 0) != 0) {
                 why = std::string("setxattr: ") + std::strerror(errno);
                 return false;
             }
             return true;
         },
         [&](const fs::path& d) {
             // Zeroed and longer than the 4 stored bytes, the buffer ends the text that getxattr
             // returns without a terminator.
             char value[8] = {};
             EXPECT_EQ(::getxattr((d / "dest.bmp").c_str(), "user.k4.note", value, sizeof value),
                       4);
             EXPECT_STREQ(value, "kept");
             EXPECT_TRUE(holdsPicture(d / "dest.bmp"));
         }},
        {"file with an access control list",
         [&](const fs::path& d, std::string& why) {
             std::ofstream(d / "dest.bmp") << old;
             // Owner rw, user 4321 r, group r, mask r, others r (the kernel's xattr layout).
             const uint32_t acl[] = {2,          0x00060001, 0xFFFFFFFF, 0x00040002,
                                     4321,       0x00040004, 0xFFFFFFFF, 0x00040010,
                                     0xFFFFFFFF, 0x00040020, 0xFFFFFFFF};
             if (::setxattr((d / "dest.bmp").c_str(), "system.posix_acl_access", acl, sizeof acl,
                            0) != 0) {
                 why = std::string("setting an ACL: ") + std::strerror(errno);
                 return false;
             }
             return true;
         },
         [&](const fs::path& d) {
             // A size of 0 asks only for the length of the attribute, and a positive answer means
             // that the list is still on the file.
             EXPECT_GT(::getxattr((d / "dest.bmp").c_str(), "system.posix_acl_access", nullptr, 0),
                       0);
             EXPECT_TRUE(holdsPicture(d / "dest.bmp"));
         }},
        {"writable file in a folder that cannot be written",
         [&](const fs::path& d, std::string&) {
             // Writing into an existing file needs rights on the file alone, while creating or
             // renaming one needs write permission on the folder. With 0666 on the file and 0555
             // on the folder, only a save in place can succeed.
             std::ofstream(d / "dest.bmp") << old;
             ::chmod((d / "dest.bmp").c_str(), 0666);
             ::chmod(d.c_str(), 0555);
             return true;
         },
         [&](const fs::path& d) {
             ::chmod(d.c_str(), 0755);
             EXPECT_TRUE(holdsPicture(d / "dest.bmp"));
             // One entry means that no temporary file or copy was left beside the destination.
             EXPECT_EQ(std::distance(fs::directory_iterator(d), fs::directory_iterator()), 1);
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a folder of its own, so changed modes and extra files cannot reach the
        // next one. The number also advances for skipped cases.
        const fs::path d = dir / ("case" + std::to_string(n++));
        fs::create_directory(d);
        std::string why;
        if (!c.prepare(d, why)) {
            std::printf("[ skipped  ] %s: %s\n", c.name, why.c_str());
            continue;
        }
        host.boxes.clear();
        {
            // The inner block ends the life of bits before the check runs, so it covers the probe
            // and the save but not the reading of the results. For the other cases it stays empty.
            std::optional<PermissionBitsApply> bits;
            if (c.bitsApply) {
                bits.emplace();
                // Tried for real: access() would answer with root's full rights.
                const fs::path probe = d / "probe";
                // O_EXCL makes the call succeed only by creating a new entry, which is exactly
                // what the folder's mode should forbid. Success means the case would prove nothing
                // here, so it is skipped.
                const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
                if (fd >= 0) {
                    ::close(fd);
                    ::unlink(probe.c_str());
                    ::chmod(d.c_str(), 0755);
                    std::printf("[ skipped  ] %s: folder permission bits do not apply here\n",
                                c.name);
                    continue;
                }
            }
            host.fileAnswers.push_back((d / "dest.bmp").string());
            cs.image.OnSaveImage();
        }
        // The text after << is evaluated only when the expectation fails, and then there is a box,
        // so front() is not called on an empty list.
        EXPECT_THAT(host.boxes, IsEmpty()) << host.boxes.front().text;
        c.check(d);
    }
}

}  // namespace
}  // namespace k4::test
