// The register's reading of its journal and ANAF files, its arithmetic limits and its printer and
// clock state, as a host sees them over a real socket.
#include "sim/fiscal_register.h"
#include "sim/register_simulator.h"
#include "tests/sim/sim_test_support.h"

#include <gtest/gtest.h>

namespace {

class SimConversation : public ::testing::Test {
protected:
    void start(SimulatorOptions options = {})
    {
        m_sim = std::make_unique<RegisterSimulator>(std::move(options));
        const uint16_t port = m_sim->listenTcp(QStringLiteral("127.0.0.1"));
        ASSERT_NE(port, 0);
        m_client.emplace(RawClient::tcp(port));
        ASSERT_TRUE(m_client->isOpen());
    }

    Exchange run(int command, const QByteArray& data = {}) { return m_client->command(command, data); }
    QByteArray data(int command, const QByteArray& request)
    {
        const Exchange x = run(command, request);
        return x.reply ? x.reply->data : QByteArray("(no reply)");
    }

    // Sets the clock to a fixed day, then one paid receipt of `price` in group A and a Z report per
    // price: documents receipt, Z, receipt, Z, ...
    void receiptsAndZReports(const QList<QByteArray>& prices)
    {
        ASSERT_EQ(run(61, "01-01-26 10:00:00\t").errorCode(), 0);
        for (const QByteArray& price : prices) {
            ASSERT_EQ(run(48, "1\t0001\t1\t").errorCode(), 0);
            ASSERT_EQ(run(49, "Item\t1\t" + price + '\t').errorCode(), 0);
            ASSERT_EQ(run(53, "\t\t").errorCode(), 0);
            ASSERT_EQ(run(56).errorCode(), 0);
            ASSERT_EQ(run(69, "Z\t").errorCode(), 0);
        }
    }

    // 128 option 1 until the end code; the texts in order, the end code's data last.
    QList<QByteArray> handOut128(int limit = 100)
    {
        QList<QByteArray> texts;
        for (int i = 0; i < limit; ++i) {
            const QByteArray d = data(128, "1\t");
            if (!d.startsWith("0\t")) {
                texts.append(d);
                break;
            }
            const QList<QByteArray> f = protocol::splitFields(d);
            EXPECT_EQ(f.size(), 2) << d.constData();
            texts.append(f.value(1));
        }
        return texts;
    }

    std::unique_ptr<RegisterSimulator> m_sim;
    std::optional<RawClient> m_client;
};

const QByteArray kZ1 = "Z0001/DT000001_Z0001_20260101.xml";
const QByteArray kZ2 = "Z0002/DT000001_Z0002_20260101.xml";

} // namespace

TEST_F(SimConversation, AnafListingThenEachFileAsAHostReadsThem)
{
    start();
    receiptsAndZReports({"1.00", "2.00"});

    EXPECT_EQ(data(128, "0\t1\t2\t"), "0\t");
    QList<QByteArray> listing = handOut128();
    ASSERT_GE(listing.size(), 3);
    EXPECT_EQ(listing.takeFirst(), "XML LIST");
    EXPECT_EQ(listing.takeLast(), "-100003\t");
    for (const QByteArray& part : listing) {
        EXPECT_LE(part.size(), 152);
        EXPECT_EQ(QByteArray::fromBase64(part).toBase64(), part) << "each part is base64 on its own";
    }
    const auto joined
        = QByteArray::fromBase64Encoding(listing.join("\r\n"), QByteArray::IgnoreBase64DecodingErrors);
    EXPECT_EQ(*joined, "<list><dir><file name=\"" + kZ1
                           + "\" saveas=\"DT000001_Z0001_20260101.xml\"/><file name=\"" + kZ2
                           + "\" saveas=\"DT000001_Z0002_20260101.xml\"/></dir></list>");

    EXPECT_EQ(data(128, "0\t" + kZ2 + '\t'), "0\t");
    QList<QByteArray> file = handOut128();
    ASSERT_GE(file.size(), 3);
    EXPECT_EQ(file.takeFirst(), kZ2);
    EXPECT_EQ(file.takeLast(), "-100003\t");
    QByteArray content;
    for (const QByteArray& part : file) {
        EXPECT_LE(part.size(), 152);
        content += QByteArray::fromBase64(part);
    }
    EXPECT_TRUE(content.startsWith("<?xml")) << content.constData();
    EXPECT_TRUE(content.contains("number=\"2\"")) << content.constData();
    EXPECT_TRUE(content.contains("group=\"A\" total=\"2.00\""));
    EXPECT_EQ(data(128, "1\t"), "-100003\t") << "the end stays the end";

    const Exchange unknown = run(128, "0\tZ0009/nothing.xml\t");
    EXPECT_EQ(unknown.errorCode(), err::kNoRecords);
    EXPECT_TRUE(unknown.reply->status->test(Status::CommandNotPermitted));
    EXPECT_EQ(run(128, "0\t3\t9\t").errorCode(), err::kNoRecords) << "no Z report in range";
    EXPECT_EQ(run(128, "0\t2\t1\t").errorCode(), err::badValueOfParameter(3));
}

