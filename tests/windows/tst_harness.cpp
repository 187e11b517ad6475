// The harness itself under Wine: a failed check is reported, not swallowed.
#include "WinTest.h"

#include <windows.h>

WT_TEST(failedCheckIsReported)
{
    bool reported = false;
    try {
        WT_CHECK_EQ(std::wstring(L"a"), std::wstring(L"b"));
    } catch (const wintest::Failure &failure) {
        reported = std::string(failure.what()).find("got \"a\", expected \"b\"") != std::string::npos;
    }
    WT_CHECK(reported);
}

WT_TEST(runsAsAWindowsProgram)
{
    wchar_t path[MAX_PATH] = {};
    WT_CHECK(GetModuleFileNameW(nullptr, path, MAX_PATH) > 0);
    WT_CHECK(std::wstring(path).find(L"test_win_harness.exe") != std::wstring::npos);
}
