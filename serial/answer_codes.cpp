#include "serial/answer_codes.h"

#include "base/driver_codes.h"
#include "base/protocol.h"

namespace plukora {

namespace {

namespace d = driver_error;
namespace r = protocol::error;

constexpr AnswerCode kCodes[] = {
    {0, AnswerKind::Ok, "the register took the whole script"},
    // The link: nothing or not all of it reached the register. A later try is the remedy.
    {d::kNotConnected, AnswerKind::Link, "no link to the register"},
    {d::kNoAnswer, AnswerKind::Link, "the register did not answer"},
    {d::kLinkBroken, AnswerKind::Link, "the link broke during the run"},
    {d::kCannotOpen, AnswerKind::Link, "the link cannot be opened (COM port, its device, its lock)"},
    {d::kRefused, AnswerKind::Link, "every try was answered with a damaged frame"},
    {d::kBadReply, AnswerKind::Link, "a reply that does not say what it should"},
    {d::kBusyTooLong, AnswerKind::Link, "the register stayed busy past the command's deadline"},
    // The script: the register never saw the line that is wrong.
    {d::kScriptSyntax, AnswerKind::Script, "a line of the script is not a valid command line"},
    {d::kBadArgument, AnswerKind::Script, "the driver was asked something it does not take"},
    {d::kFileError, AnswerKind::Script, "a file the script names cannot be used"},
    {r::kSyntax, AnswerKind::Script, "the register: a missing field, or text where a number belongs"},
    {r::kInvalidCommand, AnswerKind::Script, "the register: unknown command"},
    {r::kBadValue, AnswerKind::Script, "the register: a value is out of range"},
    // The register's state or the data.
    {d::kStatusError, AnswerKind::Refused, "the register reports an error in its status"},
    {r::kEndOfPaper, AnswerKind::Refused, "the register: end of paper"},
    {r::kPrinterFault, AnswerKind::Refused, "the register: printing mechanism fault"},
    {r::kEndOfData, AnswerKind::Refused, "the register: no more data"},
    {r::kCoverOpen, AnswerKind::Refused, "the register: printer cover open"},
    {r::kClockNotSet, AnswerKind::Refused, "the register: the clock is not set"},
    {r::kFiscalMemoryFull, AnswerKind::Refused, "the register: fiscal memory full"},
    {r::kFiscalMemoryAccess, AnswerKind::Refused, "the register: fiscal memory cannot be accessed"},
    {r::kJournalFull, AnswerKind::Refused, "the register: electronic journal full"},
    {r::kJournalNotFound, AnswerKind::Refused, "the register: nothing in the electronic journal matches"},
    {r::kReceiptOpen, AnswerKind::Refused, "the register: a fiscal receipt is open"},
    {r::kReceiptClosed, AnswerKind::Refused, "the register: no fiscal receipt is open"},
    {r::kPaymentStarted, AnswerKind::Refused, "the register: payment has begun, no more sales"},
    {r::kNotPaid, AnswerKind::Refused, "the register: the receipt is not fully paid"},
    {r::kNoSales, AnswerKind::Refused, "the register: the receipt has no sales"},
    {r::kNonFiscalOpen, AnswerKind::Refused, "the register: a non-fiscal receipt is open"},
    {r::kNonFiscalClosed, AnswerKind::Refused, "the register: no non-fiscal receipt is open"},
    {r::kZReportNeeded, AnswerKind::Refused, "the register: a Z report is needed"},
    {r::kAmountOverflow, AnswerKind::Refused, "the register: the amount is too large"},
    {r::kPluNotFound, AnswerKind::Refused, "the register: PLU not found"},
    {r::kPluTableFull, AnswerKind::Refused, "the register: PLU table full"},
    {kOtherFailureOutcome, AnswerKind::Refused, "another failure code; line 2 names it"},
    // Ours.
    {kInterruptedOutcome, AnswerKind::Interrupted,
     "the run was cut short; the register may have carried out part of the script"},
    {kExpiredOutcome, AnswerKind::Expired, "older than ssmaxage when the service came to it; not run"},
};

} // namespace

std::span<const AnswerCode> answerCodes()
{
    return kCodes;
}

const AnswerCode& answerCodeFor(int32_t code)
{
    const AnswerCode* other = nullptr;
    for (const AnswerCode& entry : kCodes) {
        if (entry.code == code)
            return entry;
        if (entry.code == kOtherFailureOutcome)
            other = &entry;
    }
    return *other;
}

QString answerKindWord(AnswerKind kind)
{
    switch (kind) {
    case AnswerKind::Ok: return QStringLiteral("ok");
    case AnswerKind::Link: return QStringLiteral("link");
    case AnswerKind::Refused: return QStringLiteral("refused");
    case AnswerKind::Script: return QStringLiteral("script");
    case AnswerKind::Interrupted: return QStringLiteral("interrupted");
    case AnswerKind::Expired: return QStringLiteral("expired");
    }
    return {};
}

} // namespace plukora
