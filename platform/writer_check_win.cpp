#include "platform/writer_check.h"

namespace plukora {

// Windows refuses to move or share-read a file that another program holds open for writing, whatever
// its account and over the network alike: nothing is left to judge here.
struct WriterCheck::State { };

WriterCheck::WriterCheck(const QString& nativeFolder, std::chrono::milliseconds, const Clock&, Leases leases)
    : m_folder(nativeFolder)
    , m_leases(leases)
    , m_state(std::make_unique<State>())
{
}

WriterCheck::~WriterCheck() = default;

bool WriterCheck::mayBeHeldForWriting(const QString&)
{
    return false;
}

bool WriterCheck::followsEvents() const
{
    return false;
}

void WriterCheck::readEvents() { }

void WriterCheck::noteMovedIn(const QString&) { }

bool WriterCheck::othersWriteUnseen() const
{
    return false;
}

// Not followed here: the next tick, or a change the folder's own watch reports, finds the closed script.
void WriterCheck::onWrittenAndClosed(std::function<void(const QString&)>) { }

// Nothing is judged here (see above), so no read needs to know.
bool WriterCheck::holdsFolderOf(const QString&) const
{
    return false;
}

} // namespace plukora
