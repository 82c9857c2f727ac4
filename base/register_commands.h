#pragma once
// The register's command numbers that the program and the simulator use, named once, as the
// programmer's manual numbers them. A script names its commands by number and passes them on
// unchanged; these are the ones the code itself sends or the simulator plays.
#include <cstdint>

namespace plukora::command {

inline constexpr uint16_t kOpenNonFiscalReceipt = 38;
inline constexpr uint16_t kCloseNonFiscalReceipt = 39;
inline constexpr uint16_t kPrintNonFiscalText = 42;
inline constexpr uint16_t kOpenStorno = 43;
inline constexpr uint16_t kPaperFeed = 44;
inline constexpr uint16_t kCheckConnection = 45;
inline constexpr uint16_t kPaperCutting = 46;
inline constexpr uint16_t kOpenFiscalReceipt = 48;
inline constexpr uint16_t kSale = 49;
inline constexpr uint16_t kSubtotal = 51;
inline constexpr uint16_t kPayment = 53;
inline constexpr uint16_t kFiscalText = 54;
inline constexpr uint16_t kCloseFiscalReceipt = 56;
inline constexpr uint16_t kSaleOfProgrammedArticle = 58;
inline constexpr uint16_t kCancelFiscalReceipt = 60;
inline constexpr uint16_t kSetDateTime = 61;
inline constexpr uint16_t kReadDateTime = 62;
inline constexpr uint16_t kReport = 69; // X or Z
inline constexpr uint16_t kCashInOut = 70;
inline constexpr uint16_t kStatus = 74;
inline constexpr uint16_t kTransactionStatus = 76; // the open receipt: its kind, number, items, amounts
inline constexpr uint16_t kPlaySound = 80;
inline constexpr uint16_t kLastFiscalRecord = 86;
inline constexpr uint16_t kDiagnostics = 90;
inline constexpr uint16_t kSeparatingLine = 92;
inline constexpr uint16_t kReadError = 100;
inline constexpr uint16_t kDrawerOpening = 106;
inline constexpr uint16_t kArticles = 107; // program, read or delete PLUs
inline constexpr uint16_t kDeviceInformation = 123;
inline constexpr uint16_t kJournalSearch = 124;
inline constexpr uint16_t kJournalRead = 125;
inline constexpr uint16_t kAnafFiles = 128;
inline constexpr uint16_t kProgramming = 255; // read and write parameters

// Commands that only tell something and change nothing on the register, whatever their data.
inline constexpr bool onlyReads(int number)
{
    switch (number) {
    case kCheckConnection:
    case kReadDateTime:
    case kStatus:
    case kTransactionStatus:
    case kLastFiscalRecord:
    case kDiagnostics:
    case kReadError:
    case kDeviceInformation: return true;
    default: return false;
    }
}

} // namespace plukora::command
