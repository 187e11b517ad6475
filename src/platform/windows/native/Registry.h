#pragma once

// Small typed access to registry values. Reads look at the 64-bit view, so a
// 32-bit build sees the same machine values as the system's own tools.

#include <windows.h>

#include <optional>
#include <string>

namespace corvanet::win {

// A REG_SZ or REG_EXPAND_SZ value as stored (not expanded); nothing when the
// key or value is missing, has another type or cannot be read.
std::optional<std::wstring> readRegistryString(HKEY root, const std::wstring &subKey, const std::wstring &name);
// A REG_DWORD value; nothing when missing or of another type.
std::optional<DWORD> readRegistryDword(HKEY root, const std::wstring &subKey, const std::wstring &name);

// Writes create the key when needed. All return false on any failure.
bool writeRegistryString(HKEY root, const std::wstring &subKey, const std::wstring &name, const std::wstring &value);
bool writeRegistryDword(HKEY root, const std::wstring &subKey, const std::wstring &name, DWORD value);
// True when the value is gone afterwards (also when it never existed).
bool deleteRegistryValue(HKEY root, const std::wstring &subKey, const std::wstring &name);
// Removes the key with everything below it; true when it is gone afterwards.
bool deleteRegistryTree(HKEY root, const std::wstring &subKey);
bool registryKeyExists(HKEY root, const std::wstring &subKey);

} // namespace corvanet::win
