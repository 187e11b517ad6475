#pragma once

// The user's standard folders, the environment's profile folder and the
// running program's folder. Paths use the system's backslashes.

#include <optional>
#include <string>

namespace corvanet::win {

// The documents folder; empty when the system cannot tell (no profile loaded).
std::wstring documentsFolder();
// The roaming application-data folder (%APPDATA%); empty when unknown.
std::wstring roamingAppDataFolder();
// Per-user application support: the roaming folder, then the organisation
// and the application, each only when not empty (as Qt lays it out).
// Empty when the roaming folder is unknown. Nothing is created.
std::wstring applicationDataFolder(const std::wstring &organization, const std::wstring &application);
// An environment variable; nothing when unset, an empty text when set empty.
std::optional<std::wstring> environmentVariable(const std::wstring &name);
// The folder holding the running executable (without a trailing separator).
std::wstring applicationFolder();

} // namespace corvanet::win
