#pragma once
// The state of one simulated register and what each command does to it. Not thread-safe: the
// simulator serialises access. Data in and out is the raw Windows-1250 field text of a frame.
#include "base/protocol.h"
#include "sim/register_clock.h"
#include "sim/register_fields.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QTimeZone>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>

namespace plukora::sim {

// One programmed article, as command 107 P stores it and R returns it.
struct Plu {
    int code = 0;
    int taxGroup = 1; // 1..8
    int department = 0; // 0..99
    int group = 1; // 1..99
    int priceType = 0; // 0 fixed, 1 free, 2 maximum
    int64_t priceCents = 0;
    int64_t turnoverCents = 0;
    int64_t soldMilli = 0; // quantities in thousandths
    int64_t stockMilli = 0;
    QList<QByteArray> barcodes; // four, each possibly empty
    QByteArray name; // Windows-1250
};

// A document of the electronic journal. Types: 1 fiscal receipt, 2 Z report, 3 X report,
// 4 non-fiscal receipt, 6 storno receipt.
struct JournalDocument {
    int number = 0;
    int type = 0;
    QDateTime time;
    int zNumber = 0; // the Z report a document belongs to (for a Z report, its own number)
    QList<QByteArray> lines;
};

struct AnafFile {
    int zNumber = 0;
    QByteArray name; // the register's own name for the file, by which the host selects it
    QByteArray saveAs; // the file name the register suggests to the host
    QByteArray content;
};

// Wrong answers in the ANAF conversation, for testing how a host bounds it. EmptyPart and RepeatedPart
// strike the data of every file (the listing is sound, so the host gets that far): after the file's
// name, an empty text forever, or its first base64 part again and again; neither ever ends.
// EndlessListing never ends the listing: after its header, valid base64 parts of ever more files.
enum class AnafFault { None, EmptyPart, RepeatedPart, EndlessListing };

struct CommandResult {
    // The code the reply answers. A reply without data (an unknown command, a syntax error) carries no
    // code; this then holds the code of the same meaning (kInvalidCommand, kSyntax) for the journal.
    int errorCode = 0;
    QByteArray data; // full reply data: the error code field first, or nothing at all
    protocol::Status status;
};

class FiscalRegister {
public:
    // `hostClock` gives the host's time; empty: the system clock.
    explicit FiscalRegister(QByteArray serialNumber = "DT000001",
                            QTimeZone zone = QTimeZone::systemTimeZone(),
                            std::function<QDateTime()> hostClock = {});

    CommandResult execute(int command, const QByteArray& data);

    // Conditions of the printer, the clock and the fiscal memory. They show in the status bytes of every
    // reply; the commands that print are refused while the paper is out or the cover is open.
    void setPaperOut(bool on) { m_paperOut = on; }
    void setPaperLow(bool on) { m_paperLow = on; }
    void setCoverOpen(bool on) { m_coverOpen = on; }
    void setClockNotSet(bool on) { m_clockNotSet = on; }
    void setFiscalized(bool on) { m_fiscalized = on; }
    bool paperOut() const { return m_paperOut; }
    bool coverOpen() const { return m_coverOpen; }
    bool clockNotSet() const { return m_clockNotSet; }
    bool fiscalized() const { return m_fiscalized; }

    void setAnafFault(AnafFault fault) { m_anafFault = fault; }
    // Every Z report of a day suggests the same file name, every second one in upper case, as a
    // register with a careless naming scheme would.
    void setCollidingSaveAs(bool on) { m_collidingSaveAs = on; }
    // The reply of a command refused with `errorCode` before it ran, in the manual's form for that code.
    CommandResult refuse(int errorCode) const;
    // The status bytes the register shows now.
    protocol::Status status() const;

    const QMap<int, Plu>& pluTable() const { return m_plus; }
    int zCounter() const { return m_zCounter; }
    bool fiscalReceiptOpen() const { return m_receipt.open; }
    bool nonFiscalReceiptOpen() const { return m_nonFiscalOpen; }
    const QList<JournalDocument>& journal() const { return m_journal; }
    const QList<AnafFile>& anafFiles() const { return m_anafFiles; }
    QDateTime now() const { return m_clock.now(); }

