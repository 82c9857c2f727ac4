// The simulated register against the family's programmer's manual (X devices, version 2.08): requests
// as a host written from the manual sends them, each with the reply the manual gives (its fields, its
// error code and its status bits), over a real socket and a pseudo-terminal. Then every refusal the
// register has, each answered with a code of the manual's table.
#include "base/register_errors.h"
#include "sim/fiscal_register.h"
#include "sim/register_simulator.h"
#include "tests/sim/sim_test_support.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace {

struct Request {
    int command;
    QByteArray data;
};

// The host's clock stands still at 15 July 2026, 09:30 UTC: 12:30 summer time in Bucharest.
const QDateTime kHostNow(QDate(2026, 7, 15), QTime(9, 30), Qt::UTC);

SimulatorOptions pinned(void (*condition)(SimulatorOptions&) = nullptr)
{
    SimulatorOptions o;
    o.timeZone = QTimeZone("Europe/Bucharest");
    o.hostClock = [] { return kHostNow; };
    if (condition)
        condition(o);
    return o;
}

// Requests that set the scene: a cash receipt of 10.00 (group A) and 5.00 (group B), paid with 20.00.
const QList<Request> kPaidReceipt{
    {48, "1\t0000\t1\t"}, {49, "Bread\t1\t10.00\t"}, {49, "Milk\t2\t5.00\t"}, {53, "0\t20.00\t"}, {56, ""}};
// A storno receipt (refund) of 2.00 in group A, paid out in cash.
const QList<Request> kStornoReceipt{{43, "1\t0000\t1\t1\t1\t15-07-26 12:00:00 DST\t02000001\t\t\t\t\t"},
                                    {49, "Bread\t1\t2.00\t"},
                                    {53, "0\t2.00\t"},
                                    {56, ""}};

QByteArray zeros(int n)
{
    QByteArray text;
    for (int i = 0; i < n; ++i)
        text += "0.00\t";
    return text;
}

struct Conformance {
    const char* what;
    QList<Request> before; // each must answer 0
    Request request;
    QByteArray reply; // the whole data field; empty: a reply without data
    QList<Status::Bit> set = {};
    QList<Status::Bit> clear = {};
    void (*condition)(SimulatorOptions&) = nullptr;
};

