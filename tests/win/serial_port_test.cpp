// The Win32 COM port against the register simulator. scripts/test-windows links the Wine prefix's
// COM1 to a simulator's pseudo-terminal and COM2 to one that hangs up after answering each command and
// then waits on a fresh pseudo-terminal, as a register does whose cable is pulled and put back.
#include "driver/win32_serial_port.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace plukora::wintest {

namespace {

using win32::SerialPort;
using Clock = std::chrono::steady_clock;

constexpr unsigned long kBaud = 115200;

long long msSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A 16-bit word as the frames carry it: four nibbles, most significant first, each plus 30h.
std::string word(uint16_t value)
{
    std::string text;
    for (int shift = 12; shift >= 0; shift -= 4)
        text += char(0x30 + ((value >> shift) & 0xF));
    return text;
}

// 01 LEN SEQ CMD DATA 05 BCC 03, with LEN and BCC over the bytes from LEN up to and including 05.
std::string requestFrame(uint8_t seq, uint16_t command, const std::string& data)
{
    const std::string body = std::string(1, char(seq)) + word(command) + data + '\x05';
    const std::string covered = word(uint16_t(0x20 + 4 + body.size())) + body;
    uint16_t sum = 0;
    for (unsigned char c : covered)
        sum = uint16_t(sum + c);
    return '\x01' + covered + word(sum) + '\x03';
}

// Reads until a byte 03 ends a frame or the deadline passes.
std::string readFrame(SerialPort& port, int deadlineMs, SerialPort::Read* last = nullptr)
{
    std::string bytes;
    const auto start = Clock::now();
    SerialPort::Read read = SerialPort::Read::Timeout;
    while (bytes.find('\x03') == std::string::npos && msSince(start) < deadlineMs) {
        read = port.read(bytes, int(deadlineMs - msSince(start)));
        if (read == SerialPort::Read::Broken)
            break;
    }
    if (last)
        *last = read;
    return bytes;
}

// Checks a reply frame to `seq`/`command` the way the register builds one: LEN matches the length,
// the checksum holds, and the eight status bytes follow 04.
void checkReply(const std::string& reply, uint8_t seq, uint16_t command)
{
    ASSERT_TRUE(reply.size() >= 1 + 4 + 1 + 4 + 1 + 8 + 1 + 4 + 1);
    EXPECT_EQ(int(reply.front()), 0x01);
    EXPECT_EQ(int(reply.back()), 0x03);
    EXPECT_EQ(word(uint16_t(0x20 + reply.size() - 1 - 4 - 1)), reply.substr(1, 4));
    EXPECT_EQ(int(uint8_t(reply[5])), int(seq));
    EXPECT_EQ(reply.substr(6, 4), word(command));
    const std::size_t enq = reply.size() - 6;
    EXPECT_EQ(int(reply[enq]), 0x05);
    EXPECT_EQ(int(reply[enq - 9]), 0x04);
    uint16_t sum = 0;
    for (std::size_t i = 1; i <= enq; ++i)
        sum = uint16_t(sum + uint8_t(reply[i]));
    EXPECT_EQ(reply.substr(enq + 1, 4), word(sum));
}

uint8_t protocolNextSeq(uint8_t seq)
{
    return seq == 0xFF ? 0x20 : uint8_t(seq + 1);
}

} // namespace

