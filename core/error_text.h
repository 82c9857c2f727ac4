#pragma once
// An error that a job caught to hand on in its outcome, told in words.
#include <QString>

#include <exception>

namespace plukora {

// The words of `raised`: its what() for a standard exception.
inline QString errorText(const std::exception_ptr& raised)
{
    try {
        std::rethrow_exception(raised);
    } catch (const std::exception& error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("an unknown error");
    }
}

} // namespace plukora
