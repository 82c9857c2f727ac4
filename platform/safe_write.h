#pragma once
// Writing a file whole into a folder whose entries someone else may have planted.
#include <QByteArray>
#include <QString>

namespace plukora {

// Writes `content` as the file at `path`. The bytes go to a new file beside it, created afresh (never
// opened through an entry that already exists), which then takes the name's place in one step. So
// whatever stands under the name, a file or a symbolic link (dangling or not), is replaced and a link
// is never followed; and the name holds either what it held before or the whole content, never part
// of it. Every write and the close are checked, so a full disk or a refused write fails here. On
// failure `error` holds the system's reason and nothing new is left in the folder.
bool writeFileReplacing(const QString& path, const QByteArray& content, QString& error);

} // namespace plukora
