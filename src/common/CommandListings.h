#pragma once

// Text rules for the output of the system's listing commands ("ipconfig /all",
// "tasklist /FO CSV /NH"). Qt-free, so the Windows platform code and its tests
// share them with the client's core; text is UTF-16 code units, as in QString
// and in Windows' wide strings.

#include <string>
#include <string_view>
#include <vector>

namespace corvanet {

// White space as QString::trimmed() sees it (QChar::isSpace): tab, line feed,
// vertical tab, form feed, carriage return, blank, U+0085, U+00A0, U+1680,
// U+2000-U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool isListingSpace(char16_t c);

// `text` without white space at both ends.
std::u16string_view trimmedListingText(std::u16string_view text);

// The lines of a listing split at every run of CR/LF characters, trimmed,
// without repeats, in order of first appearance. An empty piece (a blank line,
// or the rest after a final line break) counts like any other line: once.
std::vector<std::u16string> distinctTrimmedLines(std::u16string_view text);

// The text before the first "," (all of it without one), every '"' removed.
std::u16string firstCsvField(std::u16string_view line);

// The last path component after turning every "\" into "/".
std::u16string extractBaseName(std::u16string_view path);

// The first fields of a "tasklist /FO CSV /NH" output: the output split at
// every line feed, each line trimmed, empty lines dropped, and of each line
// its first field. Fields may be empty; names are not normalised here.
std::vector<std::u16string> tasklistFirstFields(std::u16string_view output);

} // namespace corvanet
