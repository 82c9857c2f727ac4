#pragma once
// The desktop's folder picker: a folder tree and the folder's path, which the operator may also type.
#include <QString>
#include <optional>

class QWidget;

namespace plukora {

inline constexpr const char* kCreateFolderQuestion = "The specified directory does not exist. Create it?";

// Shows the picker modally, starting at `startFolder` (a native path, which need not exist). OK with a
// path that names no folder asks kCreateFolderQuestion; No keeps the picker open. Returns the chosen
// path made absolute and clean (empty when the field was left empty), or nothing after Cancel. The
// picker creates nothing itself.
std::optional<QString> pickFolder(QWidget* parent, const QString& caption, const QString& startFolder);

} // namespace plukora
