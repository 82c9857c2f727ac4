#include "sim/register_codes.h"

namespace plukora::sim {

namespace e = protocol::error;
using protocol::Status;

protocol::Status::Bit refusalBit(int errorCode)
{
    const auto within = [errorCode](int first, int last) { return errorCode <= first && errorCode >= last; };
    switch (errorCode) {
    case e::kInvalidCommand: return Status::InvalidCommand;
    case e::kSyntax:
    case e::kWrongDateTime:
    case e::kSyntaxInRegistration:
    case e::kBadInput: return Status::SyntaxError;
    case e::kNoPaper:
    case -100403: // ERR_LTP_PESENS, the mechanism's own "paper end"
        return Status::EndOfPaper;
    case e::kCoverOpen:
    case e::kPrinterFailure: return Status::PrinterFault;
    case e::kOverflow:
    case e::kDailyRegistersOverflow:
    case e::kReceiptTotalOverflow:
    case code::kPriceTimesQuantityOverflow:
    case code::kPluTurnoverOverflow:
    case code::kPluQuantityOverflow: return Status::Overflow;
    default: break;
    }
    if (within(e::syntaxOfParameter(1), e::syntaxOfParameter(16))
        || within(e::badValueOfParameter(1), e::badValueOfParameter(16)))
        return Status::SyntaxError;
    if (within(-100400, -100414)) // the printing mechanism's own errors
        return Status::PrinterFault;
    return Status::CommandNotPermitted;
}

bool refusedWithoutData(int errorCode)
{
    return errorCode == e::kInvalidCommand || errorCode == e::kSyntax;
}

} // namespace plukora::sim
