#pragma once
// The state of one simulated register and what each command does to it. Not thread-safe: the
// simulator serialises access. Data in and out is the raw Windows-1250 field text of a frame.
#include "base/protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>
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
// 4 non-fiscal receipt.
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
    int errorCode = 0;
    QByteArray data; // full reply data, starting with the error code field
    protocol::Status status;
};

class FiscalRegister {
public:
    explicit FiscalRegister(QByteArray serialNumber = "DT000001");

    CommandResult execute(int command, const QByteArray& data);

    // Conditions of the printer and the clock. They show in the status bytes of every reply; a
    // command that needs the printer or a set clock is refused while they hold.
    void setPaperOut(bool on) { m_paperOut = on; }
    void setCoverOpen(bool on) { m_coverOpen = on; }
    void setClockNotSet(bool on) { m_clockNotSet = on; }
    bool paperOut() const { return m_paperOut; }
    bool coverOpen() const { return m_coverOpen; }
    bool clockNotSet() const { return m_clockNotSet; }

    void setAnafFault(AnafFault fault) { m_anafFault = fault; }
    // Every Z report of a day suggests the same file name, every second one in upper case, as a
    // register with a careless naming scheme would.
    void setCollidingSaveAs(bool on) { m_collidingSaveAs = on; }
    // The reply to a command refused before it ran (fault injection): the code with state bits only.
    CommandResult refuse(int errorCode) const;

    const QMap<int, Plu>& pluTable() const { return m_plus; }
    int zCounter() const { return m_zCounter; }
    bool fiscalReceiptOpen() const { return m_receipt == Receipt::Fiscal; }
    bool nonFiscalReceiptOpen() const { return m_receipt == Receipt::NonFiscal; }
    const QList<JournalDocument>& journal() const { return m_journal; }
    const QList<AnafFile>& anafFiles() const { return m_anafFiles; }
    QDateTime now() const;

private:
    enum class Receipt { None, Fiscal, NonFiscal };
    struct Sale {
        QByteArray name;
        int taxGroup;
        int64_t amountCents;
    };
    using Fields = QList<QByteArray>;

    CommandResult openNonFiscal();
    CommandResult closeNonFiscal();
    CommandResult freeText(const Fields& f);
    CommandResult openFiscal(const Fields& f);
    CommandResult sale(const Fields& f);
    CommandResult pluSale(const Fields& f);
    CommandResult payment(const Fields& f);
    CommandResult closeFiscal();
    CommandResult cancel();
    CommandResult setDateTime(const Fields& f);
    CommandResult readDateTime();
    CommandResult status();
    CommandResult diagnostics();
    CommandResult report(const Fields& f);
    CommandResult plu(const Fields& f);
    CommandResult journalSearch(const Fields& f);
    CommandResult journalRead(const Fields& f);
    CommandResult anaf(const Fields& f);

    CommandResult ok(const Fields& fields = {}) const;
    CommandResult fail(int errorCode, protocol::Status::Bit bit) const;
    CommandResult addSale(QByteArray name, int taxGroup, int64_t priceCents, int64_t quantityMilli,
                          const Fields& discount, Plu* plu = nullptr);
    CommandResult refusedByState(int command) const;
    int addDocument(int type, QList<QByteArray> lines);
    void prepareAnafFile(const JournalDocument& z);
    CommandResult nextAnafText();

    QByteArray m_serial;
    Receipt m_receipt = Receipt::None;
    int m_slipNumber = 0;
    QList<Sale> m_sales;
    QList<QByteArray> m_nonFiscalLines;
    int64_t m_paidCents = 0;
    bool m_paymentStarted = false;
    int64_t m_dayTotals[8] = {};
    int m_zCounter = 0;
    QMap<int, Plu> m_plus;
    qint64 m_clockOffsetSecs = 0;
    QList<JournalDocument> m_journal;
    bool m_paperOut = false;
    bool m_coverOpen = false;
    bool m_clockNotSet = false;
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
