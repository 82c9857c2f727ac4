#pragma once
// The field text of the simulated register's frames: reading numbers and amounts out of it and writing
// them into it, shared by the command families of FiscalRegister.
#include <QByteArray>
#include <QList>

#include <cstdint>
#include <optional>

namespace plukora::sim {

inline constexpr int kMaxPluCode = 100000;
inline constexpr int kMaxNameBytes = 72;
inline constexpr const char* kDateTimeFormat = "dd-MM-yy HH:mm:ss";

// Field `i`, or empty past the last one.
QByteArray field(const QList<QByteArray>& f, int i);
// A whole number from min to max, spaces around it allowed.
std::optional<int> parseInt(const QByteArray& text, int min, int max);
// Decimal text with at most `decimals` places, as a whole number of 10^-decimals units.
std::optional<int64_t> parseFixed(const QByteArray& raw, int decimals);
QByteArray formatFixed(int64_t value, int decimals);
QByteArray money(int64_t cents);
// Sums and products of amounts, or nothing when they leave the range. Inline, so that the compiler
// sees through the optional at each use.
inline std::optional<int64_t> checkedAdd(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
        return std::nullopt;
    return sum;
}

inline std::optional<int64_t> checkedMul(int64_t a, int64_t b)
{
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product))
        return std::nullopt;
    return product;
}

QByteArray xmlAttribute(const QByteArray& text);

} // namespace plukora::sim
