#pragma once
// The field text of the simulated register's frames: reading a request's parameters the way the manual
// describes them, and writing numbers and amounts into replies. Shared by the command families of
// FiscalRegister.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstdint>
#include <initializer_list>
#include <optional>

namespace plukora::sim {

inline constexpr int kMaxPluCode = 100000;
inline constexpr int kMaxNameBytes = 72;
// Every amount the manual's commands take or give: 0.00 ... 9999999.99, here in hundredths.
inline constexpr int64_t kMaxAmount = 999'999'999;
// Quantities: up to 999999.999, here in thousandths.
inline constexpr int64_t kMaxQuantity = 999'999'999;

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

// What is wrong with a request. A syntax fault (a mandatory parameter missing, text where a number
// belongs, more bytes than a parameter takes, a parameter the command does not have) is answered with
// empty data; a bad value (a well-formed parameter outside its range or its set of values) with the
// code "bad value of parameter n".
struct RequestFault {
    enum class Kind { None, Syntax, BadValue };
    Kind kind = Kind::None;
    int parameter = 0; // BadValue: the parameter's number, counted from 1 as the manual's codes count
};

// Reads a request's parameters: parameter n is field n - 1. It keeps the first fault it meets and from
// then on hands out fallbacks, so that a command reads all its parameters and then checks once. A field
// that is absent reads as an empty one: the trailing optional parameters may be left out altogether.
class FieldReader {
public:
    explicit FieldReader(QList<QByteArray> fields)
        : m_fields(std::move(fields))
    {
    }

    QByteArray raw(int n) const { return field(m_fields, n - 1); }
    bool present(int n) const { return !raw(n).isEmpty(); }
    int count() const { return int(m_fields.size()); }

    // A whole number, spaces around it allowed.
    int number(int n, int min, int max);
    int number(int n, int min, int max, int fallback); // empty: fallback
    // A decimal with at most `decimals` places, in units of 10^-decimals.
    int64_t decimal(int n, int decimals, int64_t min, int64_t max);
    int64_t decimal(int n, int decimals, int64_t min, int64_t max, int64_t fallback);
    // Text of up to maxBytes; `text` must not be empty.
    QByteArray text(int n, int maxBytes);
    QByteArray optionalText(int n, int maxBytes);
    // A string of minDigits..maxDigits decimal digits.
    QByteArray digits(int n, int minDigits, int maxDigits);
    // One of `words`, compared exactly; `optionalWord` also takes an empty field.
    QByteArray word(int n, std::initializer_list<QByteArrayView> words);
    QByteArray optionalWord(int n, std::initializer_list<QByteArrayView> words);
    // The command has `parameters` parameters: a field after them that is not empty is a syntax fault.
    void end(int parameters);

    // Faults a command finds by rules of its own.
    void syntaxFault();
    void badValue(int n);

    bool ok() const { return m_fault.kind == RequestFault::Kind::None; }
    RequestFault fault() const { return m_fault; }

private:
    QList<QByteArray> m_fields;
    RequestFault m_fault;
};

} // namespace plukora::sim