const Conformance kConformance[] = {
    // Receipts.
    {"48 syntax 1 opens a fiscal receipt", {}, {48, "1\t0000\t1\t"}, "0\t1\t", {Status::FiscalReceiptOpen}},
    {"48 syntax 2: the unique sale number before the till number",
     {},
     {48, "1\t0000\tDT000001-0001-0000001\t7\t\t"},
     "0\t1\t",
     {Status::FiscalReceiptOpen}},
    {"255 UNP tells the last unique sale number",
     {{48, "1\t0000\tDT000001-0001-0000001\t7\t\t"}},
     {255, "UNP\t\t\t"},
     "0\tDT000001-0001-0000001\t"},
    {"48 with a malformed unique sale number: syntax error, no data",
     {},
     {48, "1\t0000\tDT00001-0001-0000001\t7\t"},
     "",
     {Status::SyntaxError, Status::GeneralError},
     {Status::FiscalReceiptOpen}},
    {"49 with quantity, discount, department and unit",
     {{48, "1\t0000\t1\t"}},
     {49, "Oranges\t2\t10.00\t2.543\t2\t22.25\t0\tkg\t"},
     "0\t1\t"},
    {"51 shares a 10 % discount among the tax groups",
     {{48, "1\t0000\t1\t"}, {49, "Bread\t1\t10.00\t"}, {49, "Wine\t2\t30.00\t"}},
     {51, "0\t0\t2\t10.00\t"},
     "0\t1\t36.00\t9.00\t27.00\t" + zeros(6)},
    {"49 with a negative price voids an earlier sale",
     {{48, "1\t0000\t1\t"}, {49, "Bread\t1\t3.50\t2\t"}, {49, "Bread\t1\t-3.50\t"}},
     {51, ""},
     "0\t1\t3.50\t3.50\t" + zeros(7)},
    {"53 pays part: D and what is still due",
     {{48, "1\t0000\t1\t"}, {49, "Bread\t1\t3.50\t"}},
     {53, "0\t2.00\t"},
     "0\tD\t1.50\t"},
    {"53 with an empty amount pays the rest",
     {{48, "1\t0000\t1\t"}, {49, "Bread\t1\t3.50\t"}, {53, "1\t2.00\t"}},
     {53, "0\t\t"},
     "0\tR\t0.00\t"},
    {"56 closes the paid receipt",
     {{48, "1\t0000\t1\t"}, {49, "Bread\t1\t3.50\t"}, {53, "0\t5.00\t"}},
     {56, ""},
     "0\t1\t",
     {},
     {Status::FiscalReceiptOpen}},
    {"54 prints a free text on the fiscal receipt",
     {{48, "1\t0000\t1\t"}},
     {54, "Thank you\t\t\t\t\t1\t"},
     "0\t"},
    {"43 opens a storno receipt",
     {},
     {43, "1\t0000\t1\t1\t15\t14-07-26 18:00:00 DST\t02000001\t\t\t\t\t"},
     "0\t1\t",
     {Status::FiscalReceiptOpen}},
    {"39 closes the non-fiscal receipt",
     {{38, ""}, {42, "Hello\t"}},
     {39, ""},
     "0\t1\t",
     {},
     {Status::NonFiscalReceiptOpen}},
    {"42 prints in the open non-fiscal receipt",
     {{38, ""}},
     {42, "Hello\t1\t0\t1\t0\t2\t"},
     "0\t",
     {Status::NonFiscalReceiptOpen}},

    // Cash in and out.
    {"70 cash in", {}, {70, "0\t100.00\t"}, "0\t100.00\t100.00\t0.00\t"},
    {"70 cash out", {{70, "0\t100.00\t"}}, {70, "1\t30.00\t"}, "0\t70.00\t100.00\t30.00\t"},
    {"70 with amount 0 tells the cash: the sale's cash less the change, less the refund",
     kPaidReceipt + kStornoReceipt,
     {70, "0\t0.00\t"},
     "0\t13.00\t0.00\t0.00\t"},
    {"70 cash out of more than the safe holds",
     {},
     {70, "1\t5.00\t"},
     "-111017\t",
     {Status::CommandNotPermitted, Status::GeneralError}},

    // The receipt's state and the last receipt.
    {"76 during a receipt: open, its number, sales, amount and what is paid",
     {{48, "1\t0000\t1\t"}, {49, "Bread\t1\t10.00\t"}, {49, "Milk\t2\t5.00\t2\t"}, {53, "1\t4.00\t"}},
     {76, ""},
     "0\t1\t1\t2\t20.00\t4.00\t"},
    {"76 with a non-fiscal receipt open tells the last fiscal receipt's figures",
     kPaidReceipt + QList<Request>{{38, ""}},
     {76, ""},
     "0\t5\t2\t2\t15.00\t20.00\t"},
    {"76 with a refund storno receipt open",
     {{43, "1\t0000\t1\t1\t15\t14-07-26 18:00:00 DST\t02000001\t\t\t\t\t"}},
     {76, ""},
     "0\t3\t1\t0\t0.00\t0.00\t"},
    {"86 tells the last fiscal record in DD-MM-YYYY", kPaidReceipt, {86, ""}, "0\t15-07-2026 12:30:00\t"},
    {"86 before any fiscal record", {}, {86, ""}, "-100005\t", {Status::GeneralError}},
    {"74 option 0: receipt state, number and the last receipt's QR data",
     kPaidReceipt,
     {74, "0\t"},
     "0\t0\t0\t1\t15.00\t1\t15-07-2026 12:30:00\t"},
    {"74 option 1: the last receipt's QR text",
     kPaidReceipt,
     {74, "1\t"},
     "0\t02000001*0000001*2026-07-15*12:30:00*15.00\t"},
    {"123 option 3: the day's last receipt and the last Z report",
     kPaidReceipt,
     {123, "3\t"},
     "0\t1\t15-07-2026 12:30:00\t0\t\t"},
    {"123 option 1: numbers and header",
     {},
     {123, "1"},
     "0\tDT000001\t02000001\tSIMULATED REGISTER\tPLUKORA\tRO00000000\t\t\t"},

    // Reports: all 18 fields.
    {"69 X: report number, sales and storno by tax group",
     kPaidReceipt + kStornoReceipt,
     {69, "X\t"},
     "0\t1\t10.00\t5.00\t" + zeros(6) + "2.00\t" + zeros(7)},
    {"69 X after a Z report: the next number, all cleared",
     kPaidReceipt + kStornoReceipt + QList<Request>{{69, "Z\t"}},
     {69, "X\t"},
     "0\t2\t" + zeros(16)},
    {"69 Z answers the totals it clears", kPaidReceipt, {69, "Z\t"}, "0\t1\t10.00\t5.00\t" + zeros(14)},
    {"69 D prints the departments report", {}, {69, "D\t"}, "0\t"},

    // The clock.
    {"62 marks summer time", {}, {62, ""}, "0\t15-07-26 12:30:00 DST\t"},
    {"61 then 62 in winter", {{61, "15-01-26 10:00:00\t"}}, {62, ""}, "0\t15-01-26 10:00:00\t"},
    {"61 with DST takes the summer reading of the hour passed twice",
     {{61, "25-10-26 03:30:00 DST\t"}},
     {62, ""},
     "0\t25-10-26 03:30:00 DST\t"},
    {"61 without DST takes the standard reading of that hour",
     {{61, "25-10-26 03:30:00\t"}},
     {62, ""},
     "0\t25-10-26 03:30:00\t"},
    {"61 with an hour the clocks skip",
     {},
     {61, "29-03-26 03:30:00\t"},
     "-112004\t",
     {Status::SyntaxError, Status::GeneralError}},
    {"clock not set: the command runs, 0.2 warns",
     {},
     {48, "1\t0000\t1\t"},
     "0\t1\t",
     {Status::ClockNotSet},
     {Status::GeneralError},
     [](SimulatorOptions& o) { o.clockNotSet = true; }},
    {"61 sets the clock and clears 0.2",
     {{61, "15-07-26 12:30:00 DST\t"}},
     {74, ""},
     "0\t80808080869A8080\t",
     {},
     {Status::ClockNotSet},
     [](SimulatorOptions& o) { o.clockNotSet = true; }},

    // Unknown commands and syntax errors: no data at all.
    {"an unknown command", {}, {200, "1\t"}, "", {Status::InvalidCommand, Status::GeneralError}},
    {"a mandatory parameter missing",
     {},
     {49, "Bread\t\t3.50\t"},
     "",
     {Status::SyntaxError, Status::GeneralError}},
    {"text where a number belongs",
     {},
     {48, "one\t0000\t1\t"},
     "",
     {Status::SyntaxError, Status::GeneralError}},
    {"a parameter the command does not have",
     {},
     {60, "1\t"},
     "",
     {Status::SyntaxError, Status::GeneralError}},
    {"a number outside its range: bad value of parameter 2",
     {},
     {49, "Bread\t9\t3.50\t"},
     "-112202\t",
     {Status::SyntaxError, Status::GeneralError}},

    // Status, conditions and diagnostics.
    {"74: a fiscalised register with nothing wrong", {}, {74, ""}, "0\t80808080869A8080\t"},
    {"74 with the paper out: 2.0 and 0.5 on every reply",
     {},
     {74, ""},
     "0\tA0808180869A8080\t",
     {Status::EndOfPaper, Status::GeneralError},
     {},
     [](SimulatorOptions& o) { o.paperOut = true; }},
    {"printing with the paper out",
     {},
     {48, "1\t0000\t1\t"},
     "-112006\t",
     {Status::EndOfPaper, Status::GeneralError},
     {Status::FiscalReceiptOpen},
     [](SimulatorOptions& o) { o.paperOut = true; }},
    {"printing with the cover open",
     {},
     {48, "1\t0000\t1\t"},
     "-112007\t",
     {Status::CoverOpen, Status::PrinterFault, Status::GeneralError},
     {Status::FiscalReceiptOpen},
     [](SimulatorOptions& o) { o.coverOpen = true; }},
    {"near the paper's end: a warning",
     {},
     {48, "1\t0000\t1\t"},
     "0\t1\t",
     {Status::NearPaperEnd},
     {Status::GeneralError},
     [](SimulatorOptions& o) { o.paperLow = true; }},
    {"a register that is not fiscalised",
     {},
     {74, ""},
     "0\t8080808086928080\t",
     {},
     {Status::Fiscalized},
     [](SimulatorOptions& o) { o.notFiscalized = true; }},
    {"90 without a parameter",
     {},
     {90, ""},
     "0\tFP-700X\t1.00RO\t01Jan26\t1200\t\t00000000\tDT000001\t02000001\t"},
    {"90 syntax 1 with the checksum",
     {},
     {90, "1\t"},
     "0\tFP-700X\t1.00RO\t01Jan26\t1200\t3F2A\t00000000\tDT000001\t02000001\t"},
    {"90 syntax 2: the comma form, no error code",
     {},
     {90, "1"},
     "FP-700X,1.00RO 01Jan26 1200,3F2A,00000000,DT000001,02000001"},
    {"100 explains an error code",
     {},
     {100, "-111015\t"},
     "0\t-111015\tRegistration mode error: Receipt is opened\t"},

    // Parameters.
    {"255 reads a header line", {}, {255, "Header\t0\t\t"}, "0\tSIMULATED REGISTER\t"},
    {"255 writes a header line", {{255, "Header\t2\tMY SHOP\t"}}, {255, "Header\t2\t\t"}, "0\tMY SHOP\t"},
    {"255 reads an operator's password", {}, {255, "OperPasw\t0\t\t"}, "0\t0000\t"},
    {"255 writing a password needs the service jumper",
     {},
     {255, "OperPasw\t0\t1234\t"},
     "-104001\t",
     {Status::CommandNotPermitted, Status::GeneralError}},
    {"255 with a name the register does not have",
     {},
     {255, "Nonsense\t\t\t"},
     "-112201\t",
     {Status::SyntaxError, Status::GeneralError}},
    {"255 writing a read-only parameter",
     {},
     {255, "nZreport\t\t5\t"},
     "-112002\t",
     {Status::CommandNotPermitted, Status::GeneralError}},
};

