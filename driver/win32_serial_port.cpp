#include "driver/win32_serial_port.h"

#include "platform/win32_files.h"

#include <windows.h>

#include <algorithm>
#include <limits>

namespace plukora::win32 {

namespace {

// How long a write may take beyond the time its bytes need on the wire; a line that takes longer
// has stalled.
constexpr DWORD kWriteSlackMs = 5000;

HANDLE handleOf(void* handle)
{
    return static_cast<HANDLE>(handle);
}

} // namespace

SerialPort::~SerialPort()
{
    close();
}

std::wstring SerialPort::devicePath(const std::wstring& name)
{
    // Only COM1..COM9 open by their bare names; the device namespace reaches every port.
    if (!name.empty() && name.front() == L'\\')
        return name;
    return L"\\\\.\\" + name;
}

bool SerialPort::open(const std::wstring& name, unsigned long baudRate)
{
    close();
    m_broken = false;
    m_errorText.clear();
    m_baudRate = baudRate;
    if (baudRate == 0) {
        fail(ERROR_INVALID_PARAMETER, L"baud rate 0");
        return false;
    }

    HANDLE handle = CreateFileW(devicePath(name).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        fail(GetLastError(), std::wstring());
        return false;
    }
    m_handle = handle;

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(handle, &dcb)) {
        fail(GetLastError(), std::wstring());
        close();
        return false;
    }
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    // No handshake: the register's cable carries only data. DTR and RTS stay asserted, steady, as a
    // terminal would leave them, and neither side's flow lines nor XON/XOFF hold anything back.
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    // A framing error from line noise must not stop every later read and write until it is cleared:
    // the driver answers noise by asking again.
    dcb.fAbortOnError = FALSE;
    if (!SetCommState(handle, &dcb)) {
        fail(GetLastError(), std::wstring());
        close();
        return false;
    }

    // Writes: the time the bytes need on the wire (a start bit, eight data bits and a stop bit per
    // byte) plus slack. Reads set their own before each ReadFile.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.WriteTotalTimeoutMultiplier = DWORD((10 * 1000 + baudRate - 1) / baudRate);
    timeouts.WriteTotalTimeoutConstant = kWriteSlackMs;
    if (!SetCommTimeouts(handle, &timeouts)) {
        fail(GetLastError(), std::wstring());
        close();
        return false;
    }

    // Whatever the line held before we came answers nothing we asked.
    PurgeComm(handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    return true;
}

void SerialPort::close()
{
    if (m_handle) {
        CloseHandle(handleOf(m_handle));
        m_handle = nullptr;
    }
}

bool SerialPort::write(const char* data, std::size_t size)
{
    if (!isOpen()) {
        if (m_errorText.empty())
            fail(ERROR_INVALID_HANDLE, std::wstring());
        return false;
    }
    std::size_t done = 0;
    // WriteFile takes a DWORD count; a frame is far smaller, but a larger buffer goes in pieces.
    while (done < size) {
        const DWORD chunk = DWORD(std::min<std::size_t>(size - done, std::numeric_limits<DWORD>::max()));
        DWORD written = 0;
        if (!WriteFile(handleOf(m_handle), data + done, chunk, &written, nullptr)) {
            fail(GetLastError(), std::wstring());
            m_broken = true;
            return false;
        }
        done += written;
        if (written < chunk) {
            // The write timeout ran out: the line does not take bytes. A register that cannot be
            // written to is as good as gone.
            fail(ERROR_TIMEOUT,
                 L"wrote " + std::to_wstring(done) + L" of " + std::to_wstring(size) + L" bytes");
            m_broken = true;
            return false;
        }
    }
    return true;
}

bool SerialPort::setReadTimeouts(unsigned long intervalMs, unsigned long totalMs)
{
    COMMTIMEOUTS timeouts{};
    if (!GetCommTimeouts(handleOf(m_handle), &timeouts)) {
        fail(GetLastError(), std::wstring());
        return false;
    }
    timeouts.ReadIntervalTimeout = intervalMs;
    timeouts.ReadTotalTimeoutMultiplier = 0;
    timeouts.ReadTotalTimeoutConstant = totalMs;
    if (!SetCommTimeouts(handleOf(m_handle), &timeouts)) {
        fail(GetLastError(), std::wstring());
        return false;
    }
    return true;
}

bool SerialPort::readFile(std::string& into, std::size_t size, bool& gotAny)
{
    char buffer[4096];
    DWORD got = 0;
    if (!ReadFile(handleOf(m_handle), buffer, DWORD(std::min(size, sizeof buffer)), &got, nullptr)) {
        fail(GetLastError(), std::wstring());
        m_broken = true;
        return false;
    }
    into.append(buffer, got);
    gotAny = got > 0;
    return true;
}

SerialPort::Read SerialPort::read(std::string& into, int timeoutMs)
{
    if (!isOpen()) {
        if (m_errorText.empty())
            fail(ERROR_INVALID_HANDLE, std::wstring());
        return Read::Broken;
    }
    bool gotAny = false;
    if (timeoutMs > 0) {
        // One byte with a total timeout: ReadFile returns as soon as it has come. The documented
        // "return on the first byte" setting (interval and multiplier MAXDWORD) is not honoured by
        // every implementation of the API (Wine waits out the whole timeout), so it is not used.
        if (!setReadTimeouts(0, DWORD(timeoutMs)) || !readFile(into, 1, gotAny)) {
            m_broken = true;
            return Read::Broken;
        }
        if (!gotAny)
            return Read::Timeout;
    }
    // Interval MAXDWORD with both totals 0: ReadFile takes what is buffered and returns at once.
    bool gotMore = false;
    if (!setReadTimeouts(MAXDWORD, 0) || !readFile(into, std::size_t(-1), gotMore)) {
        m_broken = true;
        // The byte that came first is still handed out; the next call reports the failure.
        return gotAny ? Read::Data : Read::Broken;
    }
    return gotAny || gotMore ? Read::Data : Read::Timeout;
}

void SerialPort::discardInput()
{
    if (m_handle)
        PurgeComm(handleOf(m_handle), PURGE_RXABORT | PURGE_RXCLEAR);
}

void SerialPort::fail(unsigned long systemError, const std::wstring& what)
{
    std::wstring text = systemMessage(systemError);
    if (text.empty())
        text = L"system error " + std::to_wstring(systemError);
    m_errorText = what.empty() ? text : what + L": " + text;
}

} // namespace plukora::win32
