// Files that cannot be read or written, end to end: "Start Download" and "Save Image" in the
// window, with the files chosen in the real file dialogs, against the simulated module. Each
// refusal is said in a box, nothing hangs, nothing half-written is left behind, and the next
// download or save works.
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMessageBox>
#include <QPushButton>
#include <cerrno>
#include <filesystem>

#include "tests/e2e/fault_fixture.h"
#include "tests/support/permission_bits.h"

namespace k4::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A small file system of its own, mounted for one test, so that it fills up for real.
class SmallFileSystem {
  public:
    explicit SmallFileSystem(const std::string& dir) : m_dir(dir) {
        fs::create_directories(dir);
        m_mounted = ::mount("k4test", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                            "size=64k,mode=0755") == 0;
        if (!m_mounted)
            m_error = std::strerror(errno);
    }
    ~SmallFileSystem() {
        if (m_mounted)
            ::umount2(m_dir.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return m_mounted; }
    const std::string& Error() const { return m_error; }

  private:
    std::string m_dir, m_error;
    bool m_mounted = false;
};

class FileFaultTest : public FaultTest {
  protected:
    std::string Path(const std::string& name) { return root.Path() + "/" + name; }

    // "Save Image" with the dialog answered with this path; an existing file is overwritten
    // when the dialog asks. A refusal comes as a box, which is closed.
    void SaveAs(const std::string& path, bool refused = false) {
        window->answers.push_back(Operate([path](QDialog& d) {
            auto* dialog = qobject_cast<QFileDialog*>(&d);
            ASSERT_NE(dialog, nullptr);
            QTimer::singleShot(0, [] {
                if (auto* ask = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
                    ask->button(QMessageBox::Yes)->click();
            });
            dialog->selectFile(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
        }));
        if (refused)
            window->answers.push_back(Dismiss());
        Click(IDC_BTN_SAVE_IMAGE);
    }
    // The saved file holds the picture as it came from the module.
    void ExpectSavedPicture(const std::string& path) {
        const auto file = ReadAll(path);
        const auto& pixels = Picture().pixels;
        ASSERT_EQ(file.size(), BMP_PIXEL_OFFSET + pixels.size()) << path;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), file.begin() + BMP_PIXEL_OFFSET));
    }
    void Capture() {
        Click(IDC_BTN_GET_IMAGE);
        ASSERT_TRUE(WaitStatus("Collecte Success!")) << Status();
        ASSERT_NO_FATAL_FAILURE(ExpectPictureOf(1));
    }
    // A refused Start Download: its box, nothing sent to the module.
    void ExpectDownloadRefused(const std::string& path, const std::string& box) {
        ASSERT_NO_FATAL_FAILURE(ChooseBinFile(path, true));
        const uint64_t frames = sim->FramesReceived();
        const size_t seen = window->seen.size();
        window->answers.push_back(Dismiss());
        Click(IDC_BTN_START_DOWNLOAD);
        ASSERT_EQ(window->seen.size(), seen + 1);
        EXPECT_EQ(window->seen.back().text.toStdString(), box);
        EXPECT_EQ(Status(), "");
        // Anything sent would have reached the module by the time the next command's reply is in.
        Click(IDC_BTN_GET_USERNUM);
        ASSERT_TRUE(WaitStatus("The number of user is: 2"));
        EXPECT_EQ(sim->FramesReceived(), frames + 1);
        EXPECT_FALSE(sim->Download().started);
    }
};

TEST_F(FileFaultTest, DownloadOfFilesThatCannotBeRead) {
    ASSERT_NO_FATAL_FAILURE(Begin());
    int refused = 0;

    // A FIFO that nobody writes to: not a file; choosing it must not hang the window.
    const std::string fifo = Path("pipe.bin");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_NO_FATAL_FAILURE(ExpectDownloadRefused(fifo, "can not open bin file!"));
    ++refused;

    // A file removed after it was chosen.
    const std::string gone = WriteBin("gone.bin", Pattern(500, 1));
    ASSERT_NO_FATAL_FAILURE(ChooseBinFile(gone, true));
    fs::remove(gone);
    window->answers.push_back(Dismiss());
    Click(IDC_BTN_START_DOWNLOAD);
    EXPECT_EQ(window->BoxTexts().back().toStdString(), "can not open bin file!");
    ++refused;

    // A file without read permission, for root too.
    const std::string locked = WriteBin("locked.bin", Pattern(500, 2));
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    {
        PermissionBitsApply bits;
        if (BitsAreEnforced(locked, O_RDONLY)) {
            ASSERT_NO_FATAL_FAILURE(ExpectDownloadRefused(locked, "can not open bin file!"));
            ++refused;
        } else {
            std::printf(
                "[ skipped  ] the permission bits cannot be enforced here (running as "
                "root without the right to drop CAP_DAC_OVERRIDE)\n");
        }
    }
    EXPECT_GE(refused, 3);
    EXPECT_TRUE(sim->Downloaded().empty());

    // The window goes on: a file in a folder whose names have blanks and non-ASCII letters.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("固件 files é"))));
    const auto file = Pattern(50 * 120 + 17, 3);
    const std::string good = WriteBin("固件 files é/my firmware 文件.bin", file);
    ASSERT_NO_FATAL_FAILURE(ChooseBinFile(good, true));
    ASSERT_NO_FATAL_FAILURE(DownloadCompletes(file));
    EXPECT_EQ(sim->Downloaded().size(), 51u * 120u);
}

