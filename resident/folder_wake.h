#pragma once
// Early pick-up of dropped scripts: a change in the watched folder, or the close of a script its writer
// held open, asks for a tick as soon as the folder has settled, instead of at the next beat of the
// polling timer, which stays as the fallback.
#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <functional>

namespace plukora {

class WriterCheck;

class FolderWake : public QObject {
    Q_OBJECT
public:
    // A writer's create, write and close come as a burst of changes; one wake follows the burst.
    static constexpr int kSettleMs = 100;

    // `wake` runs on the event loop once the folder has been quiet for `settleMs` after a change.
    explicit FolderWake(std::function<void()> wake, int settleMs = kSettleMs, QObject* parent = nullptr);

    // Watches `nativeFolder` from now on instead of any earlier one; a folder that does not exist yet
    // is simply not watched until it is asked for again.
    void watch(const QString& nativeFolder);

    // Also wakes when a program closes a dropped script it wrote: the folder itself does not change
    // then, yet a script held back until that close can now be taken. The wake follows `writers`
    // until `writers` is gone or another one is followed.
    void follow(WriterCheck& writers);

private:
    QFileSystemWatcher m_watcher;
    QTimer m_settle;
    QString m_folder;
    std::function<void()> m_wake;
};

} // namespace plukora
