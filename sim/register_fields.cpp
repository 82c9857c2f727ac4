#include "sim/register_fields.h"

#include <QString>

#include <algorithm>

namespace plukora::sim {

QByteArray field(const QList<QByteArray>& f, int i)
{
    return i >= 0 && i < f.size() ? f[i] : QByteArray();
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

void FieldReader::syntaxFault()
{
    if (ok())
        m_fault = {RequestFault::Kind::Syntax, 0};
}

void FieldReader::badValue(int n)
{
    if (ok())
        m_fault = {RequestFault::Kind::BadValue, n};
}

int FieldReader::number(int n, int min, int max)
{
    const QByteArray text = raw(n).trimmed();
    bool isNumber = !text.isEmpty();
    for (qsizetype i = 0; i < text.size(); ++i)
        isNumber = isNumber
                   && ((text[i] >= '0' && text[i] <= '9') || (i == 0 && text[i] == '-' && text.size() > 1));
    bool fits = false;
    const long long value = isNumber ? text.toLongLong(&fits) : 0;
    if (!isNumber || !fits) {
        syntaxFault();
        return min;
    }
    if (value < min || value > max) {
        badValue(n);
        return min;
    }
    return int(value);
}

int FieldReader::number(int n, int min, int max, int fallback)
{
    return present(n) ? number(n, min, max) : fallback;
}

int64_t FieldReader::decimal(int n, int decimals, int64_t min, int64_t max)
{
    const std::optional<int64_t> value = parseFixed(raw(n), decimals);
    if (!value) {
        syntaxFault();
        return min;
    }
    if (*value < min || *value > max) {
        badValue(n);
        return min;
    }
    return *value;
}

int64_t FieldReader::decimal(int n, int decimals, int64_t min, int64_t max, int64_t fallback)
{
    return present(n) ? decimal(n, decimals, min, max) : fallback;
}

QByteArray FieldReader::text(int n, int maxBytes)
{
    if (!present(n))
        syntaxFault();
    return optionalText(n, maxBytes);
}

QByteArray FieldReader::optionalText(int n, int maxBytes)
{
    const QByteArray value = raw(n);
    if (value.size() > maxBytes) {
        syntaxFault();
        return {};
    }
    return value;
}

QByteArray FieldReader::digits(int n, int minDigits, int maxDigits)
{
    const QByteArray value = raw(n);
    const bool allDigits
        = std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!allDigits || value.size() < minDigits || value.size() > maxDigits) {
        syntaxFault();
        return {};
    }
    return value;
}

QByteArray FieldReader::word(int n, std::initializer_list<QByteArrayView> words)
{
    if (!present(n)) {
        syntaxFault();
        return {};
    }
    return optionalWord(n, words);
}

QByteArray FieldReader::optionalWord(int n, std::initializer_list<QByteArrayView> words)
{
    const QByteArray value = raw(n);
    if (value.isEmpty() || std::find(words.begin(), words.end(), value) != words.end())
        return value;
    badValue(n);
    return {};
}

void FieldReader::end(int parameters)
{
    for (qsizetype i = parameters; i < m_fields.size(); ++i)
        if (!m_fields[i].isEmpty())
            syntaxFault();
}

} // namespace plukora::sim
