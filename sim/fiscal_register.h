#pragma once
// The state of one simulated register and what each command does to it. Not thread-safe: the
// simulator serialises access. Data in and out is the raw Windows-1250 field text of a frame.
#include "driver/protocol.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>

#include <cstdint>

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
    QByteArray name;
    QByteArray content;
};

struct CommandResult {
    int errorCode = 0;
    QByteArray data; // full reply data, starting with the error code field
    protocol::Status status;
};

class FiscalRegister {
public:
    explicit FiscalRegister(QByteArray serialNumber = "DT000001");

    CommandResult execute(int command, const QByteArray& data);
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
                          const Fields& discount);
    int addDocument(int type, QList<QByteArray> lines);
    void prepareAnafFile(const JournalDocument& z);

    QByteArray m_serial;
    Receipt m_receipt = Receipt::None;
    int m_slipNumber = 0;
    QList<Sale> m_sales;
    int64_t m_paidCents = 0;
    bool m_paymentStarted = false;
    int64_t m_dayTotals[8] = {};
    int m_zCounter = 0;
    QMap<int, Plu> m_plus;
    qint64 m_clockOffsetSecs = 0;
    QList<JournalDocument> m_journal;
    int m_selectedDocument = -1; // index into m_journal for 125
    int m_nextLine = 0;
    QList<AnafFile> m_anafFiles;
    // The listing prepared by 128 option 0: what 128 option 1 hands out, as (name, base64 chunk).
    QList<std::pair<QByteArray, QByteArray>> m_anafQueue;
};

} // namespace plukora::sim
