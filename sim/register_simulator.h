#pragma once
// One simulated register on loopback TCP and/or a pseudo-terminal, for tests, benchmarks and the demo.
//
// It runs on a thread of its own, so a caller may block on I/O to it without an event loop. It speaks
// the framing of base/protocol.h: a bad frame or stray bytes get NAK; while busy it sends SYN every
// 60 ms. The register remembers the SEQ and the reply of the last frame it executed, whatever link it
// came over: a frame with that SEQ, on any link (a new connection too), is not executed again; the
// stored reply is sent. All links (TCP connections, pseudo-terminals) share the one register.
//
// Status bytes show the register's state in every reply: the receipt-open bits, and paper out, cover
// open and clock not set. While the cover is open or the paper is out, the commands that print (38,
// 39, 42, 48, 49, 53, 56, 58, 60, 69) are refused with kCoverOpen / kEndOfPaper; while the clock is
// not set, those that start a dated document (38, 48, 69) are refused with kClockNotSet until 61 sets
// it. Status (74), diagnostics (90), the clock, the PLU table and the journal still answer.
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
// Every sale, payment and total is checked: a price x quantity, a receipt total, a tax group's day
// total, a PLU's turnover or a payment sum that would not fit is refused with kAmountOverflow and the
// Overflow status bit, and nothing of that command is kept.
//
// Reading the electronic journal and the ANAF files. Every reply's data starts with the error code; a
// stream of texts ("hand out" below) ends with a reply of kEndOfData (-100003) and no text.
//   124 StartDate EndDate DocType                  -> FirstTime LastTime DocType FirstDoc Count LastDoc
//       Dates "DD-MM-YY hh:mm:ss" (a bare "DD-MM-YY" is that whole day; empty is open-ended). DocType
//       0 any, 1 fiscal receipt, 2 Z report, 3 X report, 4 non-fiscal. Nothing matches:
//       kJournalNotFound. The first document number is the fifth field counting the error code, the
//       last the seventh.
//   125 "20" FirstDoc LastDoc                      selects the documents FirstDoc..LastDoc, every type
//   125 "21" "" ""                                 -> Line: hands out the selection's text lines,
//       document after document. A Z report's text holds the line "Z-REPORT No. <n>", an X report's
//       "X-REPORT No. <n>" (n without padding).
//   128 "0" FirstZ LastZ                           prepares the listing of those Z reports' ANAF files
//       (none in range: kJournalNotFound)
//   128 "0" Name                                   selects the file of that name (unknown:
//       kJournalNotFound)
//   128 "1"                                        -> Text: hands out the prepared listing or file:
//       first a header, not base64 (the listing's is "XML LIST"; a file's is its name, e.g.
//       "Z0003/DT000001_Z0003_20260101.xml"), then the base64 text in parts of at most 152 characters
//       that each decode on their own; joined with CR LF they are the base64 text of the whole. The
//       listing is <list><dir><file name="Name" saveas="FileName"/>...</dir></list>, where Name selects
//       the file and saveas is the name suggested for saving it (e.g. "DT000001_Z0003_20260101.xml").
//
// Error codes are those of protocol::error. Refusals set the matching status bit (syntax error,
// invalid command, command not permitted, overflow); the state bits always show. Faults injected with
// `failures` answer the code with the state bits only, as real devices sometimes do.
#include "sim/fiscal_register.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
#include <memory>

namespace plukora::sim {

// Faults that repeat "now and then" strike every Nth time, counted over the whole register (nakEvery
// and dropAfter per link), so that a run is repeatable; 0 turns a fault off.
struct SimulatorOptions {
    int latencyMs = 0; // silent delay before each reply, without SYN
    int synMs = 0; // busy time per command, with SYN every 60 ms; the reply follows after it
    int nakEvery = 0; // answer every Nth well-formed frame of a link with NAK instead (0: never)
    int dropAfter = 0; // close a link once it has answered N commands (0: never)
    QMap<int, int> failures; // command -> error code answered instead of executing it
    QString journalPath; // one JSON line per command answered; empty: none
    QByteArray serialNumber = "DT000001";

    // The register's state at start.
    bool paperOut = false;
    bool coverOpen = false;
    bool clockNotSet = false;

    // Every Nth executed command runs, but its reply never leaves: a repeat of its SEQ gets the
    // stored reply without running again.
    int loseReplyEvery = 0;
    // Every Nth reply frame sent goes out with one checksum byte changed.
    int corruptReplyEvery = 0;
    // Reply frames go out in pieces of this many bytes, with replyPieceDelayMs between pieces.
    int replyPieceBytes = 0;
    int replyPieceDelayMs = 0;
    // Every Nth new command is never answered: SYN every 60 ms, nothing executed, until a frame with
    // another SEQ arrives on that link (repeats of the stuck one are ignored). 1: every command.
    int stayBusyEvery = 0;
    // Transmit time at this baud rate, 10 bits per byte, both ways: a byte reaches the register only
    // after its time on the wire, queued behind the bytes before it, and replies leave at that pace.
    int wireBaud = 0;
    AnafFault anafFault = AnafFault::None;
    // See FiscalRegister::setCollidingSaveAs.
    bool anafCollidingNames = false;
};

struct JournalEntry {
    QDateTime time;
    QString transport; // "tcp" or "pty"
    uint8_t seq = 0;
    int command = 0;
    QString data; // the request data, Windows-1250 decoded
    int errorCode = 0;
    bool repeated = false; // a repeated SEQ: the last reply was resent, nothing executed
    bool replyLost = false; // executed, but the reply was dropped (loseReplyEvery)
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
    int connectionCount() const; // TCP connections accepted and pseudo-terminals opened
    int framesReceived() const; // well-formed request frames, repeats and ignored ones included

    // Change the register's state while it runs; see SimulatorOptions.
    void setPaperOut(bool on);
    void setCoverOpen(bool on);
    void setClockNotSet(bool on);

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace plukora::sim
