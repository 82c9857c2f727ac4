/*
 * Tests the tray icon where the platform has no tray. Calls through QtDesktop must then create no
 * icon and leave the window visible. The other tests call makeTrayIcon directly and emit its
 * activated signal by hand, so clicks are checked without a tray. The window owns the icon as its
 * parent.
 */
#include "platform/desktop.h"
#include "platform/tray_icon.h"

#include <QApplication>
#include <QPointer>
#include <QStyle>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

namespace plukora {
namespace {

TEST(TrayIcon, WithoutATrayThereIsNoIconAndNothingFails)
{
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "the offscreen platform has no tray";
    QWidget window;
    window.show();
    QtDesktop desktop;
    // Status is set before and after showTrayIcon, so neither call may rely on an icon existing.
    desktop.setTrayStatus(QStringLiteral("Link open"));
    desktop.showTrayIcon(&window);
    desktop.showTrayIcon(nullptr);
    desktop.setTrayStatus(QStringLiteral("Link closed"));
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
        // Minimized anew for each case: DoubleClick restores the window, so Context needs it
        // minimized again to prove it changes nothing.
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
    // The mask leaves out WindowActive, which restoring may set.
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
    // Copies of a QIcon share one cache key, so equal keys show the window's own icon was used.
    EXPECT_EQ(makeTrayIcon(&window)->icon().cacheKey(), window.windowIcon().cacheKey());
}

} // namespace
} // namespace plukora
