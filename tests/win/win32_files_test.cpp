// The Win32 file services on real files in a temporary folder.
#include "platform/win32_files.h"
#include "tests/win/fake_dude.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>

namespace plukora::wintest {

namespace {

using win32::Fault;

// A folder of its own for each test, made in the constructor and emptied and removed in the
// destructor. Tests close their handles before it goes out of scope, since a file held without
// delete sharing could not be deleted.
class TempFolder {
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH] = {};
        GetTempPathW(MAX_PATH, base);
        GUID unique{};
        CoCreateGuid(&unique);
        wchar_t name[64] = {};
        // The text form of a GUID takes 39 characters with its braces and terminator, so it fits
        // the 64 given here.
        StringFromGUID2(unique, name, 64);
        m_path = std::wstring(base) + L"plukora-" + name;
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TempFolder()
    {
        // Everything the cases leave is plain files and empty folders, one level deep.
        WIN32_FIND_DATAW entry{};
        HANDLE search = FindFirstFileW((m_path + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring path = m_path + L"\\" + entry.cFileName;
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                    // The search also returns the entries . and .., which the test on the first
                    // character passes over.
                    if (entry.cFileName[0] != L'.')
                        RemoveDirectoryW(path.c_str());
                } else {
                    // DeleteFileW refuses a read-only file, and the search test leaves one, so the
                    // attributes are cleared first.
                    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                    DeleteFileW(path.c_str());
                }
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
        // This succeeds only on an empty folder, so it comes after the loop and after the search
        // handle is closed.
        RemoveDirectoryW(m_path.c_str());
    }
    // A copy would remove the folder while the other object still used it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::wstring file(const wchar_t* name) const { return m_path + L"\\" + name; }
    const std::wstring& path() const { return m_path; }

    // Creates the file or replaces its content, and returns the full path for the calls that
    // follow. The requested attributes are set last, once the content is written.
    std::wstring write(const wchar_t* name, const std::string& bytes,
                       DWORD attributes = FILE_ATTRIBUTE_NORMAL) const
    {
        const std::wstring path = file(name);
        HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(handle, bytes.data(), DWORD(bytes.size()), &written, nullptr);
        // The handle shares nothing, so while it stayed open a test could not open the file again.
        CloseHandle(handle);
        SetFileAttributesW(path.c_str(), attributes);
        return path;
    }

private:
    std::wstring m_path;
};

// A writer as another program would hold the file: open for writing, letting others read and write
// but not delete or rename.
HANDLE openForWriting(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Asks for the attributes without opening the content, so it also answers while a writer holds the
// file. A folder counts as existing too.
bool exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

} // namespace

TEST(Win32Files, ReadDeniesWritersAndFailsWhileOneHasTheFile)
{
    TempFolder folder;
    // Line ends and bytes outside ASCII are included so that the comparison below shows the
    // content coming back byte for byte.
    const std::string script = "48,1,0000,1\r\n\xE2\x80\x9E\r\n56\r\n";
    const std::wstring path = folder.write(L"__plukora.txt", script);

    // This writer lets others read and write, so the refusal comes from the reading side, which
    // does not agree to share the file with a writer.
    HANDLE writer = openForWriting(path);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const win32::Contents whileWritten = win32::readFileDenyingWriters(path);
    EXPECT_EQ(whileWritten.status.fault, Fault::InUse);
    EXPECT_EQ(whileWritten.status.systemError, static_cast<unsigned long>(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(whileWritten.bytes.empty());
    CloseHandle(writer);

    // Other readers do not stand in the way.
    HANDLE reader = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    const win32::Contents read = win32::readFileDenyingWriters(path);
    EXPECT_TRUE(read.status.ok());
    EXPECT_EQ(read.bytes, script);
    CloseHandle(reader);

    EXPECT_EQ(win32::readFileDenyingWriters(folder.file(L"none.inp")).status.fault, Fault::NotFound);
    // Windows has separate error codes for a missing file and a missing folder on the way to it;
    // both are expected as NotFound.
    EXPECT_EQ(win32::readFileDenyingWriters(folder.file(L"no\\such\\folder.inp")).status.fault,
              Fault::NotFound);
}

TEST(Win32Files, MoveNeverReplacesAndRefusesAFileHeldForWriting)
{
    TempFolder folder;
    const std::wstring dropped = folder.write(L"order.inp", "dropped");
    const std::wstring working = folder.write(L"__plukora.txt", "working");

    const win32::Status onto = win32::moveFileNoReplace(dropped, working);
    EXPECT_EQ(onto.fault, Fault::AlreadyExists);
    EXPECT_TRUE(exists(dropped));
    EXPECT_EQ(win32::readFileDenyingWriters(working).bytes, std::string("working"));

    // With the target gone, the next refusal can only come from the writer on the source, not from
    // a name already taken.
    EXPECT_TRUE(win32::deleteFile(working).ok());
    HANDLE writer = openForWriting(dropped);
    ASSERT_NE(writer, INVALID_HANDLE_VALUE);
    const win32::Status held = win32::moveFileNoReplace(dropped, working);
    EXPECT_EQ(held.fault, Fault::InUse);
    EXPECT_TRUE(exists(dropped));
    EXPECT_FALSE(exists(working));
    CloseHandle(writer);

    EXPECT_TRUE(win32::moveFileNoReplace(dropped, working).ok());
    EXPECT_FALSE(exists(dropped));
    EXPECT_EQ(win32::readFileDenyingWriters(working).bytes, std::string("dropped"));
    // Now the source is missing and the target exists; the missing source is what gets reported.
    EXPECT_EQ(win32::moveFileNoReplace(dropped, working).fault, Fault::NotFound);
}

TEST(Win32Files, DeleteReportsAMissingFileAndOneInUse)
{
    TempFolder folder;
    const std::wstring path = folder.write(L"daf_z.inp", "69,Z");
    HANDLE writer = openForWriting(path);
    EXPECT_EQ(win32::deleteFile(path).fault, Fault::InUse);
    CloseHandle(writer);
    EXPECT_TRUE(win32::deleteFile(path).ok());
    EXPECT_FALSE(exists(path));
    // The second delete of the same path supplies a real system error code for the message lookup
    // below.
    const win32::Status missing = win32::deleteFile(path);
    EXPECT_EQ(missing.fault, Fault::NotFound);
    EXPECT_FALSE(win32::systemMessage(missing.systemError).empty());
}

TEST(Win32Files, SearchListsPlainMatchingFilesInNtfsOrder)
{
    TempFolder folder;
    // The files are created out of order and in mixed case, so the expected list depends on
    // sorting and matching without regard to case.
    folder.write(L"b.inp", "");
    folder.write(L"A.INP", "");
    folder.write(L"_w.inp", "");
    folder.write(L"r.inp", "", FILE_ATTRIBUTE_READONLY);
    folder.write(L"hidden.inp", "", FILE_ATTRIBUTE_HIDDEN);
    folder.write(L"system.inp", "", FILE_ATTRIBUTE_SYSTEM);
    folder.write(L"d.txt", "");
    // Where a volume keeps short 8.3 names, the system's own wildcard search can match this file
    // to *.inp through its short name, yet it must not be listed.
    folder.write(L"e.inpx", "");
    // A folder whose name fits the pattern must be left out as well. Read-only files stay in the
    // list, hidden and system ones do not.
    CreateDirectoryW(folder.file(L"x.inp").c_str(), nullptr);

    // '_' sorts after the letters when names are compared in upper case, as NTFS does.
    const std::vector<std::wstring> expected = {L"A.INP", L"b.inp", L"r.inp", L"_w.inp"};
    EXPECT_EQ(win32::findFiles(folder.path(), L"*.inp"), expected);
    // A trailing backslash on the folder and a pattern in upper case give the same list.
    EXPECT_EQ(win32::findFiles(folder.path() + L"\\", L"*.INP"), expected);
    EXPECT_EQ(win32::findFiles(folder.file(L"missing"), L"*.inp"), std::vector<std::wstring>{});
}

// A folder that is not there is told apart from one without a match; neither is a failure to read.
TEST(Win32Files, SearchTellsAMissingFolderFromAnEmptyOne)
{
    TempFolder folder;
    folder.write(L"a.txt", "");
    win32::Status status;
    EXPECT_TRUE(win32::findFiles(folder.path(), L"*.inp", &status).empty());
    EXPECT_EQ(status.fault, Fault::None) << status.systemError;
    EXPECT_TRUE(win32::findFiles(folder.file(L"missing"), L"*.inp", &status).empty());
    EXPECT_EQ(status.fault, Fault::NotFound) << status.systemError;
    // The status still holds NotFound from the call before, so None afterwards shows that a
    // successful search overwrites it.
    EXPECT_EQ(win32::findFiles(folder.path(), L"*.txt", &status), std::vector<std::wstring>{L"a.txt"});
    EXPECT_EQ(status.fault, Fault::None) << status.systemError;
}

} // namespace plukora::wintest
