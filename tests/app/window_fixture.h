#pragma once
// A real window on a temporary drive prefix, with the recording driver and desktop.
#include "app/main_window.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_driver.h"
#include "tests/support/qt_printing.h"
#include "tests/support/test_files.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace plukora::test {

class WindowTest : public testing::Test {
protected:
    // Writes the settings file, one fixed-column line per key and value, each ended with `end`.
    void writeSettings(const std::vector<std::pair<QByteArray, QByteArray>>& lines, const char* end = "\r\n")
    {
        writeSettingsBytes(settingsText(lines, end));
    }
    void writeSettingsBytes(const QByteArray& text) { writeFile("c:\\plukora\\plukora.kvs", text); }
    void writeFile(const QString& windowsPath, const QByteArray& bytes)
    {
        ASSERT_TRUE(writeAtWindowsPath(paths(), windowsPath, bytes)) << windowsPath.toStdString();
    }
    DrivePaths paths() const { return DrivePaths(prefix.path()); }

    // Creates the window (FormCreate runs) and shows it (FormShow runs).
    TPlukora& start()
    {
        window = std::make_unique<TPlukora>(desktop, paths(), driver.binder());
        window->show();
        return *window;
    }

    QTemporaryDir prefix;
    FakeDesktop desktop;
    FakeDriver driver;
    std::unique_ptr<TPlukora> window;
};

} // namespace plukora::test
