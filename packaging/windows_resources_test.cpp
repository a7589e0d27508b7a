// voldex.exe as Windows sees it: its version information, read with the
// system's version calls, its one application manifest, and the Windows
// version its PE header names.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace {

// voldex.exe of this build, found from the test program's own place.
std::wstring program_path() {
    wchar_t self[MAX_PATH];
    DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, n);
    path.erase(path.find_last_of(L"\\/") + 1);
    // The build gives the relative path with forward slashes, but LoadLibraryExW wants
    // backslashes. Each char is widened by itself, which is right for ASCII only.
    for (const char* c = VOLDEX_EXE_FROM_TESTS; *c != '\0'; ++c) path += *c == '/' ? L'\\' : wchar_t(*c);
    return path;
}

std::wstring wide(const char* ascii) { return std::wstring(ascii, ascii + std::char_traits<char>::length(ascii)); }

// The last argument carries the address of the caller's int. Returning TRUE keeps the enumeration
// going; FALSE would stop it at the first name and hide a second manifest.
BOOL CALLBACK count_name(HMODULE, LPCWSTR, LPWSTR, LONG_PTR count) {
    ++*reinterpret_cast<int*>(count);
    return TRUE;
}

}  // namespace

TEST(ProgramResources, VersionInformationNamesTheProgramAndItsVersion) {
    const std::wstring path = program_path();
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u) << "no version information";
    // VerQueryValueW hands back pointers into this block, not copies, so it must outlive fixed and
    // each value read below.
    std::string data(size, '\0');
    ASSERT_TRUE(::GetFileVersionInfoW(path.c_str(), 0, size, data.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(::VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    unsigned major = 0, minor = 0, patch = 0;
    ASSERT_EQ(std::sscanf(VOLDEX_VERSION, "%u.%u.%u", &major, &minor, &patch), 3);
    // Each 32-bit half packs two 16-bit parts: 1.2.3 gives 0x00010002 here and 0x00030000 in the
    // low half, whose fourth part must be 0.
    EXPECT_EQ(fixed->dwFileVersionMS, (major << 16) | minor);
    EXPECT_EQ(fixed->dwFileVersionLS, patch << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    struct Field {
        const wchar_t* name;
        std::wstring value;
    } fields[] = {
        {L"FileVersion", wide(VOLDEX_VERSION)},
        {L"ProductVersion", wide(VOLDEX_VERSION)},
        {L"ProductName", L"voldex"},
        {L"OriginalFilename", L"voldex.exe"},
        {L"CompanyName", L"voldex developers"},
    };
    for (const Field& field : fields) {
        // The strings are kept by language and code page, so a value stored under another pair is
        // not found and the test stops there.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + field.name;
        wchar_t* value = nullptr;
        ASSERT_TRUE(::VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << field.name;
        EXPECT_EQ(std::wstring(value), field.value);
    }
}

TEST(ProgramResources, OneManifestForWindows10WithLongPathsAndUtf8) {
    // Mapped as data, the program's resources can be read without running any of its code.
    HMODULE program = ::LoadLibraryExW(program_path().c_str(), nullptr,
                                       LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(program, nullptr);
    int manifests = 0;
    ::EnumResourceNamesW(program, RT_MANIFEST, count_name, reinterpret_cast<LONG_PTR>(&manifests));
    EXPECT_EQ(manifests, 1) << "the program's own manifest and no other";
    HRSRC found = ::FindResourceW(program, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(found, nullptr) << "the manifest the system reads at start";
    const char* text = static_cast<const char*>(::LockResource(::LoadResource(program, found)));
    // A resource has no terminating null, so its size bounds the copy. The copy is made before
    // FreeLibrary, which ends the life of text.
    std::string manifest(text, ::SizeofResource(program, found));
    ::FreeLibrary(program);
    // These are matched as exact text, quotes and spacing included. Two start at the closing quote
    // of the opening tag, so whatever namespace it names does not matter.
    for (const char* setting : {"<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>",
                                "\">true</longPathAware>", "\">UTF-8</activeCodePage>",
                                "<requestedExecutionLevel level=\"asInvoker\""}) {
        EXPECT_NE(manifest.find(setting), std::string::npos) << setting;
    }
}

// The PE header's subsystem and system versions name the oldest Windows the
// program runs on: Windows 10, as its manifest says, not the linker's 5.2.
TEST(ProgramResources, HeaderNamesWindows10AsTheManifestDoes) {
    HANDLE file = ::CreateFileW(program_path().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    std::string head(4096, '\0');
    DWORD got = 0;
    BOOL read = ::ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &got, nullptr);
    ::CloseHandle(file);
    // Checked only after the handle is closed, since a failed ASSERT returns at once.
    ASSERT_TRUE(read);
    IMAGE_DOS_HEADER dos;
    ASSERT_GE(got, sizeof dos);
    std::memcpy(&dos, head.data(), sizeof dos);
    ASSERT_EQ(dos.e_magic, IMAGE_DOS_SIGNATURE);
    IMAGE_NT_HEADERS64 nt;
    // The offset is signed, so a negative one is refused before the cast below makes it a huge
    // unsigned number.
    ASSERT_GE(dos.e_lfanew, 0);
    // The whole header must lie in the bytes read: with 4096 read and a 264-byte header, the
    // offset may be at most 3832.
    ASSERT_LE(static_cast<DWORD>(dos.e_lfanew) + sizeof nt, got);
    std::memcpy(&nt, head.data() + dos.e_lfanew, sizeof nt);
    ASSERT_EQ(nt.Signature, static_cast<DWORD>(IMAGE_NT_SIGNATURE));
    // Confirms the 64-bit layout that nt was copied as, before its optional header fields are
    // relied on.
    ASSERT_EQ(nt.OptionalHeader.Magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);
    EXPECT_EQ(nt.OptionalHeader.Subsystem, IMAGE_SUBSYSTEM_WINDOWS_CUI);
    EXPECT_EQ(nt.OptionalHeader.MajorSubsystemVersion, 10);
    EXPECT_EQ(nt.OptionalHeader.MinorSubsystemVersion, 0);
    EXPECT_EQ(nt.OptionalHeader.MajorOperatingSystemVersion, 10);
    EXPECT_EQ(nt.OptionalHeader.MinorOperatingSystemVersion, 0);
}
