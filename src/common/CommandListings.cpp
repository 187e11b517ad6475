/*
 * Cuts the text output of system commands into lines, fields and names. Trimming is shared by both
 * line splitters, which differ on purpose: one keeps a single empty line and drops repeats, the
 * other drops empty lines and keeps repeats.
 */
#include "common/CommandListings.h"

#include <unordered_set>

namespace corvanet {

bool isListingSpace(char16_t c)
{
    switch (c) {
    case u'\t': case u'\n': case u'\v': case u'\f': case u'\r': case u' ':
    case u'\u0085': case u'\u00A0': case u'\u1680':
    case u'\u2028': case u'\u2029': case u'\u202F': case u'\u205F': case u'\u3000':
        return true;
    default:
        return c >= u'\u2000' && c <= u'\u200A';
    }
}

// The result points into the caller's buffer, so that buffer must outlive it. Text of white space
// alone gives an empty view.
std::u16string_view trimmedListingText(std::u16string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isListingSpace(text[begin]))
        ++begin;
    while (end > begin && isListingSpace(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// "a\r\n\r\nb\na\n" gives "a", "b" and an empty line: the second "a" is a repeat, and the rest
// after the last break is empty. Empty input gives one empty line.
std::vector<std::u16string> distinctTrimmedLines(std::u16string_view text)
{
    std::vector<std::u16string> lines;
    std::unordered_set<std::u16string> seen;
    auto add = [&](std::u16string_view piece) {
        std::u16string line(trimmedListingText(piece));
        // The set keeps its own copy, so the line can be moved into the result afterwards.
        if (seen.insert(line).second)
            lines.push_back(std::move(line));
    };
    const auto isBreak = [](char16_t c) { return c == u'\r' || c == u'\n'; };
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        if (!isBreak(text[i])) {
            ++i;
            continue;
        }
        add(text.substr(start, i - start));
        while (i < text.size() && isBreak(text[i]))
            ++i;
        start = i;
    }
    add(text.substr(start));
    return lines;
}

std::u16string firstCsvField(std::u16string_view line)
{
    const size_t comma = line.find(u',');
    const std::u16string_view field = comma == std::u16string_view::npos ? line : line.substr(0, comma);
    std::u16string out;
    out.reserve(field.size());
    for (char16_t c : field)
        if (c != u'"')
            out.push_back(c);
    return out;
}

std::u16string extractBaseName(std::u16string_view path)
{
    // Either slash counts as a separator; a path ending in one gives an empty name.
    const size_t separator = path.find_last_of(u"\\/");
    return std::u16string(separator == std::u16string_view::npos ? path : path.substr(separator + 1));
}

std::vector<std::u16string> tasklistFirstFields(std::u16string_view output)
{
    std::vector<std::u16string> fields;
    size_t start = 0;
    // start may equal the size, where substr still gives an empty piece; the next step goes past
    // the size and ends the loop.
    while (start <= output.size()) {
        size_t end = output.find(u'\n', start);
        if (end == std::u16string_view::npos)
            end = output.size();
        const std::u16string_view line = trimmedListingText(output.substr(start, end - start));
        // The test is on the whole line, so a line such as "\"\",5" still adds an empty field.
        if (!line.empty())
            fields.push_back(firstCsvField(line));
        start = end + 1;
    }
    return fields;
}

} // namespace corvanet
