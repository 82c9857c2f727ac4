#include "platform/win32_files.h"

#include <windows.h>

#include <shlwapi.h>

#include <algorithm>

namespace plukora::win32 {

namespace {

Status failure(DWORD error)
{
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return {Fault::NotFound, error};
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return {Fault::InUse, error};
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: return {Fault::AlreadyExists, error};
    default: return {Fault::Other, error};
    }
}

Status lastFailure()
{
    return failure(GetLastError());
}

class Handle {
public:
    explicit Handle(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~Handle()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return m_handle; }
    bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

class Search {
public:
    explicit Search(HANDLE handle)
        : m_handle(handle)
    {
    }
    ~Search()
    {
        if (m_handle != INVALID_HANDLE_VALUE)
            FindClose(m_handle);
    }
    Search(const Search&) = delete;
    Search& operator=(const Search&) = delete;

    HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

} // namespace

Contents readFileDenyingWriters(const std::wstring& path)
{
    Contents result;
    Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
        result.status = lastFailure();
        return result;
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) && size.QuadPart > 0)
        result.bytes.reserve(size_t(size.QuadPart));
    char buffer[64 * 1024];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
            result.status = lastFailure();
            result.bytes.clear();
            return result;
        }
        if (got == 0)
            break;
        result.bytes.append(buffer, got);
    }
    return result;
}

Status moveFileNoReplace(const std::wstring& from, const std::wstring& to)
{
    // No MOVEFILE_REPLACE_EXISTING: an existing target makes the move fail. No MOVEFILE_COPY_ALLOWED
    // either, so the move stays a rename and never leaves a half-copied target behind.
    if (MoveFileExW(from.c_str(), to.c_str(), 0))
        return {};
    return lastFailure();
}

Status deleteFile(const std::wstring& path)
{
    if (DeleteFileW(path.c_str()))
        return {};
    return lastFailure();
}

std::vector<std::wstring> findFiles(const std::wstring& folder, const std::wstring& pattern, Status* status)
{
    const auto failed = [status](DWORD error) {
        if (!status)
            return;
        status->systemError = error;
        status->fault
            = error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ? Fault::NotFound : Fault::Other;
    };
    if (status)
        *status = {};
    std::wstring query = folder;
    if (!query.empty() && query.back() != L'\\' && query.back() != L'/')
        query += L'\\';
    query += pattern;

    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry{};
    Search search(
        FindFirstFileExW(query.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0));
    if (search.get() == INVALID_HANDLE_VALUE) {
        // No match is an empty folder; anything else is a folder that could not be searched.
        if (const DWORD error = GetLastError(); error != ERROR_FILE_NOT_FOUND && error != ERROR_NO_MORE_FILES)
            failed(error);
        return names;
    }
    constexpr DWORD skipped = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
    do {
        if (entry.dwFileAttributes & skipped)
            continue;
        // The search also matches the short 8.3 names, so that "*.inp" would find "order.inpx";
        // only the long name counts.
        if (!PathMatchSpecW(entry.cFileName, pattern.c_str()))
            continue;
        names.emplace_back(entry.cFileName);
    } while (FindNextFileW(search.get(), &entry));
    if (const DWORD error = GetLastError(); error != ERROR_NO_MORE_FILES) {
        // A search that broke off partway (a share that went away) is not the whole folder.
        failed(error);
        names.clear();
        return names;
    }

    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE)
               == CSTR_LESS_THAN;
    });
    return names;
}

std::wstring systemMessage(unsigned long error)
{
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                            | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text(buffer ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return text;
}

} // namespace plukora::win32
