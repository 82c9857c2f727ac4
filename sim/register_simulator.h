#pragma once
// One simulated register on loopback TCP and/or a pseudo-terminal, for tests, benchmarks and the demo.
//
// It runs on a thread of its own, so a caller may block on I/O to it without an event loop. It speaks
// the framing of driver/protocol.h: a bad frame or stray bytes get NAK; a frame that repeats the
// previous SEQ of its link is not executed again, the last reply is resent; while busy it sends SYN
// every 60 ms. Each link (TCP connection, pseudo-terminal) keeps its own last SEQ and reply; all links
// share one register state.
//
// Commands and their TAB-terminated fields (replies start with the error code field, "0" on success):
//   38  open non-fiscal receipt                      -> SlipNumber
//   39  close non-fiscal receipt                     -> SlipNumber
//   42  Text (free text; needs a non-fiscal receipt)  -> (nothing)
//   48  OpCode(1..30) OpPwd TillNmb(1..99999) [...]  -> SlipNumber
//   49  PluName TaxCd(1..8) Price [Quantity] [DiscountType(0 none, 1 +%, 2 -%, 3 +sum, 4 -sum)
//       DiscountValue] [Department] [Unit]          -> SlipNumber
//   53  [PaidMode 0..9, empty = cash] [Amount, empty = the rest due]
//                                                    -> "D" AmountStillDue | "R" Change
//   56  close the fiscal receipt (must be fully paid) -> SlipNumber
//   58  PluCode [Quantity] [DiscountType DiscountValue]: sale of a programmed article
//   60  cancel the fiscal receipt
//   61  "DD-MM-YY hh:mm:ss" [" DST"]                 (refused while a receipt is open)
//   62                                               -> "DD-MM-YY hh:mm:ss"
//   69  "X" | "Z"                                    -> ReportNumber TotA..TotH (refused while a
//       receipt is open; Z increments the Z counter, zeroes the totals, adds a journal document of
//       type 2 and one ANAF file)
//   74                                               -> the status bytes as 16 hex digits
//   90                                               -> Model FwRev FwDate FwTime Checksum Switches
//                                                       SerialNumber FiscalMemoryNumber
//   107 P PLU TaxCd Dep Group PriceType(0 fixed, 1 free, 2 maximum) Price AddQty("A" adds Quantity
//         to the stock, empty replaces it) Quantity Bar1 Bar2 Bar3 Bar4 Name
//                                                    (refused while a fiscal receipt is open)
//       R PLU                                        -> PLU TaxCd Dep Group PriceType Price Turnover
//                                                       SoldQty StockQty Bar1 Bar2 Bar3 Bar4 Name
//       D PLU | D First Last | D "A"                 (a single missing PLU: kPluNotFound)
//   PLU 1..100000; Name 1..72 bytes; barcodes up to 13 digits; money with 2 decimals, quantities 3.
//
// Electronic journal and ANAF files, the conversation the driver holds to download by date:
//   124 StartDate EndDate DocType                    -> FirstDocNum LastDocNum
//       Dates "DD-MM-YY hh:mm:ss" or "DD-MM-YY" (a bare EndDate means the end of that day; empty means
//       open-ended). DocType 0 any, 1 fiscal receipt, 2 Z report, 3 X report, 4 non-fiscal.
//       Nothing matches: kJournalNotFound. Document numbers count every document, so the Z reports
//       between First and Last are not numbered consecutively: read the first and the last.
//   125 "0" DocNum [DocType]                         -> DocNum "DD-MM-YY hh:mm:ss" DocType ZNumber
//       "1"                                          -> one text line of the selected document;
//                                                       kEndOfData after the last line
//       so: 124 with type 2, then 125 "0" FirstDocNum "2" and 125 "0" LastDocNum "2" give the Z range.
//   128 "0" FirstZ LastZ                             -> FileCount (no Z in range: kJournalNotFound)
//       "1"                                          -> Name Base64Chunk, repeated:
//       first the listing under the empty Name (ASCII text, one line "name;size" per file, each line
//       ended by CR LF), then each file in turn under its Name (e.g. "DT000001_Z0003_20260101.xml"),
//       each in one or more chunks of at most 152 base64 characters that decode on their own;
//       consecutive chunks with the same Name belong together. After the last chunk (or without a
//       prepared listing) the answer is kEndOfData (-100003). A new "0" starts over.
//
// Error codes are those of protocol::error. Refusals set the matching status bit (syntax error,
// invalid command, command not permitted); the receipt-open bits always show the state. Faults
// injected with `failures` answer the code with clean error bits, as real devices sometimes do.
#include "sim/fiscal_register.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

namespace plukora::sim {

struct SimulatorOptions {
    int latencyMs = 0; // silent delay before each reply, without SYN
    int synMs = 0; // busy time per command, with SYN every 60 ms; the reply follows after it
    int nakEvery = 0; // answer every Nth well-formed frame of a link with NAK instead (0: never)
    int dropAfter = 0; // close a link once it has answered N commands (0: never)
    QMap<int, int> failures; // command -> error code answered instead of executing it
    QString journalPath; // one JSON line per command answered; empty: none
    QByteArray serialNumber = "DT000001";
};

struct JournalEntry {
    QDateTime time;
    QString transport; // "tcp" or "pty"
    uint8_t seq = 0;
    int command = 0;
    QString data; // the request data, Windows-1250 decoded
    int errorCode = 0;
    bool repeated = false; // a repeated SEQ: the last reply was resent, nothing executed
};

class RegisterSimulator {
public:
    explicit RegisterSimulator(SimulatorOptions options = {});
    ~RegisterSimulator();
    RegisterSimulator(const RegisterSimulator&) = delete;
    RegisterSimulator& operator=(const RegisterSimulator&) = delete;

    // Listens on host (e.g. "127.0.0.1"); port 0 picks a free one. Returns the port, 0 on failure.
    uint16_t listenTcp(const QString& host, uint16_t port = 0);
    // Opens a pseudo-terminal in raw mode and points the symbolic link at its slave (an existing
    // link there is replaced). Returns the slave's path, empty on failure. After a dropped link a
    // fresh pseudo-terminal takes its place behind the same symbolic link.
    QString openPty(const QString& linkPath);
    QString ptyPath() const;
    // Closes every link and the listener; the symbolic link is removed. Safe to call twice.
    void stop();

    QList<JournalEntry> journal() const;
    QMap<int, Plu> pluTable() const;
    int zCounter() const;
    bool fiscalReceiptOpen() const;
    bool nonFiscalReceiptOpen() const;
    int executedCount() const; // commands run against the register state (repeats and NAKs excluded)
    int nakCount() const; // NAKs sent, for bad frames and injected ones
    int connectionCount() const;

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace plukora::sim
