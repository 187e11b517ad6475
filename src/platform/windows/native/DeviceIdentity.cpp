/*
 * Gathers the machine id and product name from the registry and the version numbers from ntdll.
 * The parts are independent: a missing registry value becomes an empty text and an unknown version
 * becomes "0", while the rest is still filled in.
 */
#include "platform/windows/native/DeviceIdentity.h"

#include "platform/windows/native/Registry.h"

#include <windows.h>

#include <algorithm>

namespace corvanet::win {
namespace {

// RtlGetVersion tells the true version; GetVersionEx answers what the
// program's manifest claims to support. ntdll is always loaded.
bool trueVersion(RTL_OSVERSIONINFOW &info)
{
    using RtlGetVersionFn = LONG(WINAPI *)(RTL_OSVERSIONINFOW *);
    // Takes no reference on the module, so there is nothing to release.
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return false;
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFn>(
        reinterpret_cast<void *>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (!rtlGetVersion)
        return false;
    info = {};
    // The size must be set before the call, and after the clearing above, which would reset it.
    info.dwOSVersionInfoSize = sizeof(info);
    return rtlGetVersion(&info) == 0;
}

} // namespace

std::wstring withoutBraces(std::wstring id)
{
    // remove_if only moves the kept characters forward, and erase cuts off the rest: "{12AB-34}"
    // becomes "12AB-34".
    id.erase(std::remove_if(id.begin(), id.end(), [](wchar_t c) { return c == L'{' || c == L'}'; }), id.end());
    return id;
}

DeviceIdentity readDeviceIdentity()
{
    DeviceIdentity identity;
    identity.machineId =
        withoutBraces(readRegistryString(HKEY_LOCAL_MACHINE, kMachineIdKey, kMachineIdValue).value_or(L""));
    identity.productName = readRegistryString(HKEY_LOCAL_MACHINE, kCurrentVersionKey, kProductNameValue).value_or(L"");
    RTL_OSVERSIONINFOW info;
    // On failure `info` may never have been filled, so its fields are read only when this is true.
    const bool known = trueVersion(info);
    identity.majorVersion = std::to_wstring(known ? info.dwMajorVersion : 0);
    identity.buildNumber = std::to_wstring(known ? info.dwBuildNumber : 0);
    return identity;
}

} // namespace corvanet::win