    // What the register keeps across a power cut, as JSON (register_state.cpp): its counters and day
    // registers, the receipt that is open with its sales and payments, the last receipt and record, the
    // articles, the parameters, the electronic journal, the ANAF files and its clock. Not kept: the
    // printer's conditions (paper, cover: the machine's, given again at start) and the place a listing
    // in progress (107 N, 125 21, 128 1) had reached, which the host starts again.
    QJsonObject saveState() const;
    // Takes a state saveState wrote. A state of another register (serial number) or of another form is
    // refused, with the reason in `error`, and changes nothing.
    bool restoreState(const QJsonObject& state, QString* error);

private:
    using Fields = QList<QByteArray>;

    struct Sale {
        QByteArray name;
        int taxGroup = 1;
        int64_t priceCents = 0; // unit price, negative for a void
        int64_t quantityMilli = 0;
        int64_t amountCents = 0; // after its discount or surcharge; negative for a void
        int64_t voidableMilli = 0; // what later voids may still take back of this sale
        int plu = 0; // the programmed article sold, 0 for a sale by name
    };

    // The fiscal receipt that is open, or the last one after it was closed or cancelled.
    struct Receipt {
        enum class Kind { Sale, Storno };
        Kind kind = Kind::Sale;
        bool open = false;
        int slip = 0;
        int stornoReason = 0; // 0 operator error, 1 refund, 2 tax base reduction
        int operatorNumber = 0;
        QList<Sale> sales;
        int64_t paidCents = 0;
        int64_t cashCents = 0; // paid in cash
        bool paymentStarted = false;
        QList<QByteArray> texts; // free texts printed on it (command 54)
    };

    // The last fiscal (sale) receipt that was closed, as 74 and 123 tell it.
    struct ClosedReceipt {
        int slip = 0;
        int numberInDay = 0;
        QDateTime time;
        int64_t amountCents = 0;
    };

    // How a parameter of command 255 is kept.
    struct Parameter {
        int count = 1;
        int maxBytes = 0;
        bool writable = true;
    };

    // Dispatch and the replies every command shares.
    CommandResult ok(const Fields& fields = {}) const;
    CommandResult refuse(const RequestFault& fault) const;
    // The refusal of a request that gives a command without parameters some data; nullopt when it
    // gives none.
    std::optional<CommandResult> refuseParameters(const Fields& f) const;
    CommandResult printerRefusal() const;
    CommandResult needsNoReceipt() const;
    bool prints(int command, const Fields& f) const;

    // Receipts (register_receipts.cpp).
    CommandResult openNonFiscal(const Fields& f);
    CommandResult closeNonFiscal(const Fields& f);
    CommandResult nonFiscalText(const Fields& f);
    CommandResult openFiscal(const Fields& f);
    CommandResult openStorno(const Fields& f);
    // Opens a fiscal receipt of either kind once no receipt is open; answers its slip number.
    CommandResult openReceipt(Receipt::Kind kind, int operatorNumber, int stornoReason = 0);
    CommandResult sale(const Fields& f);
    CommandResult pluSale(const Fields& f);
    CommandResult subtotal(const Fields& f);
    CommandResult payment(const Fields& f);
    CommandResult fiscalText(const Fields& f);
    CommandResult closeFiscal(const Fields& f);
    CommandResult cancel(const Fields& f);
    CommandResult needsFiscalReceipt() const;
    CommandResult addSale(Sale sale, int discountType, int64_t discountValue, int discountParameter,
                          Plu* plu);
    CommandResult voidSale(Sale sale);
    // Books a sale of a programmed article on the article (direction -1 takes it back).
    void bookOnPlu(const Sale& sale, int direction);
    std::array<int64_t, 8> receiptGroupTotals() const;
    int64_t receiptTotal() const;
    int textColumns() const;