void PrintTo(const Conformance& c, std::ostream* os)
{
    *os << c.what;
}

// A test's name from its description: letters and digits, the words run together.
std::string caseName(const ::testing::TestParamInfo<Conformance>& info)
{
    std::string name;
    bool wordStart = true;
    for (const char* p = info.param.what; *p; ++p) {
        const char c = *p;
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum) {
            wordStart = true;
            continue;
        }
        name += wordStart && c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
        wordStart = false;
    }
    return name;
}

class SimConformance : public ::testing::TestWithParam<Conformance> { };

// Every reply of a fiscalised register shows it in bytes 4 and 5; a reply with a code is a refusal
// exactly when its code is not 0, and then 0.5 is set.
void checkAgainstTheManual(const Conformance& c, RawClient& client)
{
    for (const Request& step : c.before) {
        const Exchange x = client.command(step.command, step.data);
        ASSERT_EQ(x.errorCode(), 0) << "before: " << step.command << " " << step.data.constData();
    }
    const Exchange x = client.command(c.request.command, c.request.data);
    ASSERT_TRUE(x.reply);
    EXPECT_EQ(x.reply->data, c.reply);
    const Status& status = *x.reply->status;
    for (Status::Bit bit : c.set)
        EXPECT_TRUE(status.test(bit)) << "bit " << bit / 8 << "." << bit % 8;
    for (Status::Bit bit : c.clear)
        EXPECT_FALSE(status.test(bit)) << "bit " << bit / 8 << "." << bit % 8;
    const bool refused = c.reply.isEmpty() || c.reply.startsWith('-');
    if (refused) {
        EXPECT_TRUE(status.test(Status::GeneralError));
    } else if (!c.set.contains(Status::GeneralError)) {
        EXPECT_FALSE(status.commandFailed());
    }
    if (!c.clear.contains(Status::Fiscalized)) {
        EXPECT_EQ(status.bytes().mid(4, 2), Status::fiscalizedIdle().bytes().mid(4, 2));
    }
}

