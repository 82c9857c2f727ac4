#pragma once
// The typing filter of the window's digits-only fields.
#include <QObject>

namespace plukora {

// Refuses typed characters other than the digits 0 to 9, the way the platform's numbers-only edit
// field does: the keys themselves are filtered, not the text that would result, so a field that holds
// letters set by the program (from the settings) still refuses more of them. Editing keys (Backspace,
// Delete, the arrows, Tab, the clipboard shortcuts) carry no printable text and pass.
class DigitKeyFilter final : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace plukora
