#pragma once
// The error codes the simulated register answers beyond those protocol::error names, each from the
// manual's table (base/register_errors.h) under the manual's name, and the status bit that goes with a
// refusal. A refusal always sets the general-error bit 0.5 and one "#" bit that says why.
#include "base/protocol.h"

namespace plukora::sim {

namespace code {
inline constexpr int kEarlierThanLastZ = -102019; // ERR_DATETIME_EARLIER_THAN_PREV_Z
inline constexpr int kNeedServiceJumper = -104001; // ERR_NEED_SERVICE_JUMPER
inline constexpr int kPriceTimesQuantityOverflow = -111006; // ERR_R_PLU_QTY_PRC
inline constexpr int kPluHasNoPrice = -111007; // ERR_R_PLU_NO_PRC
inline constexpr int kPluTurnoverOverflow = -111011; // ERR_R_OVF_TOTAL
inline constexpr int kPluQuantityOverflow = -111012; // ERR_R_OVF_QTY
inline constexpr int kNegativeTurnover = -111021; // ERR_R_NEGATIVE_SUMVAT
inline constexpr int kSaleNotInReceipt = -111023; // ERR_R_TRZ_NOT_EXIST
inline constexpr int kForeignPaymentDisabled = -111057; // ERR_R_PAY_FOREIGN_DISABLED
inline constexpr int kPaidLessThanTotal = -111064; // ERR_R_AMOUNT_SMALLER_BILLAMOUNT
inline constexpr int kAboveMaximumPrice = -111089; // ERR_R_PLU_OVER_MAX_PRC
inline constexpr int kFixedPrice = -111090; // ERR_R_PLU_FIX_PRC
inline constexpr int kStornoChange = -111094; // ERR_R_PAY_STORNO_RESTO
} // namespace code

// The "#" bit that a refusal with `errorCode` sets beside 0.5: syntax 0.0 for codes about the request's
// content, invalid command 0.1, printing mechanism 0.4 for the cover and the mechanism, overflow 1.0 for
// registers that would overflow, end of paper 2.0, and "command not permitted" 1.1 for every other
// refusal.
protocol::Status::Bit refusalBit(int errorCode);

// True for the two refusals the register answers without any data: the command is unknown, or its data
// do not have the command's form.
bool refusedWithoutData(int errorCode);

} // namespace plukora::sim
