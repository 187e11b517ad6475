/*
 * Reads, writes and deletes registry values and keys, reporting failure through an empty optional
 * or false instead of an exception. Each call opens its own key with just the one access mask it
 * names, does its work and closes the key through the Key guard, so no state is kept between
 * calls. Writing creates a missing key, while reading never does. Deleting something that is
 * already absent counts as success.
 */
#include "platform/windows/native/Registry.h"

#include <vector>

namespace corvanet::win {
namespace {

// Selects the 64-bit view, so a 32-bit build is not redirected to WOW6432Node. Each open, create
// and key deletion here must pass it, or a value written through one view would be missed through
// the other.
constexpr REGSAM kView = KEY_WOW64_64KEY;

// Owns one open key and closes it on scope exit, including the early returns. Copying is disabled
// because two owners would close the same handle twice. Pass out() to one open call per object,
// since it does not close a key already held.
class Key {
public:
    Key() = default;
    Key(const Key &) = delete;
    Key &operator=(const Key &) = delete;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    HKEY *out() { return &m_key; }
    HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool openForWriting(HKEY root, const std::wstring &subKey, Key &key)
{
    return RegCreateKeyExW(root, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | kView, nullptr,
                           key.out(), nullptr)
        == ERROR_SUCCESS;
}

} // namespace

// A missing key, a missing value and a value of another type all give nullopt. REG_EXPAND_SZ text
// comes back as stored, with references such as %PATH% not expanded.
std::optional<std::wstring> readRegistryString(HKEY root, const std::wstring &subKey, const std::wstring &name)
{
    Key key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | kView, key.out()) != ERROR_SUCCESS)
        return std::nullopt;
    // The value may grow between the size query and the read: try again then.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD type = 0;
        DWORD bytes = 0;
        LSTATUS status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes);
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // The extra element leaves room beyond the reported size, also when that is an odd number
        // of bytes: 7 bytes give 3 + 1 elements, or 8 bytes.
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = DWORD(buffer.size() * sizeof(wchar_t));
        status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(buffer.data()),
                                  &size);
        if (status == ERROR_MORE_DATA)
            continue;
        // The type is checked again because the value may have been replaced since the size query.
        if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ))
            return std::nullopt;
        // Stored strings need not end in a terminator, and may hold several.
        const size_t chars = size / sizeof(wchar_t);
        // size now holds the bytes actually read, so the text is built from that count and then
        // cut at the first terminator, if there is one.
        std::wstring value(buffer.data(), chars);
        if (const size_t end = value.find(L'\0'); end != std::wstring::npos)
            value.resize(end);
        return value;
    }
    return std::nullopt;
}

std::optional<DWORD> readRegistryDword(HKEY root, const std::wstring &subKey, const std::wstring &name)
{
    Key key;
    if (RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | kView, key.out()) != ERROR_SUCCESS)
        return std::nullopt;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    // A value longer than four bytes fails the call, and a shorter one or another type is caught
    // by the checks after it, so a partly filled number is never returned.
    if (RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE *>(&value), &size)
            != ERROR_SUCCESS
        || type != REG_DWORD || size != sizeof(value))
        return std::nullopt;
    return value;
}

bool writeRegistryString(HKEY root, const std::wstring &subKey, const std::wstring &name, const std::wstring &value)
{
    Key key;
    if (!openForWriting(root, subKey, key))
        return false;
    // The size is in bytes and includes the terminator: "abc" is stored as 8 bytes.
    const DWORD bytes = DWORD((value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(value.c_str()), bytes)
        == ERROR_SUCCESS;
}

bool writeRegistryDword(HKEY root, const std::wstring &subKey, const std::wstring &name, DWORD value)
{
    Key key;
    if (!openForWriting(root, subKey, key))
        return false;
    return RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value),
                          sizeof(value))
        == ERROR_SUCCESS;
}

// True means the value is gone, whether it was removed now or the key or value did not exist.
bool deleteRegistryValue(HKEY root, const std::wstring &subKey, const std::wstring &name)
{
    Key key;
    const LSTATUS opened = RegOpenKeyExW(root, subKey.c_str(), 0, KEY_SET_VALUE | kView, key.out());
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;
    if (opened != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegDeleteValueW(key.get(), name.c_str());
    return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
}

bool deleteRegistryTree(HKEY root, const std::wstring &subKey)
{
    // An empty sub-key would empty the root itself.
    if (subKey.empty())
        return false;
    Key parent;
    const size_t slash = subKey.find_last_of(L'\\');
    // Splits the path at the last backslash, since a key is deleted by name through its parent:
    // "Software\A\B" gives parent "Software\A" and leaf "B". Without a backslash the parent path
    // is empty, which opens the root itself.
    const std::wstring parentPath = slash == std::wstring::npos ? std::wstring() : subKey.substr(0, slash);
    const std::wstring leaf = slash == std::wstring::npos ? subKey : subKey.substr(slash + 1);
    const LSTATUS opened = RegOpenKeyExW(root, parentPath.c_str(), 0, KEY_ALL_ACCESS | kView, parent.out());
    if (opened == ERROR_FILE_NOT_FOUND)
        return true;
    if (opened != ERROR_SUCCESS)
        return false;
    const LSTATUS status = RegDeleteTreeW(parent.get(), leaf.c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
        return false;
    // Makes sure the leaf key itself is gone as well as its contents; not finding it any more is
    // success.
    const LSTATUS removed = RegDeleteKeyExW(parent.get(), leaf.c_str(), kView, 0);
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

bool registryKeyExists(HKEY root, const std::wstring &subKey)
{
    Key key;
    // A key that exists but denies query access also gives false.
    return RegOpenKeyExW(root, subKey.c_str(), 0, KEY_QUERY_VALUE | kView, key.out()) == ERROR_SUCCESS;
}

} // namespace corvanet::win
