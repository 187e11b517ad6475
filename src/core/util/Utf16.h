#pragma once

#include <QString>
#include <QStringView>

#include <cstddef>
#include <string_view>

namespace corvanet {

// A QString's own UTF-16 text as plain C++ (for the Qt-free rules in
// src/common), without a copy; valid while the QString is unchanged.
inline std::u16string_view utf16View(const QString &text)
{
    return {QStringView(text).utf16(), std::size_t(text.size())};
}

} // namespace corvanet
