#include "platform/windows/native/UrlLaunch.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

namespace corvanet::win {
namespace {

bool isAsciiLetter(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

bool isSchemeCharacter(wchar_t c)
{
    return isAsciiLetter(c) || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
}

std::wstring lowered(std::wstring text)
{
    for (wchar_t &c : text)
        if (c >= L'A' && c <= L'Z')
            c = wchar_t(c - L'A' + L'a');
    return text;
}

// The shell wants COM on the calling thread; the caller's apartment is kept
// when it already has one.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;
    ~ComScope()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }

private:
    HRESULT m_hr;
};

} // namespace

UrlCheck checkLaunchableUrl(const std::wstring &url)
{
    for (const wchar_t c : url)
        if (c <= L' ' || c == 0x7f || c == L'"' || (c >= 0x80 && c <= 0x9f) || c == 0x2028 || c == 0x2029
            || c == 0x00a0 || c == 0xfeff)
            return UrlCheck::BadCharacter;
    // scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ), then ':'.
    const size_t colon = url.find(L':');
    if (colon == std::wstring::npos || colon < 2 || !isAsciiLetter(url[0]))
        return UrlCheck::NotAbsolute;
    for (size_t i = 1; i < colon; ++i)
        if (!isSchemeCharacter(url[i]))
            return UrlCheck::NotAbsolute;
    if (colon + 1 == url.size())
        return UrlCheck::NothingAfterScheme;
    if (lowered(url.substr(0, colon)) == L"file")
        return UrlCheck::LocalFile;
    return UrlCheck::Accepted;
}

bool launchUrl(const std::wstring &url)
{
    if (checkLaunchableUrl(url) != UrlCheck::Accepted)
        return false;
    ComScope com;
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // NO_UI: an address nobody takes fails here instead of asking the user
    // to pick a program; NOASYNC: the answer is known before returning.
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = L"open";
    info.lpFile = url.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ShellExecuteExW(&info) != FALSE;
}

} // namespace corvanet::win