TEST_F(FileFaultTest, SaveWhereTheFileCannotBeWritten) {
    ASSERT_NO_FATAL_FAILURE(Begin());
    ASSERT_NO_FATAL_FAILURE(Capture());

    // A FIFO as the destination: refused at once, whether or not anybody reads it.
    const std::string fifo = Path("pipe.bmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    SaveAs(fifo, true);
    ASSERT_EQ(window->BoxTexts().size(), 1u);
    EXPECT_EQ(window->BoxTexts().back().toStdString(), "can not open destination file!");

    // A read-only file and a read-only folder, for root too. A writable file in that folder is
    // written in place.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("locked"))));
    const std::string readOnly = Path("locked/old.bmp");
    const std::string writable = Path("locked/open.bmp");
    std::ofstream(readOnly) << "old content";
    std::ofstream(writable) << "old content";
    ASSERT_EQ(::chmod(readOnly.c_str(), 0444), 0);
    ASSERT_EQ(::chmod(writable.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(Path("locked").c_str(), 0555), 0);
    bool enforced = false;
    {
        PermissionBitsApply bits;
        enforced = BitsAreEnforced(readOnly, O_WRONLY);
        if (enforced) {
            for (const std::string& target : {readOnly, Path("locked/new.bmp")}) {
                SCOPED_TRACE(target);
                const size_t before = window->BoxTexts().size();
                SaveAs(target, true);
                ASSERT_EQ(window->BoxTexts().size(), before + 1);
                EXPECT_EQ(window->BoxTexts().back().toStdString(),
                          "can not open destination file!");
            }
            const size_t before = window->BoxTexts().size();
            SaveAs(writable);
            EXPECT_EQ(window->BoxTexts().size(), before) << window->BoxTexts().back().toStdString();
        } else {
            std::printf("[ skipped  ] the permission bits cannot be enforced here\n");
        }
    }
    ::chmod(Path("locked").c_str(), 0755);
    EXPECT_EQ(Entries(Path("locked")), (std::vector<std::string>{"old.bmp", "open.bmp"}));
    const auto kept = ReadAll(readOnly);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old content");
    if (enforced) {
        ASSERT_NO_FATAL_FAILURE(ExpectSavedPicture(writable));
    }

    // The window goes on: a path with blanks and non-ASCII letters.
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(Path("指纹 pictures é"))));
    const std::string good = Path("指纹 pictures é/finger print 图像.bmp");
    const size_t boxes = window->BoxTexts().size();
    SaveAs(good);
    EXPECT_EQ(window->BoxTexts().size(), boxes);
    ASSERT_NO_FATAL_FAILURE(ExpectSavedPicture(good));
}

// A disk that fills up while the picture is written: said, with no half-written file left and
// an earlier file there kept as it was.
TEST_F(FileFaultTest, SaveOnAFullDisk) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    const std::string small = Path("small");
    SmallFileSystem disk(small);
    if (!disk.Mounted())
        GTEST_SKIP() << "cannot mount a 64 KiB tmpfs here (" << disk.Error() << ")";

    FaultSimOptions options;
    options.imageWidth = options.imageHeight = 360;  // a file of 130,678 bytes
    ASSERT_NO_FATAL_FAILURE(Begin(options));
    ASSERT_NO_FATAL_FAILURE(Capture());
    std::ofstream(small + "/old.bmp") << "old content";

    for (const std::string name : {"new.bmp", "old.bmp"}) {
        SCOPED_TRACE(name);
        const size_t before = window->BoxTexts().size();
        SaveAs(small + "/" + name, true);
        ASSERT_EQ(window->BoxTexts().size(), before + 1);
        EXPECT_EQ(window->BoxTexts().back().toStdString(),
                  "can not write destination file! (No space left on device)\r\nThe image was "
                  "not saved.");
        EXPECT_EQ(Entries(small), std::vector<std::string>{"old.bmp"});
        const auto kept = ReadAll(small + "/old.bmp");
        EXPECT_EQ(std::string(kept.begin(), kept.end()), "old content");
    }

    // A smaller picture fits: the disk and the window are fine.
    sim->Control("image 120x120");
    ASSERT_NO_FATAL_FAILURE(Capture());
    SaveAs(small + "/old.bmp");
    ASSERT_NO_FATAL_FAILURE(ExpectSavedPicture(small + "/old.bmp"));
    EXPECT_EQ(Entries(small), std::vector<std::string>{"old.bmp"});
}

}  // namespace
}  // namespace k4::test
