// Registry access and the device identity read from the machine's keys.
#include "WinTest.h"

#include "platform/windows/native/DeviceIdentity.h"
#include "platform/windows/native/Registry.h"

#include <windows.h>

#include <optional>

using namespace corvanet::win;

namespace {

// A key of the test's own under HKCU, removed with everything in it at the end.
struct ScratchKey {
    // The process id keeps two concurrent runs apart, and the tick count separates this run from
    // an earlier one whose id the system has reused.
    std::wstring path = L"Software\\Corvanet-test-" + std::to_wstring(GetCurrentProcessId()) + L"-"
        + std::to_wstring(GetTickCount64());
    // Only deletes, so the key is still absent when a test begins. The first check of
    // missingAndDeletedRegistryValues depends on that, and the other tests must create the key by
    // writing.
    ScratchKey() { deleteRegistryTree(HKEY_CURRENT_USER, path); }
    // A failed WT_CHECK_EQ throws wintest::Failure, so cleanup belongs here, where stack unwinding
    // reaches it.
    ~ScratchKey() { deleteRegistryTree(HKEY_CURRENT_USER, path); }
};

// A value of a fixed machine key that a test changes: put back as it was (or
// removed, with its key when the test made it) however the test ends.
struct SavedMachineValue {
    // Members are initialised in declaration order, and keyExisted and saved are read by way of
    // key and name. These two must therefore stay first.
    std::wstring key;
    std::wstring name;
    bool keyExisted;
    // nullopt means no string could be read. An empty string that was present is a value of its
    // own and is written back as such.
    std::optional<std::wstring> saved;
    // Construct this before the test's first write, since it records whatever the registry holds
    // at that moment. Writing under HKEY_LOCAL_MACHINE normally needs an elevated process on
    // Windows.
    SavedMachineValue(std::wstring k, std::wstring n)
        : key(std::move(k)), name(std::move(n)), keyExisted(registryKeyExists(HKEY_LOCAL_MACHINE, key)),
          saved(readRegistryString(HKEY_LOCAL_MACHINE, key, name))
    {
    }
    ~SavedMachineValue()
    {
        if (saved)
            writeRegistryString(HKEY_LOCAL_MACHINE, key, name, *saved);
        else
            deleteRegistryValue(HKEY_LOCAL_MACHINE, key, name);
        // Removes the whole tree, so it must stay tied to a key that was absent at construction.
        // Dropping the condition would wipe a real system key.
        if (!keyExisted)
            deleteRegistryTree(HKEY_LOCAL_MACHINE, key);
    }
};

// Accepts ASCII digits only: "10" passes, while "6.1", "-1" and "10 " fail.
bool isDecimal(const std::wstring &text)
{
    // The loop below finds nothing wrong with an empty text, so a version that could not be read
    // would otherwise count as a number.
    if (text.empty())
        return false;
    for (wchar_t c : text)
        if (c < L'0' || c > L'9')
            return false;
    return true;
}

} // namespace

WT_TEST(registryStringsRoundTrip)
{
    ScratchKey scratch;
    // Two levels below a key that does not exist yet, so the first write has to create the
    // intermediate keys as well.
    const std::wstring nested = scratch.path + L"\\deeper\\still";
    // The emoji lies outside the basic plane and takes two wchar_t on Windows. The last case needs
    // 10000 bytes before its terminator.
    const std::wstring cases[] = {
        L"plain",
        L"",
        L"{8E2A5C1D-3B4F-4A6E-9C7D-1F2E3D4C5B6A}",
        L"Ünïcödé 中文 \U0001F600",
        std::wstring(5000, L'x'), // beyond any first guess of a buffer
    };
    int n = 0;
    for (const std::wstring &value : cases) {
        const std::wstring name = L"v" + std::to_wstring(n++);
        WT_CHECK(writeRegistryString(HKEY_CURRENT_USER, nested, name, value));
        // The "<missing>" fallback keeps an absent value distinct from the stored empty string of
        // the second case.
        WT_CHECK_EQ(readRegistryString(HKEY_CURRENT_USER, nested, name).value_or(L"<missing>"), value);
    }
    // Overwriting replaces a longer value completely.
    WT_CHECK(writeRegistryString(HKEY_CURRENT_USER, nested, L"v0", L"ab"));
    // v0 held the five characters of "plain", so a stale length or leftover tail would show up
    // after "ab".
    WT_CHECK_EQ(readRegistryString(HKEY_CURRENT_USER, nested, L"v0").value_or(L"<missing>"), std::wstring(L"ab"));
}

