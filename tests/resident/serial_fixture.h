#pragma once
// The real window in serial mode on a temporary prefix, with the recording driver and desktop.
#include "tests/app/window_fixture.h"

#include <QPlainTextEdit>
#include <QStringList>
#include <string>
#include <vector>

namespace plukora::test {

class SerialWindowTest : public WindowTest {
protected:
    // Starts the window in the given screen mode and forgets what start-up asked of the driver.
    TPlukora& startIn(const char* screenMode, const char* comPort = "1", const char* baudRate = "115200")
    {
        writeSettings({{"sscom", comPort}, {"ssbaud", baudRate}, {"sscaredude", screenMode}});
        TPlukora& w = start();
        driver.calls.clear();
        m_logBefore = w.Memo2->toPlainText();
        return w;
    }

    // The operator log lines added since the window started.
    QStringList newLogLines() const
    {
        const QString now = window->Memo2->toPlainText();
        EXPECT_TRUE(now.startsWith(m_logBefore));
        QString added = now.mid(m_logBefore.size());
        if (added.startsWith(u'\n'))
            added.remove(0, 1);
        return added.isEmpty() ? QStringList{} : added.split(u'\n');
    }

    using Calls = std::vector<std::string>;

private:
    QString m_logBefore;
};

} // namespace plukora::test