TEST_P(SimConformance, OverTcp)
{
    RegisterSimulator sim(pinned(GetParam().condition));
    RawClient client = RawClient::tcp(sim.listenTcp(QStringLiteral("127.0.0.1")));
    ASSERT_TRUE(client.isOpen());
    checkAgainstTheManual(GetParam(), client);
}

INSTANTIATE_TEST_SUITE_P(Sim, SimConformance, ::testing::ValuesIn(kConformance), caseName);

// A few of them over a pseudo-terminal, as a register on a serial port answers them.
TEST(SimConformancePty, ASaleCashAndAnUnknownCommand)
{
    QTemporaryDir dir;
    RegisterSimulator sim(pinned());
    const QString link = dir.filePath(QStringLiteral("com1"));
    ASSERT_FALSE(sim.openPty(link).isEmpty());
    RawClient client = RawClient::pty(link);
    ASSERT_TRUE(client.isOpen());
    for (const Conformance& c : kConformance) {
        const QByteArray what(c.what);
        if (c.condition
            || !(what.startsWith("48 syntax 2") || what.startsWith("70 with amount 0")
                 || what.startsWith("an unknown") || what.startsWith("62 marks")))
            continue;
        SCOPED_TRACE(c.what);
        if (c.request.command != 48 && sim.fiscalReceiptOpen()) {
            ASSERT_EQ(client.command(60).errorCode(), 0);
        }
        checkAgainstTheManual(c, client);
    }
}

