#pragma once
// What a script run that ended early did to the register's fiscal receipts, told from the last step of
// it that was recorded before its command went out and from what the register says now. Never a guess:
// where the two cannot tell, the verdict says so.
#include "core/dude_driver.h"

#include <cstdint>

namespace plukora {

struct ReceiptVerdict {
    enum class Current {
        NotBegun, // the receipt of the last step was never opened (or no receipt step was reached)
        Closed, // the register closed it: it printed
        CancelledByScript, // the script's own cancel went through
        StillOpen, // it is open on the register: cancel it
        EndedUnseen, // it is no longer open, but neither its close nor its cancel was sent
    };
    Current current = Current::NotBegun;
    int32_t printed = 0; // receipts of the script that the register closed, this one included
    // Something outside the receipts may have changed on the register (a command that does more than read
    // went out before the step, or the step's own command is such a one).
    bool otherChanges = false;
};

ReceiptVerdict judgeReceipts(const ReceiptStep& last, const ReceiptState& now);

} // namespace plukora
