// The desktop's real folder picker, shown offscreen and answered with the keyboard.
#include "desktop/folder_picker.h"
#include "platform/desktop.h"
#include "tests/support/modal_keys.h"
#include "tests/support/qt_printing.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileSystemModel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

namespace plukora::test {
namespace {

class FolderPickerTest : public testing::Test {
protected:
    std::optional<QString> pick(const QString& startFolder)
    {
        keys.start();
        return desktop.chooseFolder(nullptr, QStringLiteral("Select Directory"), startFolder);
    }
    QString path(const QString& relative) const { return QDir::cleanPath(root.filePath(relative)); }

    QTemporaryDir root;
    QtDesktop desktop;
    ModalKeys keys;
};

TEST_F(FolderPickerTest, TypedMissingFolderAsksAndNoKeepsThePickerOpen)
{
    const QString start = path("shop/anaf");
    const QString typed = path("new/deeper/folder");
    QString startText;
    QString question;
    QString secondQuestion;
    keys.onPicker([&](QWidget* picker) {
            startText = picker->findChild<QLineEdit*>(QStringLiteral("folderPath"))->text();
            EXPECT_EQ(picker->windowTitle(), "Select Directory");
        })
        .typeFolder(typed)
        .answer(Qt::Key_N, &question)
        .onPicker([](QWidget* picker) {
            // Still open after No, with the typed path kept: Enter asks again.
            EXPECT_TRUE(picker->isVisible());
            QTest::keyClick(picker->findChild<QLineEdit*>(QStringLiteral("folderPath")), Qt::Key_Return);
        })
        .answer(Qt::Key_Y, &secondQuestion);

    const std::optional<QString> chosen = pick(start);

    EXPECT_EQ(startText, start) << "starts at the folder text, which need not exist";
    EXPECT_EQ(question, "The specified directory does not exist. Create it?");
    EXPECT_EQ(secondQuestion, question);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(*chosen, typed);
    EXPECT_FALSE(QFileInfo::exists(typed)) << "the caller creates the folder, not the picker";
}

TEST_F(FolderPickerTest, ExistingFolderIsChosenWithoutAQuestion)
{
    ASSERT_TRUE(QDir().mkpath(path("there")));
    keys.typeFolder(path("there") + QStringLiteral("/"));
    EXPECT_EQ(pick(root.path()), std::optional<QString>(path("there")));
}

TEST_F(FolderPickerTest, RelativePathIsTakenBelowTheStartFolder)
{
    ASSERT_TRUE(QDir().mkpath(path("start")));
    keys.typeFolder(QStringLiteral("sub/dir")).answer(Qt::Key_Y);
    EXPECT_EQ(pick(path("start")), std::optional<QString>(path("start/sub/dir")));
}

TEST_F(FolderPickerTest, EscapeCancels)
{
    keys.onPicker([](QWidget* picker) { QTest::keyClick(picker, Qt::Key_Escape); });
    EXPECT_EQ(pick(root.path()), std::nullopt);
}

TEST_F(FolderPickerTest, EmptyFieldIsAMissingFolderAndComesBackEmpty)
{
    keys.typeFolder(QString()).answer(Qt::Key_Y);
    EXPECT_EQ(pick(root.path()), std::optional<QString>(QString()));
}

TEST_F(FolderPickerTest, OkAndCancelOnlyAndTheTreeFillsThePath)
{
    ASSERT_TRUE(QDir().mkpath(path("a/b")));
    QStringList buttons;
    bool helpHint = true;
    keys.onPicker([&](QWidget* picker) {
        for (QAbstractButton* button : picker->findChild<QDialogButtonBox*>()->buttons())
            buttons << button->text().remove(u'&');
        helpHint = picker->windowFlags().testFlag(Qt::WindowContextHelpButtonHint);
        auto* tree = picker->findChild<QTreeView*>(QStringLiteral("folderTree"));
        auto* model = static_cast<QFileSystemModel*>(tree->model());
        tree->setCurrentIndex(model->index(path("a/b")));
        EXPECT_EQ(picker->findChild<QLineEdit*>(QStringLiteral("folderPath"))->text(), path("a/b"));
        QTest::keyClick(picker, Qt::Key_Return);
    });
    EXPECT_EQ(pick(path("a")), std::optional<QString>(path("a/b")));
    buttons.sort();
    EXPECT_EQ(buttons, QStringList({"Cancel", "OK"}));
    EXPECT_FALSE(helpHint);
}

} // namespace
} // namespace plukora::test
