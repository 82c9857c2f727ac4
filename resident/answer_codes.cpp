/*
 * Classifies the outcome code of a script run and turns it into the words an answer file carries.
 * One constant table pairs each listed code with a kind and, for some rows, a text; the lookups
 * read that table and change nothing. A caller first gets a row from answerCodeFor, then passes
 * the row to answerMeaning or its kind to answerKindWord. A code without a row ends at a catch-all
 * row, so a lookup yields a row even then.
 */
#include "resident/answer_codes.h"

#include "base/protocol.h"
#include "base/register_errors.h"
#include "core/backend_failure_codes.h"

namespace plukora {

namespace {

namespace d = backend_failure;
namespace r = protocol::error;

// Codes must stay unique, since the search returns the first match and a later duplicate would
// never be reached. The kOtherFailureOutcome row must stay too: answerCodeFor relies on finding
// it. A null text sends answerMeaning to protocol::findRegisterError for the words.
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
    {r::kInvalidCommand, AnswerKind::Script, nullptr},
    {r::kSyntax, AnswerKind::Script, nullptr},
    {r::kSyntaxInRegistration, AnswerKind::Script, nullptr},
    // The register's state or the data.
    {d::kStatusError, AnswerKind::Refused, "the register reports an error in its status"},
    {r::kEndOfData, AnswerKind::Refused, nullptr},
    {r::kNoRecords, AnswerKind::Refused, nullptr},
    {r::kBadInput, AnswerKind::Refused, nullptr},
    {r::kPluDatabaseFull, AnswerKind::Refused, nullptr},
    {r::kZReportNeeded, AnswerKind::Refused, nullptr},
    {r::kJournalFull, AnswerKind::Refused, nullptr},
    {r::kPluNotFound, AnswerKind::Refused, nullptr},
    {r::kDailyRegistersOverflow, AnswerKind::Refused, nullptr},
    {r::kReceiptTotalOverflow, AnswerKind::Refused, nullptr},
    {r::kReceiptOpen, AnswerKind::Refused, nullptr},
    {r::kReceiptClosed, AnswerKind::Refused, nullptr},
    {r::kNoCash, AnswerKind::Refused, nullptr},
    {r::kPaymentStarted, AnswerKind::Refused, nullptr},
    {r::kNoTransactions, AnswerKind::Refused, nullptr},
    {r::kEndOf24Hours, AnswerKind::Refused, nullptr},
    {r::kNonFiscalReceiptOpen, AnswerKind::Refused, nullptr},
    {r::kFiscalReceiptOpen, AnswerKind::Refused, nullptr},
    {r::kPaymentNotStarted, AnswerKind::Refused, nullptr},
    {r::kNotPermitted, AnswerKind::Refused, nullptr},
    {r::kOverflow, AnswerKind::Refused, nullptr},
    {r::kWrongDateTime, AnswerKind::Refused, nullptr},
    {r::kNoPaper, AnswerKind::Refused, nullptr},
    {r::kCoverOpen, AnswerKind::Refused, nullptr},
    {r::kPrinterFailure, AnswerKind::Refused, nullptr},
    {kOtherFailureOutcome, AnswerKind::Refused, "another failure code; line 2 names it"},
    // Ours.
    {kInterruptedOutcome, AnswerKind::Interrupted,
     "the run was cut short; the register may have carried out part of the script"},
    {kExpiredOutcome, AnswerKind::Expired, "older than ssmaxage when the service came to it; not run"},
    {kDoneBeforeInterruptionOutcome, AnswerKind::DoneBeforeInterruption,
     "the run was cut short after a receipt of it closed; the register printed it"},
    {kCancelledOutcome, AnswerKind::Cancelled,
     "the run was cut short with its receipt open; the receipt was cancelled and no sale recorded"},
    {kNotRunOutcome, AnswerKind::NotRun, "the run was cut short before anything of it reached the register"},
};

} // namespace

std::span<const AnswerCode> answerCodes()
{
    // The span points into the constant table itself, which lives as long as the program, so
    // callers may keep it.
    return kCodes;
}

const AnswerCode& answerCodeFor(int32_t code)
{
    const AnswerCode* other = nullptr;
    for (const AnswerCode& entry : kCodes) {
        if (entry.code == code)
            return entry;
        // The search goes on after noting this row, because listed codes such as
        // kInterruptedOutcome stand below it.
        if (entry.code == kOtherFailureOutcome)
            other = &entry;
    }
    // Non-null here, since the full pass has met the catch-all row in the table.
    return *other;
}

QString answerMeaning(const AnswerCode& code)
{
    if (code.meaning)
        return QString::fromLatin1(code.meaning);
    // Null when the code has no entry there; the result is then an empty string, without the "the
    // register: " prefix.
    const protocol::RegisterError* manual = protocol::findRegisterError(code.code);
    return manual ? QStringLiteral("the register: ")
                        + QString::fromLatin1(manual->text.data(), qsizetype(manual->text.size()))
                  : QString();
}

// These words are written to answer files for other programs to act on, so changing a spelling
// changes what those programs read.
QString answerKindWord(AnswerKind kind)
{
    switch (kind) {
    case AnswerKind::Ok: return QStringLiteral("ok");
    case AnswerKind::Link: return QStringLiteral("link");
    case AnswerKind::Refused: return QStringLiteral("refused");
    case AnswerKind::Script: return QStringLiteral("script");
    case AnswerKind::Interrupted: return QStringLiteral("interrupted");
    case AnswerKind::Expired: return QStringLiteral("expired");
    case AnswerKind::DoneBeforeInterruption: return QStringLiteral("done-before-interruption");
    case AnswerKind::Cancelled: return QStringLiteral("cancelled");
    case AnswerKind::NotRun: return QStringLiteral("not-run");
    }
    // Reached only by a value that is none of the cases above; the answer's fifth line would then
    // be blank.
    return {};
}

} // namespace plukora
