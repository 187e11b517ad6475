/*
 * Seals a byte string with the system's per-user encryption and stores it as marker plus Base64
 * text, and reverses those steps in the opposite order. Unsealing checks the marker first, then
 * the Base64 form, and only then calls the system, so malformed text is turned away early. Both
 * directions pass input through a borrowed DATA_BLOB and receive output in a SystemBlob, which
 * frees it on every return path.
 */
#include "platform/windows/native/UserDataProtection.h"

#include <windows.h>

#include <dpapi.h>

#include <array>

namespace corvanet::win {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverse of kAlphabet. The pad '=' also yields -1, which is how base64Decode refuses a pad in a
// wrong place.
int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Output of the system: freed with LocalFree, cleared first when it held a secret.
class SystemBlob {
public:
    explicit SystemBlob(bool secret) : m_secret(secret) {}
    SystemBlob(const SystemBlob &) = delete;
    SystemBlob &operator=(const SystemBlob &) = delete;
    ~SystemBlob()
    {
        // The pointer is still null when the system call produced no output.
        if (!blob.pbData)
            return;
        if (m_secret)
            SecureZeroMemory(blob.pbData, blob.cbData);
        LocalFree(blob.pbData);
    }
    // Copies by length, so zero bytes inside the data survive; the copy stays valid after the blob
    // is freed.
    std::string bytes() const { return std::string(reinterpret_cast<const char *>(blob.pbData), blob.cbData); }

    DATA_BLOB blob{0, nullptr};

private:
    bool m_secret;
};

// The result only borrows the caller's bytes, which must outlive the system call that uses it.
DATA_BLOB input(std::string_view bytes)
{
    // The API takes a non-const pointer but only reads the input; an empty
    // input still gets a valid address.
    static BYTE none = 0;
    DATA_BLOB in;
    in.cbData = DWORD(bytes.size());
    in.pbData = bytes.empty() ? &none : reinterpret_cast<BYTE *>(const_cast<char *>(bytes.data()));
    return in;
}

} // namespace

std::string base64Encode(std::string_view bytes)
{
    std::string out;
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16
            | unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 | static_cast<unsigned char>(bytes[i + 2]);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One or two bytes remain, and the missing low bits stay zero. "Hi" is 0x48 0x69, so v is
        // 0x486900, the sextets are 18, 6 and 36, and the text is "SGk=".
        unsigned v = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2)
            v |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Pads count only in the last group and only at its end. In "ab=c" the count is 0, so '='
        // reaches base64Value and is refused.
        const int pads = last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        std::array<int, 4> v{};
        for (int k = 0; k < 4 - pads; ++k) {
            v[k] = base64Value(text[i + k]);
            if (v[k] < 0)
                return std::nullopt;
        }
        // Padded places count as 0 here. "SGk=" gives 0x486900 and passes the next check; "SGl="
        // gives 0x486940, whose low byte is not zero, and is refused.
        const unsigned n = unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        // Bits beyond the last byte must be zero, or two texts would decode alike.
        if ((pads == 1 && (n & 0xff) != 0) || (pads == 2 && (n & 0xffff) != 0))
            return std::nullopt;
        out += char(n >> 16 & 0xff);
        if (pads < 2)
            out += char(n >> 8 & 0xff);
        if (pads < 1)
            out += char(n & 0xff);
    }
    return out;
}

bool isProtectedValue(std::string_view stored)
{
    // substr shortens its count to what is there, so a text shorter than the marker compares
    // unequal instead of throwing.
    return stored.substr(0, kProtectedMarker.size()) == kProtectedMarker;
}

std::optional<std::string> protectForUser(std::string_view plain)
{
    DATA_BLOB in = input(plain);
    SystemBlob sealed(false);
    // UI_FORBIDDEN: a policy that would prompt the user fails instead.
    if (!CryptProtectData(&in, L"", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &sealed.blob))
        return std::nullopt;
    return std::string(kProtectedMarker) + base64Encode(sealed.bytes());
}

std::optional<std::string> unprotectForUser(std::string_view stored)
{
    if (!isProtectedValue(stored))
        return std::nullopt;
    const std::optional<std::string> raw = base64Decode(stored.substr(kProtectedMarker.size()));
    if (!raw || raw->empty())
        return std::nullopt;
    DATA_BLOB in = input(*raw);
    // Marked secret so that the system's buffer with the plain bytes is overwritten before it is
    // freed.
    SystemBlob plain(true);
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain.blob))
        return std::nullopt;
    return plain.bytes();
}

bool userDataProtectionWorks()
{
    const std::string probe = "corvanet probe";
    const std::optional<std::string> sealed = protectForUser(probe);
    // An empty optional never equals the probe, so a failed unseal gives false as well.
    return sealed && unprotectForUser(*sealed) == probe;
}

} // namespace corvanet::win