WT_TEST(registryDwordsRoundTripAndTypesAreKeptApart)
{
    ScratchKey scratch;
    // The top bit is set and the four bytes differ, so a signed conversion, a truncation or
    // swapped bytes would change the result.
    WT_CHECK(writeRegistryDword(HKEY_CURRENT_USER, scratch.path, L"n", 0xfedcba98));
    WT_CHECK_EQ(readRegistryDword(HKEY_CURRENT_USER, scratch.path, L"n").value_or(0), DWORD(0xfedcba98));
    WT_CHECK(writeRegistryString(HKEY_CURRENT_USER, scratch.path, L"s", L"10"));
    // The text "10" looks like a number on purpose: the stored type decides, and the reader must
    // not parse it.
    WT_CHECK(!readRegistryDword(HKEY_CURRENT_USER, scratch.path, L"s"));
    WT_CHECK(!readRegistryString(HKEY_CURRENT_USER, scratch.path, L"n"));
}

WT_TEST(registryStringsAsOthersStoreThem)
{
    ScratchKey scratch;
    HKEY key = nullptr;
    // The raw API lets the test choose type and byte count itself. ScratchKey has not created the
    // key, so this call does.
    WT_CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, scratch.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                             nullptr)
             == ERROR_SUCCESS);
    // Three characters and no terminator, 6 bytes in all. The registry stores what it is given, so
    // the reader has to end the string itself.
    const wchar_t unterminated[] = {L'a', L'b', L'c'};
    const wchar_t expand[] = L"%SystemRoot%\\x";
    // The written \0 and the literal's own terminator form the double null that ends a
    // REG_MULTI_SZ. sizeof counts both: 9 characters, 18 bytes.
    const wchar_t multi[] = L"one\0two\0";
    RegSetValueExW(key, L"unterminated", 0, REG_SZ, reinterpret_cast<const BYTE *>(unterminated), sizeof(unterminated));
    RegSetValueExW(key, L"expand", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE *>(expand), sizeof(expand));
    RegSetValueExW(key, L"multi", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE *>(multi), sizeof(multi));
    // No check stands between opening and closing, so no failed check can leave the handle open.
    RegCloseKey(key);

    WT_CHECK_EQ(readRegistryString(HKEY_CURRENT_USER, scratch.path, L"unterminated").value_or(L"<missing>"),
                std::wstring(L"abc"));
    // The percent signs come back as stored: the variable is not expanded.
    WT_CHECK_EQ(readRegistryString(HKEY_CURRENT_USER, scratch.path, L"expand").value_or(L"<missing>"),
                std::wstring(L"%SystemRoot%\\x"));
    // A list is refused as a whole instead of being cut down to "one".
    WT_CHECK(!readRegistryString(HKEY_CURRENT_USER, scratch.path, L"multi"));
}

WT_TEST(missingAndDeletedRegistryValues)
{
    ScratchKey scratch;
    WT_CHECK(!registryKeyExists(HKEY_CURRENT_USER, scratch.path));
    WT_CHECK(!readRegistryString(HKEY_CURRENT_USER, scratch.path, L"x"));
    WT_CHECK(!readRegistryDword(HKEY_CURRENT_USER, scratch.path, L"x"));
    WT_CHECK(deleteRegistryValue(HKEY_CURRENT_USER, scratch.path, L"x")); // nothing to delete is no failure

    WT_CHECK(writeRegistryString(HKEY_CURRENT_USER, scratch.path + L"\\a\\b", L"x", L"1"));
    WT_CHECK(writeRegistryString(HKEY_CURRENT_USER, scratch.path, L"x", L"1"));
    // Here the key exists and just the value is absent, unlike the checks above, where the key is
    // missing too.
    WT_CHECK(!readRegistryString(HKEY_CURRENT_USER, scratch.path, L"other"));
    WT_CHECK(deleteRegistryValue(HKEY_CURRENT_USER, scratch.path, L"x"));
    WT_CHECK(!readRegistryString(HKEY_CURRENT_USER, scratch.path, L"x"));
    // Deleting a value leaves a value of the same name in a subkey alone.
    WT_CHECK(readRegistryString(HKEY_CURRENT_USER, scratch.path + L"\\a\\b", L"x").has_value());

    WT_CHECK(deleteRegistryTree(HKEY_CURRENT_USER, scratch.path));
    WT_CHECK(!registryKeyExists(HKEY_CURRENT_USER, scratch.path + L"\\a"));
    WT_CHECK(!registryKeyExists(HKEY_CURRENT_USER, scratch.path));
    WT_CHECK(!deleteRegistryTree(HKEY_CURRENT_USER, L"")); // never the whole hive
    // Shows that the refused call left this part of the hive standing.
    WT_CHECK(registryKeyExists(HKEY_CURRENT_USER, L"Software"));
}

