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
    EXPECT_EQ(unknown.errorCode(), err::kJournalNotFound);
    EXPECT_TRUE(unknown.reply->status->test(Status::CommandNotPermitted));
    EXPECT_EQ(run(128, "0\t3\t9\t").errorCode(), err::kJournalNotFound) << "no Z report in range";
    EXPECT_EQ(run(128, "0\t2\t1\t").errorCode(), err::kBadValue);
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
    EXPECT_EQ(run(124, "02-01-26 00:00:00\t02-01-26 23:59:59\t0\t").errorCode(), err::kJournalNotFound);
    EXPECT_EQ(run(124, "01-01-26 00:00:00\t01-01-26 23:59:59\t3\t").errorCode(), err::kJournalNotFound)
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
    EXPECT_EQ(run(125, "20\t9\t9\t").errorCode(), err::kJournalNotFound);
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
TEST_F(SimConversation, SalesThatWouldOverflowAreRefusedAndLeaveNoTrace)
{
    start();
    ASSERT_EQ(run(107, "P\t7\t1\t\t\t\t1000000000000.00\t\t5\t\t\t\t\tGold\t").errorCode(), 0);
    ASSERT_EQ(run(48, "1\t0001\t1\t").errorCode(), 0);
    struct Case {
        int command;
        QByteArray data;
    };
    const Case cases[] = {
        {49, "Huge\t1\t1000000000000.00\t1000000000.000\t"}, // price x quantity
        {49, "Big\t1\t999999999999.99\t999999999999.999\t"},
        {49, "Plus\t1\t90000000000.00\t1000\t1\t99.99\t"}, // the surcharge on a sale that fits
        {58, "7\t1000000000\t"}, // a programmed article
    };
    for (const Case& c : cases) {
        const Exchange x = run(c.command, c.data);
        ASSERT_TRUE(x.reply) << c.data.constData();
        EXPECT_EQ(x.errorCode(), err::kAmountOverflow) << c.data.constData();
        EXPECT_TRUE(x.reply->status->test(Status::Overflow)) << c.data.constData();
        EXPECT_TRUE(x.reply->status->test(Status::FiscalReceiptOpen));
    }
    const Exchange fits = run(49, "Most\t2\t90000000000.00\t1000\t");
    EXPECT_EQ(fits.errorCode(), 0) << "the largest sale of the table fits";
    EXPECT_FALSE(fits.reply->status->test(Status::Overflow));
    EXPECT_EQ(run(53, "\t\t").fields(), (QList<QByteArray>{"0", "R", "0.00"}));
    EXPECT_EQ(run(56).errorCode(), 0);

    const QList<QByteArray> x = run(69, "X\t").fields();
    EXPECT_EQ(x.mid(2, 2), (QList<QByteArray>{"0.00", "90000000000000.00"}));
    EXPECT_EQ(run(107, "R\t7\t").fields().mid(7, 3), (QList<QByteArray>{"0.00", "0.000", "5.000"}));
}

