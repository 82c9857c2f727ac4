#pragma once
// A small test runner for the programs cross-built for Windows, where GoogleTest is not at hand.
// TEST_CASE registers a function; CHECK and friends record a failure and go on, REQUIRE stops the case.
#include <exception>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

namespace plukora::wintest {

struct Case {
    const char* name;
    void (*body)();
};

std::vector<Case>& cases();
void fail(const char* file, int line, const std::string& what);

struct Registrar {
    Registrar(const char* name, void (*body)()) { cases().push_back({name, body}); }
};

// Raised by REQUIRE to leave the case.
struct Abandon { };
// Raised by SKIP: the case cannot run here, for the reason given; reported as skipped, not passed.
struct Skipped {
    std::string reason;
};

std::string utf8(const std::wstring& text);

template <typename T>
void show(std::ostream& out, const T& value)
{
    if constexpr (std::is_enum_v<T>)
        out << static_cast<long long>(value);
    else
        out << value;
}
inline void show(std::ostream& out, const std::wstring& value)
{
    out << '"' << utf8(value) << '"';
}
inline void show(std::ostream& out, const std::string& value)
{
    out << '"' << value << '"';
}
template <typename T>
void show(std::ostream& out, const std::vector<T>& values)
{
    out << "{";
    for (size_t i = 0; i < values.size(); ++i) {
        out << (i ? ", " : "");
        show(out, static_cast<T>(values[i]));
    }
    out << "}";
}

template <typename A, typename B>
std::string describePair(const A& actual, const B& expected)
{
    std::ostringstream text;
    text << "\n    actual:   ";
    show(text, actual);
    text << "\n    expected: ";
    show(text, expected);
    return text.str();
}

} // namespace plukora::wintest

#define WINTEST_JOIN2(a, b) a##b
#define WINTEST_JOIN(a, b) WINTEST_JOIN2(a, b)

#define TEST_CASE(name)                                                                                      \
    static void WINTEST_JOIN(test_, name)();                                                                 \
    static const plukora::wintest::Registrar WINTEST_JOIN(registrar_, name)(#name,                           \
                                                                            &WINTEST_JOIN(test_, name));     \
    static void WINTEST_JOIN(test_, name)()

#define CHECK(condition)                                                                                     \
    do {                                                                                                     \
        if (!(condition))                                                                                    \
            plukora::wintest::fail(__FILE__, __LINE__, "CHECK(" #condition ")");                             \
    } while (0)

#define REQUIRE(condition)                                                                                   \
    do {                                                                                                     \
        if (!(condition)) {                                                                                  \
            plukora::wintest::fail(__FILE__, __LINE__, "REQUIRE(" #condition ")");                           \
            throw plukora::wintest::Abandon{};                                                               \
        }                                                                                                    \
    } while (0)

#define SKIP(reason)                                                                                         \
    throw plukora::wintest::Skipped                                                                          \
    {                                                                                                        \
        reason                                                                                               \
    }

#define CHECK_EQ(actual, expected)                                                                           \
    do {                                                                                                     \
        const auto& checkActual_ = (actual);                                                                 \
        const auto& checkExpected_ = (expected);                                                             \
        if (!(checkActual_ == checkExpected_))                                                               \
            plukora::wintest::fail(__FILE__, __LINE__,                                                       \
                                   "CHECK_EQ(" #actual ", " #expected                                        \
                                   ")" + plukora::wintest::describePair(checkActual_, checkExpected_));      \
    } while (0)

// Runs `statement`, which must throw `Type`; `onError` then sees the exception as `error`.
#define CHECK_THROWS_AS(statement, Type, onError)                                                            \
    do {                                                                                                     \
        bool checkThrew_ = false;                                                                            \
        try {                                                                                                \
            statement;                                                                                       \
        } catch (const Type& error) {                                                                        \
            checkThrew_ = true;                                                                              \
            onError;                                                                                         \
        }                                                                                                    \
        if (!checkThrew_)                                                                                    \
            plukora::wintest::fail(__FILE__, __LINE__, "expected " #Type " from " #statement);               \
    } while (0)
