#pragma once
// One simulated register on loopback TCP and/or a pseudo-terminal, for tests, benchmarks and the demo.
// It plays an FP-700X as the family's programmer's manual (X devices, version 2.08) describes it.
//
// It runs on a thread of its own, so a caller may block on I/O to it without an event loop. It speaks
// the framing of base/protocol.h: a bad frame or stray bytes get NAK; while busy it sends SYN every
// 60 ms. The register remembers the SEQ and the reply of the last frame it executed, whatever link it
// came over: a frame with that SEQ, on any link (a new connection too), is not executed again; the
// stored reply is sent. All links (TCP connections, pseudo-terminals) share the one register.
//
// Replies. A command that runs answers "0" in its first field and then its own fields. A command that
// is refused answers its error code alone ("{ErrorCode}<SEP>"), sets the general-error bit 0.5 and the
// "#" bit that says why (see refusalBit in register_codes.h): 0.0 for a bad value of a parameter or a
// date that does not exist, 0.4 for the printer (cover open), 1.0 for a register that would overflow,
// 2.0 for the paper, 1.1 for every other refusal, the end of a listing (kEndOfData) included. Two refusals
// carry no code at all, as the manual has it: an unknown command answers with empty data and 0.1 + 0.5; a
// request whose data do not have the command's form (a mandatory parameter missing, text where a number
// belongs, more bytes than a parameter or a frame takes, a parameter the command does not have) answers with
// empty data and 0.0 + 0.5. A well-formed parameter outside its range or its set of values is "bad value of
// parameter n" (-1122nn). Every code answered is one of the manual's table (base/register_errors.h). Trailing
// optional parameters may be left out altogether; the request is read before the register looks at its state,
// except that a command that prints is refused for the paper or the cover first.
//
// Status. Every reply shows the register as it stands: a fiscalised register (bytes 4 and 5 as
// Status::fiscalizedIdle(); 5.3 clear when it is not fiscalised, which the manual's pages do not say
// stops any command, so none is refused), the receipt-open bits 2.3 (fiscal or storno) and 2.5, and
// its conditions:
//   paper out      2.0, and 0.5 with it (the OR of the "#" bits), on every reply while it lasts; the
//                  commands that print are refused with kNoPaper (-112006).
//   paper low      2.1, a warning: commands run.
//   cover open     0.6, which is no "#" bit: the commands that print are refused with kCoverOpen
//                  (-112007) and the printing mechanism's bits 0.4 + 0.5.
//   clock not set  0.2, a warning: commands run; command 61 clears it.
// The commands that print: 38, 39, 42, 43, 44, 46, 48, 49, 53, 54, 56, 58, 60, 69, 92, 51 with Print 1,
// 70 with an amount.
//
// Receipts and their commands ("[x]" optional; answers after the error code field):
//   38 / 39 open / close a non-fiscal receipt   -> SlipNumber
//   42  Text [Bold Italic Height Underline Alignment]   (needs the non-fiscal receipt)
//   48  syntax 1: OpCode(1..30) OpPwd(1..8 digits) TillNmb(1..99999) [Invoice "I"]
//       syntax 2: OpCode OpPwd NSale TillNmb [Invoice]   -> SlipNumber
//       The third field decides: a till number is digits only; NSale is "LLDDDDDD-CCCC-DDDDDDD".
//       Passwords are not checked, only their form.
//   43  OpCode OpPwd TillNmb Storno(0..2) DocNum DateTime FMNumber [Invoice ToInvoice Reason NSale]
//       opens a storno receipt: its sales go to the storno registers, its cash out of the safe.
//   49  PluName(1..72 bytes) TaxCd(1..8) Price [Quantity DiscountType(0..4) DiscountValue Department
//       Unit]   -> SlipNumber. A negative price voids an earlier sale of the receipt.
//   51  [Print Display DiscountType DiscountValue]   -> SlipNumber Subtotal TaxA..TaxH
//   53  PaidMode(0..5; 6 foreign currency, refused: none is set up; empty: cash) Amount(empty: the
//       rest due) [Type]   -> "D" AmountStillDue | "R" Change
//   54  Text [Bold Italic DoubleH Underline Alignment]   (needs the fiscal receipt)
//   56  close (needs sales and full payment)   -> SlipNumber
//   58  PluCode("-" before it: a void) [Quantity Price DiscountType DiscountValue]   -> SlipNumber
//   60  cancel the fiscal receipt
// Amounts are 0.00..9999999.99 and quantities up to 999999.999, as the manual gives them: a sale whose
// price x quantity, a receipt total, a tax group's register of the day or an article's turnover that
// would pass that is refused with its overflow code and bit 1.0, and nothing of it is kept.
//
// The day, the clock and the device:
//   61  "DD-MM-YY hh:mm:ss" [" DST"]   (refused while a receipt is open, or before the last Z report)
//   62                                 -> "DD-MM-YY hh:mm:ss" [" DST"]
//       The clock keeps the register's time zone (SimulatorOptions::timeZone); " DST" marks summer time.
//       Sent with 61, it picks the summer reading of the hour the clocks go back.
//   69  X | Z   -> nRep TotA..TotH StorA..StorH (refused while a receipt is open; Z counts up, clears
//       the day's registers, adds a journal document of type 2 and one ANAF file); D | G   -> (nothing)
//   70  Type(0 in, 1 out, 2 and 3 foreign) [Amount; 0 only asks]   -> CashSum CashIn CashOut
//   74  [Option]: none -> the status bytes as 16 hex digits; 0 -> PrintBufferStatus ReceiptStatus
//       Number QRamount QRnumber QRdatetime; 1 -> the last fiscal receipt's QR text
//   76  -> IsOpen(0 none, 1 fiscal, 2..4 storno, 5 non-fiscal) Number Items Amount Payed
//   86  -> the last fiscal receipt or Z report, "DD-MM-YYYY hh:mm:ss" (none yet: kNoRecords)
//   90  "" or [Param]<TAB>   -> Name FwRev FwDate FwTime Checksum Sw SerialNumber FMNumber
//       Param without its TAB  -> "Name,FwRev FwDate FwTime,Checksum,Sw,SerialNumber,FMNumber", no
//       error code. The checksum is given with Param "1" only.
//   100 Code   -> Code ErrorMessage, from the manual's table
//   123 1 -> SerialNumber FiscalNumber Header1 Header2 TAXnumber Header3 Header4;
//       3 -> BonFiscal DateBonFiscal Znumber Zdate (the last receipt of the day and the last Z report)
//   255 Name [Index] [Value]   -> (read) Value. Header, Footer (lines 0..9), OperName, OperPasw
//       (operators 0..29; passwords need the service jumper to be written), PrintColumns, CurrNameLocal;
//       read-only: nZreport, IDnumber, FMnumber, TAXnumber, Fiscalized, DFR_needed, DecimalPoint, nBon,
//       nFBon, nLastFiscalDoc, nFBonDailyCount, CurrClerk, UNP.
//   44, 45, 46, 80, 92, 106 (paper, PC link, sound, drawer): parameters checked, no other effect.
//
// Articles:
//   107 P PLU TaxCd Dep Group PriceType(0 fixed, 1 free, 2 maximum) Price AddQty("A" adds Quantity
//         to the stock, empty replaces it) Quantity Bar1 Bar2 Bar3 Bar4 Name
//                                                    (refused while a fiscal receipt is open)
//       R PLU                                        -> PLU TaxCd Dep Group PriceType Price Turnover
//                                                       SoldQty StockQty Bar1 Bar2 Bar3 Bar4 Name
//       D PLU | D First Last | D "A"                 (a single missing PLU: kPluNotFound)
//       A PLU Quantity                               adds Quantity to the stock
//       F [PLU] | L [PLU], then N                    -> one article per call as R answers it, upwards
//                                                       or downwards; f, l, n over those with sales;
//                                                       after the last: kEndOfData
//       X [PLU] | x [PLU]                            -> the first free code upwards / downwards
//       I                                            -> Total Prog NameLen
//   PLU 1..100000; TaxCd 1..8 or A..H; Name 1..72 bytes; barcodes up to 13 digits; money with 2
//   decimals, quantities 3.
//
// Reading the electronic journal and the ANAF files. A stream of texts ("hand out" below) ends with a
// reply of kEndOfData (-100003) and no text.
//   124 StartDate EndDate DocType                  -> FirstTime LastTime DocType FirstDoc Count LastDoc
//       Dates "DD-MM-YY hh:mm:ss" (a bare "DD-MM-YY" is that whole day; empty is open-ended). DocType
//       0 any, 1 fiscal receipt, 2 Z report, 3 X report, 4 non-fiscal, 6 storno. Nothing matches:
//       kNoRecords (-100005). The first document number is the fifth field counting the error code,
//       the last the seventh.
//   125 "20" FirstDoc LastDoc                      selects the documents FirstDoc..LastDoc, every type
//   125 "21" "" ""                                 -> Line: hands out the selection's text lines,
//       document after document. A Z report's text holds the line "Z-REPORT No. <n>", an X report's
//       "X-REPORT No. <n>" (n without padding).
//   128 "0" FirstZ LastZ                           prepares the listing of those Z reports' ANAF files
//       (none in range: kNoRecords)
//   128 "0" Name                                   selects the file of that name (unknown: kNoRecords)
//   128 "1"                                        -> Text: hands out the prepared listing or file:
//       first a header, not base64 (the listing's is "XML LIST"; a file's is its name, e.g.
//       "Z0003/DT000001_Z0003_20260101.xml"), then the base64 text in parts of at most 152 characters
//       that each decode on their own; joined with CR LF they are the base64 text of the whole. The
//       listing is <list><dir><file name="Name" saveas="FileName"/>...</dir></list>, where Name selects
//       the file and saveas is the name suggested for saving it (e.g. "DT000001_Z0003_20260101.xml").
//   The journal and ANAF commands follow the register's Romanian firmware as our driver knows it, not
//   the manual's (Bulgarian) edition.
//
// A register that is switched off. With a state file (SimulatorOptions::statePath) the register keeps
// in it what its battery-backed memory and fiscal memory keep (FiscalRegister::saveState), and the SEQ
// and reply of the last frame it ran. The file is replaced whole and synced to disk after every command
// run, before its reply leaves; the journal line follows, also before the reply. A simulator killed at
// any instant and started again on the same file is the same register: a command whose reply never left
// is in the state, and its repeat gets the stored reply without running again. The file is read at
// start when it exists; one of another register (serial number) stops the start.
//
// Faults injected with `failures` answer the code in the manual's form for it, as a refusal of the
// register would, and change nothing.
#include "sim/fiscal_register.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <memory>

