/*
 * Turns a one-shot command into a script file on disk: the table supplies path and rows, which are
 * encoded in memory and then written in one go.
 */
#include "resident/one_shot_commands.h"

#include "base/ansi_codec.h"
#include "core/errors.h"

#include <QFile>

namespace plukora {

namespace {

// In the order of OneShot.
const OneShotCommandFile kCommandFiles[] = {
    {QStringLiteral("c:\\plukora\\daf_z.inp"), {QStringLiteral("69,Z[\\t]")}},
    {QStringLiteral("c:\\plukora\\daf_x.inp"), {QStringLiteral("69,X[\\t]")}},
    {QStringLiteral("c:\\plukora\\daf_60.inp"), {QStringLiteral("60")}},
    {QStringLiteral("c:\\plukora\\daf_totalcash.inp"),
     {QStringLiteral("53,0[\\t][\\t]"), QStringLiteral("56")}},
};

} // namespace

const OneShotCommandFile& oneShotCommandFile(OneShot command)
{
    // The enum value is the index: CancelReceipt is 2 and gives daf_60.inp.
    return kCommandFiles[static_cast<int>(command)];
}

QByteArray commandFileBytes(const OneShotCommandFile& file)
{
    QByteArray bytes;
    // The last row is terminated too: CloseReceiptInCash gives 12 + 2 + 2 + 2 = 18 bytes.
    for (const QString& line : file.lines)
        bytes += encodeAnsi(line) + "\r\n";
    return bytes;
}

void writeCommandFile(const DrivePaths& paths, const OneShotCommandFile& file)
{
    const QString nativePath = paths.toNative(file.path);
    const QByteArray bytes = commandFileBytes(file);
    QFile out(nativePath);
    // Truncation drops the old contents even if the write then fails.
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw FileError(
            QStringLiteral("Cannot create file \"%1\". %2").arg(file.path, out.errorString()).toStdString());
    // Reads errorString() when called, so it serves both checks below.
    auto failedWrite = [&] {
        return FileError(
            QStringLiteral("Cannot write file \"%1\". %2").arg(file.path, out.errorString()).toStdString());
    };
    // A short write counts as failure; flush() brings out errors still hidden by buffering.
    if (out.write(bytes) != bytes.size() || !out.flush())
        throw failedWrite();
    // A network share, a quota or a full disk may report a lost write only when the file is closed.
    out.close();
    // close() returns nothing, so its failure shows only here.
    if (out.error() != QFileDevice::NoError)
        throw failedWrite();
}

} // namespace plukora