    // The day: reports, cash in and out, what the register tells of its receipts (register_day.cpp).
    CommandResult report(const Fields& f);
    CommandResult cashInOut(const Fields& f);
    CommandResult transactionStatus(const Fields& f);
    CommandResult lastFiscalRecord(const Fields& f);
    CommandResult deviceInformation(const Fields& f);
    CommandResult readStatus(const Fields& f);
    int receiptState() const;

    // The clock, diagnostics and the other commands of the device (fiscal_register.cpp).
    CommandResult setDateTime(const Fields& f);
    CommandResult readDateTime(const Fields& f);
    CommandResult diagnostics(const QByteArray& data);
    CommandResult readError(const Fields& f);
    CommandResult withoutEffect(int command, const Fields& f);

    // Command 255 (register_parameters.cpp).
    CommandResult parameter(const Fields& f);
    std::optional<Parameter> parameterInfo(const QByteArray& name) const;
    QByteArray parameterValue(const QByteArray& name, int index) const;

    // Articles, journal and ANAF files.
    CommandResult plu(const Fields& f);
    CommandResult pluAnswer(const Plu& p) const;
    CommandResult nextPlu();
    CommandResult journalSearch(const Fields& f);
    CommandResult journalRead(const Fields& f);
    CommandResult anaf(const Fields& f);
    int addDocument(int type, QList<QByteArray> lines);
    void prepareAnafFile(const JournalDocument& z);
    CommandResult nextAnafText();

    QByteArray m_serial;
    QByteArray m_fmNumber;
    QByteArray m_taxNumber = "RO00000000";
    RegisterClock m_clock;

    bool m_paperOut = false;
    bool m_paperLow = false;
    bool m_coverOpen = false;
    bool m_clockNotSet = false;
    bool m_fiscalized = true;

    Receipt m_receipt;
    bool m_nonFiscalOpen = false;
    QList<QByteArray> m_nonFiscalLines;
    int m_slipNumber = 0; // every receipt, fiscal or not
    int m_fiscalReceipts = 0; // every fiscal receipt closed since fiscalisation
    int m_fiscalReceiptsToday = 0; // since the last Z report
    std::optional<ClosedReceipt> m_lastFiscal;
    QDateTime m_lastFiscalRecord; // the last fiscal receipt or Z report
    QDateTime m_lastZ;
    QByteArray m_lastSaleNumber; // the last unique sale number a receipt was opened with

    // The day's registers, cleared by the Z report.
    std::array<int64_t, 8> m_dayTotals{};
    std::array<int64_t, 8> m_stornoTotals{};
    int64_t m_cashInSafe = 0;
    int64_t m_cashIn = 0;
    int64_t m_cashOut = 0;
    int64_t m_foreignInSafe = 0;
    int m_zCounter = 0;

    QMap<int, Plu> m_plus;
    // Where 107 N or n goes on: after (or, downwards, before) the code `after`.
    struct PluCursor {
        int after = 0;
        bool upwards = true;
        bool withSales = false;
    };
    std::optional<PluCursor> m_pluCursor;
    QMap<QByteArray, QList<QByteArray>> m_parameters; // the writable ones of command 255
    QList<JournalDocument> m_journal;
    AnafFault m_anafFault = AnafFault::None;
    bool m_collidingSaveAs = false;
    // The journal lines that 125 option 21 hands out, selected by option 20.
    QList<QByteArray> m_journalLines;
    qsizetype m_nextJournalLine = 0;
    QList<AnafFile> m_anafFiles;
    // What 128 option 1 hands out: first the header text, then the raw bytes as base64 in parts.
    struct HandOut {
        bool listing = false;
        QByteArray header;
        bool headerGiven = false;
        QByteArray raw;
        QByteArray lastPart;
        int filler = 0; // files invented so far by an endless listing
    };
    std::optional<HandOut> m_anaf;
};

} // namespace plukora::sim