WT_TEST(bracesAreRemovedWhereverTheyStand)
{
    // The third row has unpaired and reversed braces inside the text, so stripping just the first
    // and last character would not pass.
    const struct {
        const wchar_t *in;
        const wchar_t *out;
    } cases[] = {
        {L"{8E2A5C1D-3B4F-4A6E-9C7D-1F2E3D4C5B6A}", L"8E2A5C1D-3B4F-4A6E-9C7D-1F2E3D4C5B6A"},
        {L"8E2A5C1D-3B4F", L"8E2A5C1D-3B4F"},
        {L"a{b}c}{", L"abc"},
        {L"{}", L""},
        {L"", L""},
    };
    for (const auto &c : cases)
        WT_CHECK_EQ(withoutBraces(c.in), std::wstring(c.out));
}

WT_TEST(machineIdIsReadFromTheMachineKeyWithoutBraces)
{
    // Must precede the write below, or the machine's own id would be lost.
    SavedMachineValue saved(kMachineIdKey, kMachineIdValue);
    WT_CHECK(writeRegistryString(HKEY_LOCAL_MACHINE, kMachineIdKey, kMachineIdValue,
                                 L"{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}"));
    WT_CHECK_EQ(readDeviceIdentity().machineId, std::wstring(L"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"));

    WT_CHECK(deleteRegistryValue(HKEY_LOCAL_MACHINE, kMachineIdKey, kMachineIdValue));
    // A missing value gives an empty id. The changed result also shows that the identity is read
    // anew on each call.
    WT_CHECK_EQ(readDeviceIdentity().machineId, std::wstring());
}

WT_TEST(productNameIsReadFromTheCurrentVersionKey)
{
    // The system's real product name is replaced while this test runs and comes back when saved
    // leaves scope.
    SavedMachineValue saved(kCurrentVersionKey, kProductNameValue);
    WT_CHECK(writeRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, kProductNameValue, L"Corvanet Test Edition"));
    WT_CHECK_EQ(readDeviceIdentity().productName, std::wstring(L"Corvanet Test Edition"));
    WT_CHECK(deleteRegistryValue(HKEY_LOCAL_MACHINE, kCurrentVersionKey, kProductNameValue));
    WT_CHECK_EQ(readDeviceIdentity().productName, std::wstring());
}

WT_TEST(versionAgreesWithTheInstalledRelease)
{
    const DeviceIdentity identity = readDeviceIdentity();
    WT_CHECK(isDecimal(identity.majorVersion));
    WT_CHECK(isDecimal(identity.buildNumber));
    // The registry records the release too: from Windows 10 on as a number of
    // its own, before that as the "6.1"-style CurrentVersion.
    std::wstring major;
    if (const auto number = readRegistryDword(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentMajorVersionNumber"))
        major = std::to_wstring(*number);
    else {
        const std::wstring version =
            readRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentVersion").value_or(L"");
        // "6.1" has its dot at index 1, so "6" remains. With no dot, find gives npos and the whole
        // text is kept.
        major = version.substr(0, version.find(L'.'));
    }
    WT_CHECK_EQ(identity.majorVersion, major);
    // The fallback "?" is not decimal, so a missing CurrentBuildNumber cannot match the number
    // checked above.
    WT_CHECK_EQ(identity.buildNumber,
                readRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, L"CurrentBuildNumber").value_or(L"?"));
}
