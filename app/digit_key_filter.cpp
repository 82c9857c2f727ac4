/*
 * Refuses a key press or an input-method commit whose text holds a printable character outside 0
 * to 9, and hands the remaining events to QObject.
 */
#include "app/digit_key_filter.h"

#include <QInputMethodEvent>
#include <QKeyEvent>

#include <algorithm>

namespace plukora {

namespace {

bool holdsTypedNonDigit(const QString& typed)
{
    // Backspace's control character is not printable and passes, as does empty text.
    return std::any_of(typed.begin(), typed.end(),
                       [](QChar c) { return c.isPrint() && (c < u'0' || c > u'9'); });
}

} // namespace

bool DigitKeyFilter::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress)
        return holdsTypedNonDigit(static_cast<QKeyEvent*>(event)->text());
    if (event->type() == QEvent::InputMethod)
        return holdsTypedNonDigit(static_cast<QInputMethodEvent*>(event)->commitString());
    return QObject::eventFilter(watched, event);
}

} // namespace plukora
