#include "core/text_to_integer.h"

#include "core/errors.h"

#include <QRegularExpression>

namespace plukora {

int32_t textToInteger(const QString& text)
{
    // QString::toInt alone would also take surrounding blanks and digits of other scripts.
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool converted = false;
    const int32_t value = decimal.match(text).hasMatch() ? text.toInt(&converted, 10) : 0;
    if (!converted)
        throw ConversionError(QStringLiteral("'%1' is not a valid integer value").arg(text).toStdString());
    return value;
}

} // namespace plukora