// Totals that grow over many sales: the receipt total and a tax group's day total.
TEST(SimArithmetic, TotalsThatWouldOverflowRefuseTheSale)
{
    FiscalRegister reg;
    const QByteArray sale9e15 = "\t90000000000.00\t1000\t"; // 9e15 cents; 1024 of them fit in int64
    ASSERT_EQ(reg.execute(48, "1\t0001\t1\t").errorCode, 0);
    int accepted = 0;
    CommandResult result;
    // Alternating groups, so that only the receipt's total overflows.
    for (int i = 0; i < 2000; ++i) {
        result = reg.execute(49, "S\t" + QByteArray::number(1 + i % 2) + sale9e15);
        if (result.errorCode != 0)
            break;
        ++accepted;
    }
    EXPECT_EQ(accepted, 1024);
    EXPECT_EQ(result.errorCode, err::kAmountOverflow);
    EXPECT_TRUE(result.status.test(Status::Overflow));
    ASSERT_EQ(reg.execute(53, "\t\t").errorCode, 0);
    ASSERT_EQ(reg.execute(56, {}).errorCode, 0);

    // Group A now holds 512 x 9e15; 512 more of them would pass its limit in the day total.
    ASSERT_EQ(reg.execute(48, "1\t0001\t1\t").errorCode, 0);
    accepted = 0;
    for (int i = 0; i < 1000; ++i) {
        result = reg.execute(49, "S\t1" + sale9e15);
        if (result.errorCode != 0)
            break;
        ++accepted;
    }
    EXPECT_EQ(accepted, 512);
    EXPECT_EQ(result.errorCode, err::kAmountOverflow);
    EXPECT_EQ(reg.execute(49, "S\t3" + sale9e15).errorCode, 0) << "another group still has room";
    ASSERT_EQ(reg.execute(53, "\t\t").errorCode, 0);
    ASSERT_EQ(reg.execute(56, {}).errorCode, 0);
    const QList<QByteArray> x = protocol::splitFields(reg.execute(69, "X\t").data);
    EXPECT_EQ(x.mid(2, 3),
              (QList<QByteArray>{"92160000000000000.00", "46080000000000000.00", "90000000000000.00"}));
}

// Paper, cover and clock are the register's state: every reply shows them, and the commands they
// stop are refused with the matching code and bit while status and diagnostics still answer.
TEST_F(SimConversation, PrinterAndClockStateShowAndRefuse)
{
    struct Case {
        const char* name;
        bool SimulatorOptions::*flag;
        int code;
        Status::Bit bit;
    };
    const Case cases[] = {
        {"paper out", &SimulatorOptions::paperOut, err::kEndOfPaper, Status::EndOfPaper},
        {"cover open", &SimulatorOptions::coverOpen, err::kCoverOpen, Status::CoverOpen},
        {"clock not set", &SimulatorOptions::clockNotSet, err::kClockNotSet, Status::ClockNotSet},
    };
    for (const Case& c : cases) {
        SimulatorOptions options;
        options.*c.flag = true;
        start(options);
        for (int command : {74, 90}) {
            const Exchange x = run(command);
            EXPECT_EQ(x.errorCode(), 0) << c.name << " " << command;
            EXPECT_TRUE(x.reply->status->test(c.bit)) << c.name << " " << command;
        }
        for (const auto& [command, request] :
             QList<std::pair<int, QByteArray>>{{48, "1\t0001\t1\t"}, {69, "X\t"}}) {
            const Exchange refused = run(command, request);
            EXPECT_EQ(refused.errorCode(), c.code) << c.name << " " << command;
            EXPECT_TRUE(refused.reply->status->test(c.bit)) << c.name;
        }
        EXPECT_FALSE(m_sim->fiscalReceiptOpen()) << c.name;
        EXPECT_EQ(run(107, "P\t1\t1\t\t\t\t1.00\t\t\t\t\t\t\tSalt\t").errorCode(), 0)
            << c.name << ": programming prints nothing";
    }

    // Setting the clock clears its bit.
    ASSERT_TRUE(run(74).reply->status->test(Status::ClockNotSet));
    EXPECT_EQ(run(61, "01-01-26 10:00:00\t").errorCode(), 0);
    const Exchange open = run(48, "1\t0001\t1\t");
    EXPECT_EQ(open.errorCode(), 0);
    EXPECT_FALSE(open.reply->status->hasError());

    // The paper runs out in the middle of a receipt: the sale is refused, the receipt stays open.
    m_sim->setPaperOut(true);
    const Exchange sale = run(49, "Bread\t1\t3.50\t");
    EXPECT_EQ(sale.errorCode(), err::kEndOfPaper);
    EXPECT_TRUE(sale.reply->status->test(Status::EndOfPaper));
    EXPECT_TRUE(sale.reply->status->test(Status::FiscalReceiptOpen));
    m_sim->setPaperOut(false);
    EXPECT_EQ(run(49, "Bread\t1\t3.50\t").errorCode(), 0);
    EXPECT_EQ(run(53, "\t\t").fields(), (QList<QByteArray>{"0", "R", "0.00"}))
        << "only the second sale counts";
}