TEST(SerialPort, DevicePaths)
{
    const struct {
        const wchar_t* name;
        const wchar_t* path;
    } cases[] = {
        {L"COM1", L"\\\\.\\COM1"},
        {L"COM12", L"\\\\.\\COM12"},
        {L"\\\\.\\COM12", L"\\\\.\\COM12"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SerialPort::devicePath(c.name), std::wstring(c.path));
}

TEST(SerialPort, ExchangesFramesWithTheRegister)
{
    SerialPort port;
    ASSERT_TRUE(port.open(L"COM1", kBaud));
    EXPECT_TRUE(port.isOpen());

    // The diagnostics command, twice, to show the port stays usable between exchanges.
    for (uint8_t seq : {uint8_t(0x20), uint8_t(0x21)}) {
        const std::string request = requestFrame(seq, 90, std::string());
        const auto start = Clock::now();
        ASSERT_TRUE(port.write(request.data(), request.size()));
        const std::string reply = readFrame(port, 2000);
        EXPECT_TRUE(msSince(start) < 2000);
        checkReply(reply, seq, 90);
        // The reply's first field is the error code: none.
        EXPECT_EQ(reply.substr(10, 2), std::string("0\t"));
    }

    // A reply left on the line is gone after discardInput, and so is one that was waiting before the
    // port was opened; nothing else arrives.
    for (bool reopen : {false, true}) {
        const uint8_t seq = reopen ? 0x23 : 0x22;
        const std::string request = requestFrame(seq, 90, std::string());
        ASSERT_TRUE(port.write(request.data(), request.size()));
        Sleep(500);
        if (reopen) {
            port.close();
            ASSERT_TRUE(port.open(L"COM1", kBaud));
        } else {
            port.discardInput();
        }
        std::string late;
        EXPECT_EQ(port.read(late, 300), SerialPort::Read::Timeout);
        EXPECT_EQ(late, std::string());
    }
}

TEST(SerialPort, OpensByItsFullDevicePath)
{
    SerialPort port;
    ASSERT_TRUE(port.open(L"\\\\.\\COM1", kBaud));
    const std::string request = requestFrame(0x30, 90, std::string());
    ASSERT_TRUE(port.write(request.data(), request.size()));
    checkReply(readFrame(port, 2000), 0x30, 90);
}

TEST(SerialPort, ReadWaitsItsTimeoutAndNoLonger)
{
    SerialPort port;
    ASSERT_TRUE(port.open(L"COM1", kBaud));
    // Wine's timers and a busy machine add some delay, never less than the wait asked for.
    for (int timeoutMs : {0, 40, 300, 40}) {
        std::string bytes;
        const auto start = Clock::now();
        EXPECT_EQ(port.read(bytes, timeoutMs), SerialPort::Read::Timeout);
        const long long elapsed = msSince(start);
        EXPECT_EQ(bytes, std::string());
        EXPECT_TRUE(elapsed >= timeoutMs - 5);
        EXPECT_TRUE(elapsed < timeoutMs + 250);
    }
}

TEST(SerialPort, ThatDoesNotExistFailsWithAMessage)
{
    SerialPort port;
    EXPECT_FALSE(port.open(L"COM9", kBaud));
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.errorText().empty());
    std::string bytes;
    EXPECT_EQ(port.read(bytes, 10), SerialPort::Read::Broken);
    EXPECT_FALSE(port.write("x", 1));

    EXPECT_FALSE(port.open(L"COM1", 0));
    EXPECT_FALSE(port.errorText().empty());
}

TEST(SerialPort, WhosePeerHangsUpEndsBroken)
{
    SerialPort port;
    ASSERT_TRUE(port.open(L"COM2", kBaud));
    // The register answers a repeated SEQ with its last reply and runs nothing, so every frame here
    // takes a new one, apart from the frames of an earlier run against the same register.
    uint8_t seq = uint8_t(0x20 + GetTickCount() % 0xD0);
    std::string request = requestFrame(seq, 90, std::string());
    ASSERT_TRUE(port.write(request.data(), request.size()));
    checkReply(readFrame(port, 2000), seq, 90);

    // The register hangs up once its answer is taken: a read or a write fails, and the port ends
    // Broken within the deadline instead of waiting out its timeouts for good.
    const auto start = Clock::now();
    SerialPort::Read read = SerialPort::Read::Timeout;
    bool wrote = true;
    for (int attempt = 0; attempt < 20 && read != SerialPort::Read::Broken && wrote; ++attempt) {
        std::string bytes;
        read = port.read(bytes, 200);
        EXPECT_TRUE(bytes.empty());
        if (read != SerialPort::Read::Broken) {
            request = requestFrame(seq = protocolNextSeq(seq), 90, std::string());
            wrote = port.write(request.data(), request.size());
        }
    }
    EXPECT_TRUE(msSince(start) < 3000);
    EXPECT_TRUE(read == SerialPort::Read::Broken || !wrote);
    EXPECT_FALSE(port.isOpen());
    EXPECT_FALSE(port.errorText().empty());
    std::string bytes;
    EXPECT_EQ(port.read(bytes, 10), SerialPort::Read::Broken);
    EXPECT_FALSE(port.write(request.data(), request.size()));

    // The register is back on a fresh line: opening the port again is all it takes.
    ASSERT_TRUE(port.open(L"COM2", kBaud));
    EXPECT_TRUE(port.isOpen());
    request = requestFrame(seq = protocolNextSeq(seq), 90, std::string());
    ASSERT_TRUE(port.write(request.data(), request.size()));
    checkReply(readFrame(port, 2000), seq, 90);
}

} // namespace plukora::wintest