TEST_F(SimConversation, JournalByDateFindsTheZReportsAndHandsOutTheirLines)
{
    start();
    receiptsAndZReports({"1.00", "2.00"});

    const Exchange search = run(124, "01-01-26 00:00:00\t01-01-26 23:59:59\t2\t");
    ASSERT_EQ(search.errorCode(), 0);
    const QList<QByteArray> f = search.fields();
    ASSERT_EQ(f.size(), 7);
    // Receipt, Z, receipt, Z: the Z reports are documents 2 and 4.
    EXPECT_EQ(f[4], "2");
    EXPECT_EQ(f[6], "4");
    EXPECT_TRUE(f[1].startsWith("01-01-26 10:00")) << f[1].constData();
    EXPECT_EQ(run(124, "02-01-26 00:00:00\t02-01-26 23:59:59\t0\t").errorCode(), err::kNoRecords);
    EXPECT_EQ(run(124, "01-01-26 00:00:00\t01-01-26 23:59:59\t3\t").errorCode(), err::kNoRecords)
        << "no X report that day";

    EXPECT_EQ(data(125, "20\t2\t4\t"), "0\t");
    QList<QByteArray> lines;
    for (int i = 0; i < 100; ++i) {
        const QByteArray d = data(125, "21\t\t\t");
        if (!d.startsWith("0\t")) {
            EXPECT_EQ(d, "-100003\t");
            break;
        }
        lines.append(protocol::splitFields(d).value(1));
    }
    QList<QByteArray> expected{"Z-REPORT No. 1", "A 1.00"};
    for (char g = 'B'; g <= 'H'; ++g)
        expected.append(QByteArray(1, g) + " 0.00");
    expected += {"FISCAL RECEIPT No. 2", "Item 2.00 A", "TOTAL 2.00", "Z-REPORT No. 2", "A 2.00"};
    for (char g = 'B'; g <= 'H'; ++g)
        expected.append(QByteArray(1, g) + " 0.00");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(data(125, "21\t\t\t"), "-100003\t");
    EXPECT_EQ(run(125, "20\t9\t9\t").errorCode(), err::kNoRecords);
}

TEST_F(SimConversation, SavedNamesCanCollideOnRequest)
{
    SimulatorOptions options;
    options.anafCollidingNames = true;
    start(options);
    receiptsAndZReports({"1.00", "2.00"});
    ASSERT_EQ(data(128, "0\t1\t2\t"), "0\t");
    QList<QByteArray> listing = handOut128();
    const auto xml = QByteArray::fromBase64Encoding(listing.mid(1, listing.size() - 2).join("\r\n"),
                                                    QByteArray::IgnoreBase64DecodingErrors);
    EXPECT_EQ(*xml, "<list><dir><file name=\"" + kZ1 + "\" saveas=\"DT000001_20260101.xml\"/><file name=\""
                        + kZ2 + "\" saveas=\"DT000001_20260101.XML\"/></dir></list>");
}

