#pragma once

// Hands an address to the program registered for its scheme.

#include <string>

namespace corvanet::win {

enum class UrlCheck {
    Accepted,
    NotAbsolute,   // no scheme of two or more characters before ':' (a file name, a drive path, "-x")
    BadCharacter,  // white space, a control character or a quote anywhere
    NothingAfterScheme,
    LocalFile,     // "file:" would run or open a program on this machine
};

// Whether `url` is an absolute URL that may be given to the shell. A drive
// letter ("C:\x") is no scheme: schemes of one letter are refused.
UrlCheck checkLaunchableUrl(const std::wstring &url);

// Opens an accepted URL with the shell's "open" verb, without any error
// dialog of the system. False when refused or when no program takes it.
bool launchUrl(const std::wstring &url);

} // namespace corvanet::win
