#include "sim/register_fields.h"

#include <QString>

#include <algorithm>

namespace plukora::sim {

QByteArray field(const QList<QByteArray>& f, int i)
{
    return i < f.size() ? f[i] : QByteArray();
}

std::optional<int> parseInt(const QByteArray& text, int min, int max)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    if (!ok || value < min || value > max)
        return std::nullopt;
    return value;
}

std::optional<int64_t> parseFixed(const QByteArray& raw, int decimals)
{
    const QByteArray text = raw.trimmed();
    if (text.isEmpty())
        return std::nullopt;
    qsizetype i = 0;
    const bool negative = text[0] == '-';
    if (negative)
        ++i;
    int64_t whole = 0;
    int64_t fraction = 0;
    int places = -1;
    bool digits = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '.' && places < 0) {
            places = 0;
        } else if (c >= '0' && c <= '9') {
            digits = true;
            if (places < 0) {
                whole = whole * 10 + (c - '0');
                if (whole > 1'000'000'000'000)
                    return std::nullopt;
            } else if (++places <= decimals) {
                fraction = fraction * 10 + (c - '0');
            } else {
                return std::nullopt;
            }
        } else {
            return std::nullopt;
        }
    }
    if (!digits)
        return std::nullopt;
    for (int p = std::max(places, 0); p < decimals; ++p)
        fraction *= 10;
    int64_t scale = 1;
    for (int p = 0; p < decimals; ++p)
        scale *= 10;
    const int64_t value = whole * scale + fraction;
    return negative ? -value : value;
}

QByteArray formatFixed(int64_t value, int decimals)
{
    int64_t scale = 1;
    for (int p = 0; p < decimals; ++p)
        scale *= 10;
    const int64_t magnitude = value < 0 ? -value : value;
    QByteArray text = QByteArray::number(magnitude / scale);
    if (decimals > 0)
        text += '.' + QByteArray::number(magnitude % scale).rightJustified(decimals, '0');
    return value < 0 ? '-' + text : text;
}

QByteArray money(int64_t cents)
{
    return formatFixed(cents, 2);
}

QByteArray xmlAttribute(const QByteArray& text)
{
    return QString::fromLatin1(text).toHtmlEscaped().toLatin1();
}

} // namespace plukora::sim
