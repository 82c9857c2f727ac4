#include "platform/safe_write.h"

#include "platform/safe_write_names.h"

#include <QRandomGenerator>

#include <atomic>

namespace plukora {

namespace {

std::atomic<quint64> g_fixedTag{0};

} // namespace

QString temporaryNameFor(quint64 tag)
{
    return QStringLiteral(".plukora-%1.tmp").arg(tag, 16, 16, QLatin1Char('0'));
}

QString nextTemporaryName()
{
    const quint64 fixed = g_fixedTag.exchange(0);
    return temporaryNameFor(fixed != 0 ? fixed : QRandomGenerator::global()->generate64());
}

namespace testing_seam {

void fixNextTemporaryTag(quint64 tag)
{
    g_fixedTag = tag;
}

QString temporaryNameFor(quint64 tag)
{
    return plukora::temporaryNameFor(tag);
}

} // namespace testing_seam

} // namespace plukora
