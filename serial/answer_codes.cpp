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
    {r::kInvalidCommand, AnswerKind::Script,
     "the register: Fiscal printer error: Fiscal printer invalid command"},
    {r::kSyntax, AnswerKind::Script,
     "the register: Fiscal printer error: Fiscal printer command invalid syntax"},
    {r::kSyntaxInRegistration, AnswerKind::Script,
     "the register: Registration mode error: Syntax error. Check the parameters of the command"},
    // The register's state or the data.
    {d::kStatusError, AnswerKind::Refused, "the register reports an error in its status"},
    {r::kEndOfData, AnswerKind::Refused, "the register: General error in fiscal device: No more data"},
    {r::kNoRecords, AnswerKind::Refused,
     "the register: General error in fiscal device: There are no recordsfound"},
    {r::kBadInput, AnswerKind::Refused,
     "the register: Common logical error: Bad input. Some of the data or parameters are incorrect"},
    {r::kPluDatabaseFull, AnswerKind::Refused, "the register: PLU database error: PLU database is full"},
    {r::kZReportNeeded, AnswerKind::Refused,
     "the register: Service operation error: Z report is needed for this operation"},
    {r::kJournalFull, AnswerKind::Refused, "the register: EJ error: EJ is full"},
    {r::kPluNotFound, AnswerKind::Refused, "the register: Registration mode error: PLU code was not found"},
    {r::kDailyRegistersOverflow, AnswerKind::Refused,
     "the register: Registration mode error: ECR daily registers overflow"},
    {r::kReceiptTotalOverflow, AnswerKind::Refused,
     "the register: Registration mode error: Bill total register overflow"},
    {r::kReceiptOpen, AnswerKind::Refused, "the register: Registration mode error: Receipt is opened"},
    {r::kReceiptClosed, AnswerKind::Refused, "the register: Registration mode error: Receipt is closed"},
    {r::kNoCash, AnswerKind::Refused, "the register: Registration mode error: No cash in ECR"},
    {r::kPaymentStarted, AnswerKind::Refused, "the register: Registration mode error: Payment is initiated"},
    {r::kNoTransactions, AnswerKind::Refused, "the register: Registration mode error: No transactions"},
    {r::kEndOf24Hours, AnswerKind::Refused, "the register: Registration mode error: End of 24 hour blocking"},
    {r::kNonFiscalReceiptOpen, AnswerKind::Refused,
     "the register: Registration mode error: non-fiscal receipt is opened"},
    {r::kFiscalReceiptOpen, AnswerKind::Refused,
     "the register: Registration mode error: fiscal receipt is opened"},
    {r::kPaymentNotStarted, AnswerKind::Refused,
     "the register: Registration mode error: Payment is not initiated"},
    {r::kNotPermitted, AnswerKind::Refused, "the register: Fiscal printer error: Command is not permitted"},
    {r::kOverflow, AnswerKind::Refused, "the register: Fiscal printer error: Register overflow"},
    {r::kWrongDateTime, AnswerKind::Refused, "the register: Fiscal printer error: Wrong date/time"},
    {r::kNoPaper, AnswerKind::Refused, "the register: Fiscal printer error: No paper"},
    {r::kCoverOpen, AnswerKind::Refused, "the register: Fiscal printer error: Cover is open"},
    {r::kPrinterFailure, AnswerKind::Refused, "the register: Fiscal printer error: Printing mechanism error"},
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
