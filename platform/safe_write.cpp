#include "platform/safe_write.h"

#include "platform/safe_write_names.h"

#include <QRandomGenerator>

#include <atomic>

namespace plukora {

namespace {

std::atomic<quint64> g_nextTag{0}; // 0: at random

} // namespace

QString temporaryNameFor(quint64 tag)
{
    return QStringLiteral(".plukora-%1.tmp").arg(tag, 16, 16, QLatin1Char('0'));
}

QString nextTemporaryName()
{
    quint64 tag = g_nextTag.load();
    while (tag != 0 && !g_nextTag.compare_exchange_weak(tag, tag + 1)) { }
    return temporaryNameFor(tag != 0 ? tag : QRandomGenerator::global()->generate64());
}

namespace testing_seam {

void drawTemporaryTagsFrom(quint64 first)
{
    g_nextTag = first;
}

QString temporaryNameFor(quint64 tag)
{
    return plukora::temporaryNameFor(tag);
}

} // namespace testing_seam

} // namespace plukora