// Amounts a register cannot hold are refused whole: the receipt goes on as if the sale had not come.
// Every amount the manual gives goes up to 9999999.99.
TEST_F(SimConversation, SalesThatWouldOverflowAreRefusedAndLeaveNoTrace)
{
    start();
    ASSERT_EQ(run(107, "P\t7\t1\t\t\t\t9999999.99\t\t5\t\t\t\t\tGold\t").errorCode(), 0);
    ASSERT_EQ(run(48, "1\t0001\t1\t").errorCode(), 0);
    struct Case {
        int command;
        QByteArray data;
        int code;
    };
    const Case cases[] = {
        {49, "Huge\t1\t9999999.99\t2\t", -111006}, // price x quantity
        {49, "Big\t1\t3333333.34\t3\t", -111006},
        {49, "Plus\t1\t9999999.00\t1\t1\t1.00\t", err::kOverflow}, // the surcharge on a sale that fits
        {58, "7\t2\t", -111006}, // a programmed article
    };
    for (const Case& c : cases) {
        const Exchange x = run(c.command, c.data);
        ASSERT_TRUE(x.reply) << c.data.constData();
        EXPECT_EQ(x.errorCode(), c.code) << c.data.constData();
        EXPECT_TRUE(x.reply->status->test(Status::Overflow)) << c.data.constData();
        EXPECT_TRUE(x.reply->status->test(Status::FiscalReceiptOpen));
    }
    const Exchange fits = run(49, "Most\t2\t9999999.99\t");
    EXPECT_EQ(fits.errorCode(), 0) << "the largest sale fits";
    EXPECT_FALSE(fits.reply->status->test(Status::Overflow));
    EXPECT_EQ(run(49, "Cent\t3\t0.01\t").errorCode(), err::kReceiptTotalOverflow) << "the receipt is full";
    EXPECT_EQ(run(53, "\t\t").fields(), (QList<QByteArray>{"0", "R", "0.00"}));
    EXPECT_EQ(run(56).errorCode(), 0);

    const QList<QByteArray> x = run(69, "X\t").fields();
    EXPECT_EQ(x.mid(2, 3), (QList<QByteArray>{"0.00", "9999999.99", "0.00"}));
    EXPECT_EQ(run(107, "R\t7\t").fields().mid(7, 3), (QList<QByteArray>{"0.00", "0.000", "5.000"}));
}

// Totals that grow over many sales: the receipt total, then a tax group's register of the day.
TEST(SimArithmetic, TotalsThatWouldOverflowRefuseTheSale)
{
    FiscalRegister reg;
    const QByteArray million = "\t1000000.00\t";
    ASSERT_EQ(reg.execute(48, "1\t0001\t1\t").errorCode, 0);
    int accepted = 0;
    CommandResult result;
    // Alternating groups, so that only the receipt's total overflows.
    for (int i = 0; i < 20; ++i) {
        result = reg.execute(49, "S\t" + QByteArray::number(1 + i % 2) + million);
        if (result.errorCode != 0)
            break;
        ++accepted;
    }
    EXPECT_EQ(accepted, 9);
    EXPECT_EQ(result.errorCode, err::kReceiptTotalOverflow);
    EXPECT_TRUE(result.status.test(Status::Overflow));
    ASSERT_EQ(reg.execute(53, "\t\t").errorCode, 0);
    ASSERT_EQ(reg.execute(56, {}).errorCode, 0);

    // Group A now holds 5 millions of the day; 4 more fit, the fifth would pass its register.
    ASSERT_EQ(reg.execute(48, "1\t0001\t1\t").errorCode, 0);
    accepted = 0;
    for (int i = 0; i < 20; ++i) {
        result = reg.execute(49, "S\t1" + million);
        if (result.errorCode != 0)
            break;
        ++accepted;
    }
    EXPECT_EQ(accepted, 4);
    EXPECT_EQ(result.errorCode, err::kDailyRegistersOverflow);
    EXPECT_EQ(reg.execute(49, "S\t3" + million).errorCode, 0) << "another group still has room";
    ASSERT_EQ(reg.execute(53, "\t\t").errorCode, 0);
    ASSERT_EQ(reg.execute(56, {}).errorCode, 0);
    const QList<QByteArray> x = protocol::splitFields(reg.execute(69, "X\t").data);
    EXPECT_EQ(x.mid(2, 3), (QList<QByteArray>{"9000000.00", "4000000.00", "1000000.00"}));
}

