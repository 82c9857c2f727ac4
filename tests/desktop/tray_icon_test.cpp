#include "desktop/qt_desktop.h"
#include "desktop/tray_icon.h"
#include "platform/desktop.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QStyle>
#include <QWidget>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace plukora {
namespace {

TEST(TrayIcon, WithoutATrayThereIsNoIconAndNothingFails)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    QWidget window;
    window.show();
    QtDesktop desktop;
    desktop.setTrayStatus(TrayState::Serving, QStringLiteral("Link open"));
    desktop.showTrayIcon(&window);
    desktop.showTrayIcon(nullptr);
    desktop.setTrayStatus(TrayState::LinkClosed, QStringLiteral("Link closed"));
    desktop.showTrayMessage(QStringLiteral("a.inp"), QStringLiteral("Paper out"));
    EXPECT_TRUE(window.findChildren<QSystemTrayIcon*>().isEmpty());
    EXPECT_TRUE(window.isVisible());
}

TEST(TrayIcon, AClickRestoresTheWindow)
{
    const struct {
        QSystemTrayIcon::ActivationReason reason;
        bool restores;
    } cases[] = {
        {QSystemTrayIcon::Trigger, true},  {QSystemTrayIcon::DoubleClick, true},
        {QSystemTrayIcon::Context, false}, {QSystemTrayIcon::MiddleClick, false},
        {QSystemTrayIcon::Unknown, false},
    };
    auto window = std::make_unique<QWidget>();
    QSystemTrayIcon* tray = makeTrayIcon(window.get());
    EXPECT_EQ(tray->parent(), window.get());
    EXPECT_FALSE(tray->icon().isNull());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(restoresWindow(c.reason), c.restores);
        window->showMinimized();
        ASSERT_TRUE(window->isMinimized());
        emit tray->activated(c.reason);
        EXPECT_EQ(window->isMinimized(), !c.restores);
        EXPECT_TRUE(window->isVisible());
    }

    // A hidden window comes back too, in its normal state.
    window->hide();
    emit tray->activated(QSystemTrayIcon::Trigger);
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowState() & (Qt::WindowMinimized | Qt::WindowMaximized), Qt::WindowNoState);

    // The icon goes with its window.
    QPointer<QSystemTrayIcon> watch(tray);
    window.reset();
    EXPECT_TRUE(watch.isNull());
}

TEST(TrayIcon, ShowsTheWindowsIcon)
{
    QWidget window;
    const QIcon own = window.style()->standardIcon(QStyle::SP_DriveFDIcon);
    window.setWindowIcon(own);
    EXPECT_EQ(makeTrayIcon(&window)->icon().cacheKey(), window.windowIcon().cacheKey());
}

// Each state has a look of its own at the sizes a notification area shows, and serving is the window's
// own icon.
TEST(TrayIcon, EachStateLooksDifferent)
{
    QWidget window;
    QPixmap own(64, 64);
    own.fill(QColor(30, 120, 200));
    window.setWindowIcon(QIcon(own));
    EXPECT_EQ(trayIconFor(TrayState::Serving, &window).cacheKey(), window.windowIcon().cacheKey());
    for (int size : {16, 22, 32}) {
        SCOPED_TRACE(size);
        const QSize at(size, size);
        const QImage serving = trayIconFor(TrayState::Serving, &window).pixmap(at).toImage();
        const QImage closed = trayIconFor(TrayState::LinkClosed, &window).pixmap(at).toImage();
        const QImage failed = trayIconFor(TrayState::LastFailed, &window).pixmap(at).toImage();
        // Every state against every other, the two added for a busy register and a settings warning too.
        const TrayState states[] = {TrayState::Serving, TrayState::LinkClosed, TrayState::RegisterBusy,
                                    TrayState::LastFailed, TrayState::SettingsWarning};
        std::vector<QImage> looks;
        for (TrayState state : states)
            looks.push_back(
                trayIconFor(state, &window).pixmap(at).toImage().convertToFormat(QImage::Format_ARGB32));
        for (size_t a = 0; a < looks.size(); ++a)
            for (size_t b = a + 1; b < looks.size(); ++b)
                EXPECT_NE(looks[a], looks[b]) << "states " << a << " and " << b;
        ASSERT_FALSE(closed.isNull());
        ASSERT_FALSE(failed.isNull());
        EXPECT_EQ(closed.size(), at);
        EXPECT_NE(serving.convertToFormat(QImage::Format_ARGB32),
                  closed.convertToFormat(QImage::Format_ARGB32));
        EXPECT_NE(serving.convertToFormat(QImage::Format_ARGB32),
                  failed.convertToFormat(QImage::Format_ARGB32));
        EXPECT_NE(closed.convertToFormat(QImage::Format_ARGB32),
                  failed.convertToFormat(QImage::Format_ARGB32));
        // The failed look keeps the icon's colours, with red in its corner; the closed look has none.
        const QColor corner = failed.pixelColor(size * 11 / 16, size * 9 / 16);
        EXPECT_GT(corner.red(), 150);
        EXPECT_LT(corner.green(), 60);
    }
}

} // namespace
} // namespace plukora
