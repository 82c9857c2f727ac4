#include "resident/receipt_settling.h"

#include "base/register_commands.h"

namespace plukora {

ReceiptVerdict judgeReceipts(const ReceiptStep& last, const ReceiptState& now)
{
    using Current = ReceiptVerdict::Current;
    ReceiptVerdict verdict;
    verdict.otherChanges = last.changesBefore > 0
                           || (last.kind == ReceiptStep::Kind::Other && !command::onlyReads(last.command));
    switch (last.kind) {
    case ReceiptStep::Kind::Other: break; // no receipt command was reached
    case ReceiptStep::Kind::Opens:
        // The register numbers every receipt it opens: the same number as just before means that this one
        // never opened. A receipt that was open before it is another's, and is left alone.
        if (now.number != last.before.number)
            verdict.current = now.fiscalOpen() ? Current::StillOpen : Current::EndedUnseen;
        break;
    case ReceiptStep::Kind::Closes:
        // Its receipt was open when the close went out: closed now unless it is still open.
        verdict.current = now.fiscalOpen() ? Current::StillOpen : Current::Closed;
        break;
    case ReceiptStep::Kind::Cancels:
        verdict.current = now.fiscalOpen() ? Current::StillOpen : Current::CancelledByScript;
        break;
    }
    verdict.printed = last.receiptsClosed + (verdict.current == Current::Closed ? 1 : 0);
    return verdict;
}

} // namespace plukora