// The paper and the cover are the printer's state: every reply shows them, and the commands that print
// are refused with the matching code and bits while those that do not print still run.
TEST_F(SimConversation, PrinterStateShowsAndRefusesPrinting)
{
    struct Case {
        const char* name;
        bool SimulatorOptions::*flag;
        int code;
        QList<Status::Bit> shown; // on every reply
        QList<Status::Bit> refusal; // besides, on a refused command
        bool errorShown; // the condition is a "#" bit: 0.5 shows on every reply
    };
    const Case cases[] = {
        {"paper out", &SimulatorOptions::paperOut, err::kNoPaper, {Status::EndOfPaper}, {}, true},
        {"cover open",
         &SimulatorOptions::coverOpen,
         err::kCoverOpen,
         {Status::CoverOpen},
         {Status::PrinterFault},
         false},
    };
    for (const Case& c : cases) {
        SimulatorOptions options;
        options.*c.flag = true;
        start(options);
        for (int command : {74, 90}) {
            const Exchange x = run(command);
            EXPECT_EQ(x.errorCode(), 0) << c.name << " " << command;
            for (Status::Bit bit : c.shown)
                EXPECT_TRUE(x.reply->status->test(bit)) << c.name << " " << command << " bit " << int(bit);
            EXPECT_EQ(x.reply->status->test(Status::GeneralError), c.errorShown) << c.name << " " << command;
        }
        for (const auto& [command, request] :
             QList<std::pair<int, QByteArray>>{{48, "1\t0001\t1\t"}, {69, "X\t"}, {38, ""}}) {
            const Exchange refused = run(command, request);
            EXPECT_EQ(refused.errorCode(), c.code) << c.name << " " << command;
            EXPECT_TRUE(refused.reply->status->test(Status::GeneralError)) << c.name << " " << command;
            for (Status::Bit bit : c.shown + c.refusal)
                EXPECT_TRUE(refused.reply->status->test(bit))
                    << c.name << " " << command << " bit " << int(bit);
        }
        EXPECT_FALSE(m_sim->fiscalReceiptOpen()) << c.name;
        EXPECT_EQ(run(107, "P\t1\t1\t\t\t\t1.00\t\t\t\t\t\t\tSalt\t").errorCode(), 0)
            << c.name << ": programming prints nothing";
        EXPECT_EQ(run(70, "0\t0\t").errorCode(), 0)
            << c.name << ": asking what the safe holds prints nothing";
    }

    // The paper runs out in the middle of a receipt: the sale is refused, the receipt stays open.
    start();
    ASSERT_EQ(run(48, "1\t0001\t1\t").errorCode(), 0);
    m_sim->setPaperOut(true);
    const Exchange sale = run(49, "Bread\t1\t3.50\t");
    EXPECT_EQ(sale.errorCode(), err::kNoPaper);
    EXPECT_TRUE(sale.reply->status->test(Status::EndOfPaper));
    EXPECT_TRUE(sale.reply->status->test(Status::FiscalReceiptOpen));
    m_sim->setPaperOut(false);
    const Exchange again = run(49, "Bread\t1\t3.50\t");
    EXPECT_EQ(again.errorCode(), 0);
    EXPECT_FALSE(again.reply->status->commandFailed()) << "the paper is back: nothing is wrong";
    EXPECT_EQ(run(53, "\t\t").fields(), (QList<QByteArray>{"0", "R", "0.00"}))
        << "only the second sale counts";
}

// The clock not set and the paper running low are warnings: the commands run, the bit shows until the
// condition ends.
TEST_F(SimConversation, WarningsShowWhileCommandsRun)
{
    SimulatorOptions options;
    options.clockNotSet = true;
    options.paperLow = true;
    start(options);
    for (const auto& [command, request] : QList<std::pair<int, QByteArray>>{
             {48, "1\t0001\t1\t"}, {49, "Bread\t1\t3.50\t"}, {53, "\t\t"}, {56, ""}, {69, "X\t"}}) {
        const Exchange x = run(command, request);
        EXPECT_EQ(x.errorCode(), 0) << command;
        EXPECT_TRUE(x.reply->status->test(Status::ClockNotSet)) << command;
        EXPECT_TRUE(x.reply->status->test(Status::NearPaperEnd)) << command;
        EXPECT_FALSE(x.reply->status->commandFailed()) << command;
    }
    EXPECT_EQ(run(61, "01-01-26 10:00:00\t").errorCode(), 0);
    m_sim->setPaperLow(false);
    const Exchange after = run(74);
    EXPECT_FALSE(after.reply->status->test(Status::ClockNotSet)) << "command 61 set the clock";
    EXPECT_FALSE(after.reply->status->test(Status::NearPaperEnd));
}
