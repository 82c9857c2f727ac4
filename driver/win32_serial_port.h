#pragma once
// A COM port on Win32, without Qt, so that it builds and is tested on its own: 8 data bits, no parity,
// one stop bit and no flow control at the baud rate given. Every call is blocking and bounded by the
// port's timeouts; driver/serial_link_win.cpp turns it into the driver's link.
#include <cstddef>
#include <string>

namespace plukora::win32 {

class SerialPort {
public:
    enum class Read { Data, Timeout, Broken };

    SerialPort() = default;
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    // `name` is "COM1" or a full device path such as "\\.\COM12". Input that was waiting on the line
    // before we came is dropped. False with errorText() set when the port cannot be opened or set up.
    bool open(const std::wstring& name, unsigned long baudRate);
    void close();
    // False before open() and once the line has failed (a removed adapter, a hung-up peer).
    bool isOpen() const { return m_handle != nullptr && !m_broken; }

    // Hands every byte to the system; false when a byte could not be written within the write timeout
    // (the line then counts as broken) or the port is not open.
    bool write(const char* data, std::size_t size);
    // Waits at most timeoutMs for the first byte, then appends whatever has arrived to `into` without
    // waiting further. timeoutMs 0 only takes what is already there.
    Read read(std::string& into, int timeoutMs);
    // Drops what the system and the driver hold of the input.
    void discardInput();

    unsigned long baudRate() const { return m_baudRate; }
    // Why the last call failed, in the system's words.
    const std::wstring& errorText() const { return m_errorText; }

    // The device path CreateFileW is given for `name`: "COM3" -> "\\.\COM3"; a path that already
    // starts with a backslash is kept.
    static std::wstring devicePath(const std::wstring& name);

private:
    bool setReadTimeouts(unsigned long intervalMs, unsigned long totalMs);
    // One ReadFile of at most `size` bytes appended to `into`; false (and broken) when it fails.
    bool readFile(std::string& into, std::size_t size, bool& gotAny);
    void fail(unsigned long systemError, const std::wstring& what);

    void* m_handle = nullptr;
    unsigned long m_baudRate = 0;
    bool m_broken = false;
    std::wstring m_errorText;
};

} // namespace plukora::win32
