#pragma once
// A real window on a temporary drive prefix, with the recording driver and desktop.
#include "app/main_window.h"
#include "tests/support/fake_desktop.h"
#include "tests/support/fake_driver.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace plukora::test {

class WindowTest : public testing::Test {
protected:
    // Writes the settings file, one fixed-column line per key and value, each ended with `end`.
    void writeSettings(std::initializer_list<std::pair<const char*, const char*>> lines,
                       const char* end = "\r\n")
    {
        QByteArray text;
        for (const auto& [key, value] : lines)
            text += QByteArray(key).leftJustified(14, ' ') + value + end;
        writeSettingsBytes(text);
    }
    void writeSettingsBytes(const QByteArray& text) { writeFile("c:\\plukora\\plukora.kvs", text); }
    void writeFile(const QString& windowsPath, const QByteArray& bytes)
    {
        const QString path = paths().toNative(windowsPath);
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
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
