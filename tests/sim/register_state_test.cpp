// The register's memory across a power cut: what FiscalRegister keeps and reads back, and the state file
// and journal of the simulator as a restart finds them.
#include "sim/fiscal_register.h"
#include "sim/register_simulator.h"
#include "tests/sim/sim_test_support.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const QDateTime kHostNow = QDateTime(QDate(2026, 3, 10), QTime(9, 30), Qt::UTC);

FiscalRegister makeRegister(QByteArray serial = "DT000001")
{
    return FiscalRegister(std::move(serial), QTimeZone("Europe/Bucharest"), [] { return kHostNow; });
}

// A register with something in every part of its memory: articles, a written parameter, a set clock,
// closed receipts of each kind, a Z report with its ANAF file, cash in, and a receipt left open with a
// sale and part of it voided.
void fill(FiscalRegister& reg)
{
    const std::pair<int, QByteArray> steps[] = {
        {61, "10-03-26 11:00:00\t"},
        {107, "P\t7\t1\t0\t1\t0\t4.50\t\t10.000\t5941234567890\t\t\t\tMilk\t"},
        {255, "Header\t2\tSHOP ON THE CORNER\t"},
        {48, "1\t0001\tAB000001-0001-0000001\t1\t\t"},
        {58, "7\t2.000\t"},
        {49, "P\xE2ine\t1\t3.50\t"},
        {53, "0\t\t"},
        {56, ""},
        {38, ""},
        {42, "a note\t"},
        {39, ""},
        {69, "Z\t"},
        {70, "0\t25.00\t"},
        {43, "1\t0001\t1\t1\t1\t10-03-26 11:00:00\t02000001\t"},
        {49, "Back\t1\t1.00\t"},
        {53, "0\t\t"},
        {56, ""},
        {48, "1\t0001\t1\t"},
        {49, "Open one\t2\t12.00\t1.500\t"},
        {49, "Open one\t2\t-12.00\t0.500\t"},
    };
    for (const auto& [command, data] : steps)
        ASSERT_EQ(reg.execute(command, data).errorCode, 0) << command << " " << data.constData();
}

// What a host reads back from a register, in order (the listings run over several calls).
const std::pair<int, QByteArray> kReadBack[] = {
    {74, ""},
    {74, "0\t"},
    {74, "1\t"},
    {76, ""},
    {86, ""},
    {123, "1\t"},
    {123, "3\t"},
    {255, "nBon\t\t\t"},
    {255, "nFBon\t\t\t"},
    {255, "nFBonDailyCount\t\t\t"},
    {255, "nZreport\t\t\t"},
    {255, "UNP\t\t\t"},
    {255, "Header\t2\t\t"},
    {62, ""},
    {70, "0\t0\t"},
    {107, "R\t7\t"},
    {107, "I\t"},
    {124, "\t\t0\t"},
    {125, "20\t1\t9\t"},
    {125, "21\t\t\t"},
    {125, "21\t\t\t"},
    {125, "21\t\t\t"},
    {128, "0\t1\t9\t"},
    {128, "1\t"},
    {128, "1\t"},
};

QList<QByteArray> readBack(FiscalRegister& reg)
{
    QList<QByteArray> replies;
    for (const auto& [command, data] : kReadBack) {
        const CommandResult r = reg.execute(command, data);
        replies.append(QByteArray::number(command) + " " + r.data + " status " + r.status.bytes().toHex());
    }
    return replies;
}

} // namespace

