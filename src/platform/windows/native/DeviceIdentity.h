#pragma once

// What identifies this computer to the backend: the machine id, the system's
// major version and build number, and its product name.

#include <string>

namespace corvanet::win {

struct DeviceIdentity {
    std::wstring machineId;    // without braces; empty when the machine has none
    std::wstring majorVersion; // decimal text
    std::wstring buildNumber;  // decimal text
    std::wstring productName;  // empty when the registry does not say
};

// Where the values live (HKEY_LOCAL_MACHINE).
inline constexpr const wchar_t *kMachineIdKey = L"SOFTWARE\\Microsoft\\SQMClient";
inline constexpr const wchar_t *kMachineIdValue = L"MachineId";
inline constexpr const wchar_t *kCurrentVersionKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr const wchar_t *kProductNameValue = L"ProductName";

DeviceIdentity readDeviceIdentity();

// The id as sent: every '{' and '}' removed, wherever they stand.
std::wstring withoutBraces(std::wstring id);

} // namespace corvanet::win
