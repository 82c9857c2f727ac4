#pragma once
// A desktop that records what the program asks of it and answers as the test says.
#include "platform/desktop.h"

#include <QStringList>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <vector>

namespace plukora::test {

class FakeDesktop final : public Desktop {
public:
    MessageButton showMessage(const MessageBoxRequest& request) override
    {
        boxes.push_back(request);
        if (onMessage)
            onMessage(request);
        if (answers.empty())
            return request.defaultButton;
        const MessageButton answer = answers.front();
        answers.pop_front();
        return answer;
    }
    std::optional<QString> chooseFolder(QWidget* parent, const QString& caption,
                                        const QString& startFolder) override
    {
        folderRequests.push_back({caption, startFolder});
        if (onChooseFolder)
            return onChooseFolder(parent, caption, startFolder);
        return nextFolder;
    }
    void explore(const QString& folder) override { explored.push_back(folder); }
    void minimize(QWidget*) override { ++minimizeCount; }
    void wait(int milliseconds) override
    {
        waits.push_back(milliseconds);
        pass(std::chrono::milliseconds(milliseconds));
    }
    QDateTime now() const override { return clock; }
    std::chrono::steady_clock::time_point steadyNow() const override { return steady; }
    // Time passes: both readings move on together, as they do on a clock nobody sets meanwhile.
    void pass(std::chrono::milliseconds by)
    {
        clock = clock.addMSecs(by.count());
        steady += by;
    }
    void endProgram() override { ++endCount; }
    // A test that lets the program end for real (in a child process) sets this; otherwise the call is
    // counted and the program goes on.
    bool endNowForReal = false;
    int endNowCount = 0;
    void endProgramNow() override
    {
        ++endNowCount;
        if (endNowForReal) {
            std::fflush(nullptr);
            std::_Exit(0);
        }
    }
    void showTrayIcon(QWidget* window) override { trayWindow = window; }
    void setTrayStatus(TrayState state, const QString& text) override
    {
        trayState = state;
        trayStatus = text;
    }
    void showTrayMessage(const QString& title, const QString& text) override
    {
        trayMessages.push_back({title, text});
    }

    QStringList boxTexts() const
    {
        QStringList texts;
        for (const auto& box : boxes)
            texts << box.text;
        return texts;
    }

    struct FolderRequest {
        QString caption;
        QString startFolder;
    };

    std::vector<MessageBoxRequest> boxes;
    std::deque<MessageButton> answers;
    std::function<void(const MessageBoxRequest&)> onMessage;
    std::optional<QString> nextFolder;
    // When set, answers the folder picker instead of nextFolder (a test may show the real picker here).
    std::function<std::optional<QString>(QWidget*, const QString&, const QString&)> onChooseFolder;
    std::vector<FolderRequest> folderRequests;
    QStringList explored;
    int minimizeCount = 0;
    std::vector<int> waits;
    // The wall time, which a test may also set on its own, as somebody setting the clock would.
    QDateTime clock{QDate(2018, 3, 5), QTime(14, 23, 7, 45)};
    std::chrono::steady_clock::time_point steady{};
    int endCount = 0;
    struct TrayMessage {
        QString title;
        QString text;
    };
    QWidget* trayWindow = nullptr;
    TrayState trayState = TrayState::Serving;
    QString trayStatus;
    std::vector<TrayMessage> trayMessages;
};

} // namespace plukora::test