TEST(RegisterState, ARestoredRegisterReadsBackAsTheOneItWasSavedFrom)
{
    FiscalRegister before = makeRegister();
    fill(before);
    // Through the bytes of a file, as the simulator keeps it.
    const QByteArray saved = QJsonDocument(before.saveState()).toJson();
    FiscalRegister after = makeRegister();
    QString error;
    ASSERT_TRUE(after.restoreState(QJsonDocument::fromJson(saved).object(), &error)) << error.toStdString();

    const QList<QByteArray> expected = readBack(before);
    const QList<QByteArray> got = readBack(after);
    ASSERT_EQ(got.size(), expected.size());
    for (qsizetype i = 0; i < got.size(); ++i)
        EXPECT_EQ(got[i], expected[i]);
    EXPECT_TRUE(after.fiscalReceiptOpen());

    // The open receipt goes on where it stood: the rest of the sale voided, one more sale, paid, closed under
    // the same slip number; then the day's registers in an X report.
    const std::pair<int, QByteArray> goOn[] = {{49, "Open one\t2\t-12.00\t1.000\t"},
                                               {49, "Salt\t1\t0.80\t"},
                                               {53, "1\t5.00\t"},
                                               {53, "0\t\t"},
                                               {56, ""},
                                               {76, ""},
                                               {69, "X\t"}};
    for (const auto& [command, data] : goOn)
        EXPECT_EQ(after.execute(command, data).data, before.execute(command, data).data) << command;
    EXPECT_FALSE(after.fiscalReceiptOpen());
}

TEST(RegisterState, AStateOfAnotherRegisterOrFormIsRefusedAndChangesNothing)
{
    FiscalRegister other = makeRegister("DT000099");
    fill(other);
    QJsonObject badForm = other.saveState();
    badForm.insert("form", 99);
    QJsonObject broken = makeRegister().saveState();
    broken.insert("journal", QStringLiteral("not a list"));
    broken.insert("zCounter", 5);

    for (const QJsonObject& state : {other.saveState(), badForm, broken}) {
        FiscalRegister reg = makeRegister();
        const QByteArray untouched = reg.execute(76, "").data;
        QString error;
        EXPECT_FALSE(reg.restoreState(state, &error));
        EXPECT_FALSE(error.isEmpty());
        EXPECT_EQ(reg.execute(76, "").data, untouched);
        EXPECT_EQ(reg.zCounter(), 0);
    }
}

// A simulator killed while it wrote its journal leaves a line cut short; killed between the state and
// the journal, a line missing. The next start on the same files mends both: every line whole, and the
// last command the state holds in the journal once.
TEST(RegisterState, ARestartMendsTheJournalToMatchTheState)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString journal = dir.filePath("journal.jsonl");
    const QString state = dir.filePath("register.state");
    auto withFiles = options([&](SimulatorOptions& o) {
        o.journalPath = journal;
        o.statePath = state;
    });
    {
        RegisterSimulator sim(withFiles);
        const uint16_t port = sim.listenTcp("127.0.0.1");
        ASSERT_NE(port, 0);
        RawClient client = RawClient::tcp(port);
        EXPECT_EQ(client.command(48, "1\t0001\t1\t").errorCode(), 0);
        EXPECT_EQ(client.command(49, "Tea\t1\t2.00\t").errorCode(), 0);
        sim.stop();
    }
    QFile file(journal);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QList<QByteArray> lines = file.readAll().split('\n');
    ASSERT_EQ(lines.size(), 3);
    // The last line gone, and half of it written again, as by a write(2) a kill cut short.
    ASSERT_TRUE(file.resize(lines[0].size() + 1));
    ASSERT_TRUE(file.seek(file.size()));
    file.write(lines[1].left(20));
    file.close();

    RegisterSimulator sim(withFiles);
    ASSERT_TRUE(sim.startError().isEmpty()) << sim.startError().toStdString();
    EXPECT_TRUE(sim.fiscalReceiptOpen());
    sim.stop();
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<QByteArray> mended = file.readAll().split('\n');
    ASSERT_EQ(mended.size(), 3) << "two whole lines";
    EXPECT_EQ(mended[0], lines[0]);
    const QJsonObject sale = QJsonDocument::fromJson(mended[1]).object();
    EXPECT_EQ(sale.value("command").toInt(), 49);
    EXPECT_EQ(sale.value("n").toInt(), 2);
    EXPECT_EQ(sale.value("data").toString(), "Tea\t1\t2.00\t");
    EXPECT_EQ(sale.value("transport").toString(), "tcp");

    // A journal begun afresh beside the state gets no line of the past.
    const QString fresh = dir.filePath("fresh.jsonl");
    RegisterSimulator again(options([&](SimulatorOptions& o) {
        o.journalPath = fresh;
        o.statePath = state;
    }));
    again.stop();
    EXPECT_EQ(QFileInfo(fresh).size(), 0);
}
