#pragma once
// The real window in serial mode on a temporary prefix, with the recording driver and desktop.
#include "tests/app/window_fixture.h"

#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStringList>
#include <string>
#include <vector>

namespace plukora::test {

// `lines` without the line each script's outcome has of its own ("Script "a.inp": answer 0 (ok), in
// 0.2 s"): for the tests of the other lines, which the tests of that line do not need to repeat.
inline QStringList withoutOutcomeLines(QStringList lines)
{
    static const QRegularExpression outcome(QStringLiteral("Script \".*\": answer -?[0-9]+ \\("));
    lines.removeIf([](const QString& line) { return outcome.match(line).hasMatch(); });
    return lines;
}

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

    // The operator log lines added since the window started, but for the scripts' outcome lines.
    QStringList newLogLines() const { return withoutOutcomeLines(allNewLogLines()); }
    // Every operator log line added since the window started.
    QStringList allNewLogLines() const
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
