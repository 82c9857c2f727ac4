// A shop program's writer, for the end-to-end tests of plukora.exe: creates FILE under its final
// name, writes the first line, holds the file open for MS milliseconds while sharing it only for
// reading (as most writers do), then writes the other lines and closes it. Lines end in CR LF.
//
//   plukora_hold_writer FILE MS LINE...
#include <windows.h>

#include <cwchar>
#include <string>

namespace {

bool writeLine(HANDLE file, const wchar_t* text)
{
    std::string bytes;
    for (const wchar_t* c = text; *c; ++c)
        bytes += char(*c); // the test passes ASCII only
    bytes += "\r\n";
    DWORD written = 0;
    return WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4)
        return 2;
    HANDLE file = CreateFileW(argv[1], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 3;
    bool ok = writeLine(file, argv[3]);
    FlushFileBuffers(file);
    Sleep(DWORD(std::wcstoul(argv[2], nullptr, 10)));
    for (int n = 4; n < argc && ok; ++n)
        ok = writeLine(file, argv[n]);
    return CloseHandle(file) && ok ? 0 : 4;
}
