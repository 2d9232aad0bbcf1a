// The Windows module as a file: the version resource as Explorer and installers read
// it, and the side-by-side manifest as the loader applies it.

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Checks the built DLL through the Windows resource functions, without running it. One fixture
// copies the version block into memory and looks up values inside it; the other maps the DLL as
// data and copies its manifest out as text, which the tests search for attributes. The last test
// lets Windows itself parse the manifest. All of them find the file through modulePath, which
// turns the build's UTF-8 path into the wide string these functions take.
std::wstring modulePath()
{
    const std::string utf8 = TALVO_MODULE_FILE;
    // With a length of -1 the count includes the terminating zero: "a.dll" gives 6. The second
    // call fills that many characters, and pop_back then drops the zero from the string.
    std::wstring wide ((size_t) MultiByteToWideChar (CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0), L'\0');
    MultiByteToWideChar (CP_UTF8, 0, utf8.c_str(), -1, wide.data(), (int) wide.size());
    wide.pop_back();
    return wide;
}

class VersionResource : public testing::Test
{
protected:
    void SetUp() override
    {
        DWORD ignored = 0;
        // A size of 0 means failure, so GetLastError is read for the message before any other call
        // can change it.
        const DWORD size = GetFileVersionInfoSizeW (modulePath().c_str(), &ignored);
        ASSERT_GT (size, 0u) << "no version resource, error " << GetLastError();
        info.resize (size);
        ASSERT_TRUE (GetFileVersionInfoW (modulePath().c_str(), 0, size, info.data()));
    }

    // Returns a pointer into `info`, not a copy, so it holds only while that buffer is left alone.
    // A missing path gives null. `length` counts characters for the string entries and bytes for
    // the other values.
    template <typename T>
    const T* value (const std::wstring& path, UINT& length)
    {
        void* data = nullptr;
        length = 0;
        if (! VerQueryValueW (info.data(), path.c_str(), &data, &length))
            return nullptr;
        return static_cast<const T*> (data);
    }

    std::vector<char> info;
};

TEST_F (VersionResource, StringsInUsEnglishWindowsLatin1)
{
    const std::pair<const wchar_t*, const wchar_t*> expected[] = {
        { L"CompanyName", L"Quelmor" }, { L"FileDescription", L"Talvo" }, { L"FileVersion", TALVO_VERSION_W },
        { L"ProductName", L"Talvo" },   { L"ProductVersion", TALVO_VERSION_W },
    };
    for (const auto& [name, text] : expected)
    {
        UINT length = 0;
        // The block's name joins language and code page in hex: 0409 is US English and 04E4 is
        // 1252. The translation entry checked in the next test must name the same pair, since
        // readers use it to find this block.
        const auto* found = value<wchar_t> (std::wstring (L"\\StringFileInfo\\040904E4\\") + name, length);
        ASSERT_NE (found, nullptr) << std::string (name, name + wcslen (name));
        EXPECT_EQ (std::wstring (found), text) << std::string (name, name + wcslen (name));
    }
}

TEST_F (VersionResource, FixedVersionAndTranslation)
{
    UINT length = 0;
    const auto* fixed = value<VS_FIXEDFILEINFO> (L"\\", length);
    ASSERT_NE (fixed, nullptr);
    ASSERT_EQ (length, sizeof (VS_FIXEDFILEINFO));
    EXPECT_EQ (fixed->dwSignature, 0xFEEF04BDu);
    // major.minor.patch.0: the major and minor numbers in the high word, the patch and 0 in the low one.
    const DWORD high = (TALVO_VERSION_MAJOR << 16) | TALVO_VERSION_MINOR, low = TALVO_VERSION_PATCH << 16;
    EXPECT_EQ (fixed->dwFileVersionMS, high);
    EXPECT_EQ (fixed->dwFileVersionLS, low);
    EXPECT_EQ (fixed->dwProductVersionMS, high);
    EXPECT_EQ (fixed->dwProductVersionLS, low);
    EXPECT_EQ (fixed->dwFileType, (DWORD) VFT_DLL);

    // The entry is a list of language and code page pairs; a length of two WORDs means there is
    // exactly one.
    const auto* translation = value<WORD> (L"\\VarFileInfo\\Translation", length);
    ASSERT_NE (translation, nullptr);
    ASSERT_EQ (length, 2 * sizeof (WORD));
    EXPECT_EQ (translation[0], 0x0409);
    EXPECT_EQ (translation[1], 1252);
}

class Manifest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Loading as a data file maps the DLL without running its entry point or loading its
        // imports, yet its resources can still be found.
        module = LoadLibraryExW (modulePath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE (module, nullptr) << "error " << GetLastError();
        // A DLL's own manifest is resource 2 of type RT_MANIFEST.
        HRSRC resource = FindResourceW (module, MAKEINTRESOURCEW (2), MAKEINTRESOURCEW (24));
        ASSERT_NE (resource, nullptr) << "no manifest resource 2";
        // The bytes belong to the mapped module and carry no promised terminator, so they are
        // copied with their explicit size.
        const auto* bytes = static_cast<const char*> (LockResource (LoadResource (module, resource)));
        text.assign (bytes, SizeofResource (module, resource));
    }
    void TearDown() override
    {
        if (module != nullptr)
            FreeLibrary (module);
    }

    // The text of the first element <name ...> that contains `marker`.
    std::string element (const std::string& name, const std::string& marker) const
    {
        // This is a plain text search, not an XML parser. The marker chooses between several
        // elements of one name, such as the assemblyIdentity entries. The result stops before the
        // closing '>', and is empty when nothing matches, which makes the callers' attribute
        // checks fail.
        for (size_t start = text.find ("<" + name); start != std::string::npos; start = text.find ("<" + name, start + 1))
        {
            const auto candidate = text.substr (start, text.find ('>', start) - start);
            if (candidate.find (marker) != std::string::npos)
                return candidate;
        }
        return {};
    }

    HMODULE module = nullptr;
    std::string text;
};

TEST_F (Manifest, RunsAsInvokerWithCommonControls6)
{
    const auto level = element ("requestedExecutionLevel", "level=");
    EXPECT_NE (level.find ("level=\"asInvoker\""), std::string::npos) << level;
    EXPECT_NE (level.find ("uiAccess=\"false\""), std::string::npos) << level;

    const auto controls = element ("assemblyIdentity", "Microsoft.Windows.Common-Controls");
    EXPECT_NE (controls.find ("version=\"6.0.0.0\""), std::string::npos) << controls;
    EXPECT_NE (controls.find ("type=\"win32\""), std::string::npos) << controls;
}

TEST_F (Manifest, IsAcceptedByTheSideBySideLoader)
{
    // The flag tells Windows that lpResourceName is set. The path stays in a named local because
    // lpSource only points at its characters, which must live until the call returns.
    ACTCTXW context {};
    context.cbSize = sizeof (context);
    context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    const auto path = modulePath();
    context.lpSource = path.c_str();
    context.lpResourceName = MAKEINTRESOURCEW (2);
    HANDLE activation = CreateActCtxW (&context);
    // Failure is reported as INVALID_HANDLE_VALUE, not as null, so a null check would miss it.
    ASSERT_NE (activation, INVALID_HANDLE_VALUE) << "error " << GetLastError();
    ReleaseActCtx (activation);
}
} // namespace
