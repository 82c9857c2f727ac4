#include "driver/error_texts.h"

#include "base/protocol.h"

namespace plukora {

QString deviceErrorText(int code)
{
    namespace e = protocol::error;
    struct Entry {
        int code;
        const char* text;
    };
    static constexpr Entry kTexts[] = {
        {e::kEndOfPaper, "end of paper"},
        {e::kPrinterFault, "printing mechanism fault"},
        {e::kCoverOpen, "printer cover open"},
        {e::kClockNotSet, "the clock is not set"},
        {e::kFiscalMemoryFull, "fiscal memory full"},
        {e::kFiscalMemoryAccess, "fiscal memory cannot be accessed"},
        {e::kJournalFull, "electronic journal full"},
        {e::kJournalNotFound, "nothing in the electronic journal matches"},
        {e::kReceiptOpen, "a fiscal receipt is open"},
        {e::kReceiptClosed, "no fiscal receipt is open"},
        {e::kPaymentStarted, "payment has begun, no more sales on this receipt"},
        {e::kNotPaid, "the receipt is not fully paid"},
        {e::kNoSales, "the receipt has no sales"},
        {e::kNonFiscalOpen, "a non-fiscal receipt is open"},
        {e::kNonFiscalClosed, "no non-fiscal receipt is open"},
        {e::kZReportNeeded, "a Z report is needed"},
        {e::kAmountOverflow, "the amount is too large"},
        {e::kEndOfData, "no more data"},
        {e::kSyntax, "invalid syntax"},
        {e::kInvalidCommand, "unknown command"},
        {e::kBadValue, "a value is out of range"},
        {e::kPluNotFound, "PLU not found"},
        {e::kPluTableFull, "PLU table full"},
    };
    for (const Entry& entry : kTexts) {
        if (entry.code == code)
            return QString::fromLatin1(entry.text);
    }
    return QStringLiteral("register error");
}

} // namespace plukora
