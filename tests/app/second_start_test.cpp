// How a second start tells its end: a box for a window that shows itself, one log line where the
// program starts minimised (the resident mode, at logon too); the box through the desktop seam.
#include "core/operator_log.h"
#include "settings/one_program.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/test_files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace plukora::test {
namespace {

TEST(SecondStartNotice, TellsInABoxOrInOneLogLineAsTheScreenModeStarts)
{
    const QString text
        = QStringLiteral("Plukora is already running from c:\\plukora\\: plukora (process 7).");
    const struct {
        const char* what;
        QByteArray settings; // none: no settings file
        bool box;
    } cases[] = {
        {"LAN programming", settingsLine("sscaredude", "2"), true},
        {"serial screen", settingsLine("sscaredude", "3"), true},
        {"resident", settingsLine("sscaredude", "4"), false},
        {"no settings file: resident, the default", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir prefix;
        const DrivePaths paths(prefix.path());
        if (!c.settings.isEmpty()) {
            ASSERT_TRUE(writeAtWindowsPath(paths, QStringLiteral("c:\\plukora\\plukora.kvs"), c.settings));
        }
        FakeDesktop desktop;
        tellSecondStart(desktop, paths, text, secondStartNotice(paths));
        const QString log = QString::fromUtf8(bytesOrMissing(paths.toNative(QLatin1String(kLogFilePath))));
        if (c.box) {
            ASSERT_EQ(desktop.boxes.size(), 1u);
            EXPECT_EQ(desktop.boxes[0].text, text);
            EXPECT_EQ(desktop.boxes[0].caption, programCaption());
            EXPECT_EQ(desktop.boxes[0].icon, MessageIcon::Information);
            EXPECT_EQ(desktop.boxes[0].buttons, QList<MessageButton>{MessageButton::Ok});
            EXPECT_EQ(log, "<missing>");
        } else {
            EXPECT_TRUE(desktop.boxes.empty());
            EXPECT_EQ(log.count(u'\n'), 1) << log.toStdString();
            // In the program's own date form, though no window has set it (the desktop's clock).
            EXPECT_TRUE(log.endsWith(QStringLiteral(" | 05.03.2018 14:23:07:045 = ") + text + u'\n'))
                << log.toStdString();
        }
    }
}

} // namespace
} // namespace plukora::test
