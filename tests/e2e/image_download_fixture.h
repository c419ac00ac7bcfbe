// The end-to-end fixture for the image and download tests: the link to the module on COM3 open
// before each test, a folder for the files saved and sent, and helpers that operate the
// window's own controls.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "tests/e2e/e2e_fixture.h"

namespace k4::test {

constexpr int kTransferWait = 60000;  // ms: a whole download, up to a few megabytes
constexpr unsigned kSimCom = 3;

// The position of each part in text, each after the one before; npos for a missing one.
inline ::testing::AssertionResult InOrder(const std::string& text,
                                          std::initializer_list<std::string> parts) {
    size_t at = 0;
    for (const std::string& part : parts) {
        const size_t found = text.find(part, at);
        if (found == std::string::npos)
            return ::testing::AssertionFailure() << "\"" << part << "\" not found (in order) in:\n"
                                                 << text;
        at = found + part.size();
    }
    return ::testing::AssertionSuccess();
}

class MediaWindowTest : public E2eTest<SimOnPty, SimPtyOptions> {
  protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(E2eTest::SetUp());
        ASSERT_TRUE(QDir(QString::fromStdString(root.Path())).mkpath("files"));
        ASSERT_NO_FATAL_FAILURE(StartSim(TwoUsersOn(kSimCom)));
        ASSERT_NO_FATAL_FAILURE(ShowWindow());
        ASSERT_NO_FATAL_FAILURE(OpenAndDetect());
    }

    QProgressBar* Bar(int id) { return Find<QProgressBar>(*window, Ctl(id)); }

    QString FilePath(const QString& name) const {
        return QString::fromStdString(root.Path()) + "/files/" + name;
    }
    static std::vector<uint8_t> ReadAll(const QString& path) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = f.readAll();
        return {bytes.begin(), bytes.end()};
    }

    // Picks the entry of a drop-down list with the keyboard, as the operator does.
    void ChooseInList(int id, int index) {
        auto* combo = Find<QComboBox>(*window, Ctl(id));
        ASSERT_NE(combo, nullptr);
        combo->setFocus();
        for (int guard = 0; combo->currentIndex() != index && guard < 100; ++guard)
            QTest::keyClick(combo, combo->currentIndex() < index ? Qt::Key_Down : Qt::Key_Up);
        ASSERT_EQ(combo->currentIndex(), index);
    }

    // Replaces the text of an edit by typing.
    void TypeInto(int id, const QString& text) {
        auto* edit = Find<QLineEdit>(*window, Ctl(id));
        ASSERT_NE(edit, nullptr);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, text);
        ASSERT_EQ(edit->text(), text);
    }

    void SetAutoReset(bool on) {
        auto* box = Find<QCheckBox>(*window, Ctl(IDC_CHECK_AUTORESET));
        ASSERT_NE(box, nullptr);
        if (box->isChecked() != on)
            QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_EQ(box->isChecked(), on);
    }
};

}  // namespace k4::test