// Every refusal the register has, driven in-process; each answers a code of the manual's table in the
// manual's form, with 0.5 set.
struct Refusal {
    QList<Request> before;
    Request request;
    int code;
    void (*condition)(FiscalRegister&) = nullptr;
};

const QList<Request> kOpen{{48, "1\t0000\t1\t"}};
const QList<Request> kOpenWithBread{{48, "1\t0000\t1\t"}, {49, "Bread\t1\t3.50\t"}};
const QList<Request> kStornoWithBread{{43, "1\t0000\t1\t1\t1\t15-07-26 12:00:00 DST\t02000001\t\t\t\t\t"},
                                      {49, "Bread\t1\t2.00\t"}};

QList<Request> programmed(const QByteArray& plu, const QByteArray& priceType, const QByteArray& price)
{
    return {{107, "P\t" + plu + "\t1\t\t\t" + priceType + "\t" + price + "\t\t\t\t\t\t\tItem " + plu + "\t"}};
}

const Refusal kRefusals[] = {
    {{}, {200, ""}, err::kInvalidCommand},
    {{}, {74, QByteArray(protocol::kMaxRequestData + 1, 'x')}, err::kSyntax},
    {{}, {62, "x\t"}, err::kSyntax},
    {{}, {61, "yesterday\t"}, err::kSyntax},
    {{}, {45, "2\t"}, err::badValueOfParameter(1)},
    {{}, {90, "2\t"}, err::badValueOfParameter(1)},
    {{}, {100, "-1\t"}, err::badValueOfParameter(1)},
    {{}, {100, "x\t"}, err::kSyntax},
    {{}, {44, "0\t"}, err::badValueOfParameter(1)},
    {{}, {80, "\t"}, err::kSyntax},
    {{}, {38, ""}, err::kCoverOpen, [](FiscalRegister& r) { r.setCoverOpen(true); }},
    {{}, {48, "1\t0000\t1\t"}, err::kNoPaper, [](FiscalRegister& r) { r.setPaperOut(true); }},
    {{}, {61, "29-03-26 03:30:00\t"}, err::kWrongDateTime},
    {kOpen, {61, "15-07-26 12:00:00 DST\t"}, err::kReceiptOpen},
    {{{38, ""}}, {61, "15-07-26 12:00:00 DST\t"}, err::kNonFiscalReceiptOpen},
    {{{69, "Z\t"}}, {61, "14-07-26 12:00:00 DST\t"}, -102019}, // ERR_DATETIME_EARLIER_THAN_PREV_Z
    {kOpen, {39, ""}, err::kFiscalReceiptOpen},
    {kOpen, {42, "x\t"}, err::kFiscalReceiptOpen},
    {{}, {39, ""}, err::kReceiptClosed},
    {{}, {42, "x\t"}, err::kReceiptClosed},
    {{{38, ""}}, {42, QByteArray(47, 'x') + '\t'}, err::kSyntax},
    {{}, {43, "1\t0000\t1\t"}, err::kSyntax},
    {{}, {43, "1\t0000\t1\t3\t1\t15-07-26 12:00:00 DST\t02000001\t\t\t\t\t"}, err::badValueOfParameter(4)},
    {{}, {43, "1\t0000\t1\t1\t1\t15-07-26 12:00:00 DST\t02000001\t\t12\t\t\t"}, err::badValueOfParameter(9)},
    {{}, {43, "1\t0000\t1\t1\t1\t29-03-26 03:30:00\t02000001\t\t\t\t\t"}, err::badValueOfParameter(6)},
    {{}, {48, "1\t"}, err::kSyntax},
    {{}, {48, "31\t0000\t1\t"}, err::badValueOfParameter(1)},
    {kOpen, {48, "1\t0000\t1\t"}, err::kReceiptOpen},
    {{{38, ""}}, {48, "1\t0000\t1\t"}, err::kNonFiscalReceiptOpen},
    {{{38, ""}}, {38, ""}, err::kNonFiscalReceiptOpen},
    {{{38, ""}}, {49, "Bread\t1\t3.50\t"}, err::kNonFiscalReceiptOpen},
    {{}, {49, "Bread\t1\t3.50\t"}, err::kReceiptClosed},
    {kOpenWithBread + QList<Request>{{53, "0\t1.00\t"}}, {49, "Milk\t1\t1.00\t"}, err::kPaymentStarted},
    {kOpen, {49, "Huge\t1\t9999999.99\t2\t"}, -111006}, // ERR_R_PLU_QTY_PRC
    {kOpen, {49, "Plus\t1\t9999999.00\t1\t1\t1.00\t"}, err::kOverflow},
    {kOpen + QList<Request>{{49, "Max\t1\t9999999.99\t"}},
     {49, "Cent\t2\t0.01\t"},
     err::kReceiptTotalOverflow},
    {kOpen + QList<Request>{{49, "Max\t1\t9999999.99\t"}, {53, "\t\t"}, {56, ""}} + kOpen,
     {49, "Cent\t1\t0.01\t"},
     err::kDailyRegistersOverflow},
    {kOpen, {49, "Bread\t1\t3.50\t1\t4\t5.00\t"}, err::badValueOfParameter(6)},
    {kOpenWithBread, {49, "Bread\t1\t-3.50\t1\t2\t10.00\t"}, err::badValueOfParameter(5)},
    {kOpen, {49, "Bread\t1\t-3.50\t"}, -111023}, // ERR_R_TRZ_NOT_EXIST
    {kOpen + QList<Request>{{49, "Bread\t1\t10.00\t1\t4\t9.00\t"}},
     {49, "Bread\t1\t-10.00\t"},
     -111021}, // ERR_R_NEGATIVE_SUMVAT
    {kOpen, {58, "5\t"}, err::kPluNotFound},
    {programmed("5", "0", "2.00") + kOpen, {58, "5\t1\t3.00\t"}, -111090}, // ERR_R_PLU_FIX_PRC
    {programmed("6", "2", "2.00") + kOpen, {58, "6\t1\t3.00\t"}, -111089}, // ERR_R_PLU_OVER_MAX_PRC
    {programmed("8", "1", "0.00") + kOpen, {58, "8\t"}, -111007}, // ERR_R_PLU_NO_PRC
    {programmed("9", "0", "9999999.99") + kOpen
         + QList<Request>{{58, "9\t"}, {53, "\t\t"}, {56, ""}, {69, "Z\t"}} + kOpen,
     {58, "9\t0.001\t"},
     -111011}, // ERR_R_OVF_TOTAL
    {programmed("10", "0", "0.01") + kOpen + QList<Request>{{58, "10\t99999.999\t"}},
     {58, "10\t1\t"},
     -111012}, // ERR_R_OVF_QTY
    {kOpen, {58, "0\t"}, err::badValueOfParameter(1)},
    {programmed("5", "0", "2.00") + kOpen, {58, "-5\t"}, -111023}, // ERR_R_TRZ_NOT_EXIST
    {kOpen, {51, ""}, err::kNoTransactions},
    {kOpenWithBread + QList<Request>{{53, "0\t1.00\t"}}, {51, "0\t0\t2\t10.00\t"}, err::kPaymentStarted},
    {kOpenWithBread, {51, "0\t0\t4\t5.00\t"}, err::badValueOfParameter(4)},
    {kOpen + QList<Request>{{49, "Max\t1\t9999999.99\t"}},
     {51, "0\t0\t1\t1.00\t"},
     err::kReceiptTotalOverflow},
    {kOpen + QList<Request>{{49, "Most\t1\t9999999.00\t"}, {53, "\t\t"}, {56, ""}} + kOpen
         + QList<Request>{{49, "Rest\t1\t0.99\t"}},
     {51, "0\t0\t3\t0.01\t"},
     err::kDailyRegistersOverflow},
    {kOpen, {53, "0\t\t"}, err::kNoTransactions},
    {kOpenWithBread, {53, "6\t1.00\t"}, -111057}, // ERR_R_PAY_FOREIGN_DISABLED
    {kStornoWithBread, {53, "0\t3.00\t"}, -111094}, // ERR_R_PAY_STORNO_RESTO
    {kStornoWithBread, {53, "0\t2.00\t"}, err::kNoCash},
    {{}, {53, "0\t\t"}, err::kReceiptClosed},
    {{}, {54, "x\t"}, err::kReceiptClosed},
    {kOpen, {56, ""}, err::kNoTransactions},
    {kOpenWithBread, {56, ""}, err::kPaymentNotStarted},
    {kOpenWithBread + QList<Request>{{53, "0\t1.00\t"}},
     {56, ""},
     -111064}, // ERR_R_AMOUNT_SMALLER_BILLAMOUNT
    {{}, {60, ""}, err::kReceiptClosed},
    {{}, {69, "Y\t"}, err::badValueOfParameter(1)},
    {kOpen, {69, "X\t"}, err::kReceiptOpen},
    {kOpen, {70, "0\t5.00\t"}, err::kReceiptOpen},
    {{}, {70, "1\t5.00\t"}, err::kNoCash},
    {{}, {86, ""}, err::kNoRecords},
    {{}, {123, "2\t"}, err::kNotPossible},
    {{}, {74, "1\t"}, err::kNoRecords},
    {{}, {74, "2\t"}, err::badValueOfParameter(1)},
    {{}, {255, "Nonsense\t\t\t"}, err::badValueOfParameter(1)},
    {{}, {255, "Header\t10\t\t"}, err::badValueOfParameter(2)},
    {{}, {255, "nZreport\t\t5\t"}, err::kNotPermitted},
    {{}, {255, "OperPasw\t0\t1234\t"}, -104001}, // ERR_NEED_SERVICE_JUMPER
    {{}, {255, "PrintColumns\t\t50\t"}, err::badValueOfParameter(3)},
    {{}, {255, "Header\t0\t" + QByteArray(49, 'x') + '\t'}, err::kSyntax},
    {{}, {107, "Q\t"}, err::badValueOfParameter(1)},
    {{}, {107, "P\t0\t1\t\t\t\t1\t\t\t\t\t\t\tX\t"}, err::badValueOfParameter(2)},
    {{}, {107, "R\t5\t"}, err::kPluNotFound},
    {kOpen, {107, "D\tA\t"}, err::kReceiptOpen},
    {programmed("1", "0", "1.00"), {107, "x\t1\t"}, err::kPluDatabaseFull},
    {{}, {107, "N\t"}, err::kEndOfData},
    {programmed("1", "0", "1.00") + kOpen, {107, "A\t1\t2\t"}, err::kReceiptOpen},
    {{}, {124, "\t\t2\t"}, err::kNoRecords},
    {{}, {125, "21\t\t\t"}, err::kEndOfData},
    {{}, {125, "22\t"}, err::badValueOfParameter(1)},
    {{}, {125, "20\t3\t2\t"}, err::badValueOfParameter(3)},
    {{}, {125, "20\t9\t9\t"}, err::kNoRecords},
    {{}, {128, "0\t1\t1\t"}, err::kNoRecords},
    {{}, {128, "0\tZ0009/x.xml\t"}, err::kNoRecords},
    {{}, {128, "2\t"}, err::badValueOfParameter(1)},
    {{}, {128, "1\t"}, err::kEndOfData},
};

TEST(SimRefusals, EachAnswersACodeOfTheManualsTableInTheManualsForm)
{
    for (const Refusal& c : kRefusals) {
        SCOPED_TRACE(testing::Message() << c.request.command << " " << c.request.data.constData());
        FiscalRegister reg("DT000001", QTimeZone("Europe/Bucharest"), [] { return kHostNow; });
        if (c.condition)
            c.condition(reg);
        for (const Request& step : c.before)
            ASSERT_EQ(reg.execute(step.command, step.data).errorCode, 0) << "before: " << step.command;
        const CommandResult result = reg.execute(c.request.command, c.request.data);
        EXPECT_EQ(result.errorCode, c.code);
        EXPECT_NE(protocol::findRegisterError(result.errorCode), nullptr) << result.errorCode;
        EXPECT_TRUE(result.status.test(Status::GeneralError));
        if (c.code == err::kInvalidCommand || c.code == err::kSyntax) {
            EXPECT_TRUE(result.data.isEmpty());
        } else {
            EXPECT_EQ(result.data, QByteArray::number(c.code) + '\t');
        }
    }
}

} // namespace