namespace plukora::sim {

// Faults that repeat "now and then" strike every Nth time, counted over the whole register (nakEvery
// and dropAfter per link), so that a run is repeatable; 0 turns a fault off.
struct SimulatorOptions {
    int latencyMs = 0; // silent delay before each reply, without SYN
    int synMs = 0; // busy time per command, with SYN every 60 ms; the reply follows after it
    int nakEvery = 0; // answer every Nth well-formed frame of a link with NAK instead (0: never)
    int dropAfter = 0; // close a link once it has answered N commands (0: never)
    QMap<int, int> failures; // command -> code of the manual's table, answered instead of executing it
    QString journalPath; // one JSON line per command answered, appended; empty: none
    // The register's memory across restarts (see "A register that is switched off" above); empty: none.
    QString statePath;
    QByteArray serialNumber = "DT000001";

    // The register's state at start.
    bool paperOut = false;
    bool paperLow = false;
    bool coverOpen = false;
    bool clockNotSet = false;
    bool notFiscalized = false;
    // The register's clock: its time zone, and the host's time it runs on (empty: the system clock; a
    // test passes its own to move time). The function is called on the simulator's thread.
    QTimeZone timeZone = QTimeZone::systemTimeZone();
    std::function<QDateTime()> hostClock;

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
    int errorCode = 0; // for a reply without data, the code of its reason (kSyntax, kInvalidCommand)
    bool repeated = false; // a repeated SEQ: the last reply was resent, nothing executed
    bool replyLost = false; // executed, but the reply was dropped (loseReplyEvery)
    // The register's count of commands run, this one included, over every start on the same state
    // file (without one, since this start); 0 for a repeat.
    int64_t number = 0;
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
    // Why the state file (SimulatorOptions::statePath) or the journal could not be opened or read; empty
    // when all is well. A simulator with such an error serves no link.
    QString startError() const;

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
    void setPaperLow(bool on);
    void setCoverOpen(bool on);
    void setClockNotSet(bool on);
    void setFiscalized(bool on);
    // The register switched off while its line stays (a USB adapter that keeps its power, a
    // pseudo-terminal that stays open): what is sent meanwhile is lost, and nothing is answered.
    void setSwitchedOff(bool off);

private:
    class Worker;
    std::unique_ptr<Worker> m_worker;
};

} // namespace plukora::sim
