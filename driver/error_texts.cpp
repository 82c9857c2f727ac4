#include "driver/error_texts.h"

#include "base/register_errors.h"

namespace plukora {

QString deviceErrorText(int code)
{
    if (const protocol::RegisterError* error = protocol::findRegisterError(code))
        return QString::fromLatin1(error->text.data(), qsizetype(error->text.size()));
    return QStringLiteral("a register error unknown to this program");
}

std::optional<int> errorCodeOfStatus(const protocol::Status& status)
{
    using S = protocol::Status;
    namespace e = protocol::error;
    struct Reason {
        S::Bit bit;
        int code;
    };
    static constexpr Reason kReasons[] = {
        {S::SyntaxError, e::kSyntax},
        {S::InvalidCommand, e::kInvalidCommand},
        {S::PrinterFault, e::kPrinterFailure},
        {S::Overflow, e::kOverflow},
        {S::CommandNotPermitted, e::kNotPermitted},
        {S::EndOfPaper, e::kNoPaper},
    };
    for (const Reason& reason : kReasons)
        if (status.test(reason.bit))
            return reason.code;
    return std::nullopt;
}

} // namespace plukora
