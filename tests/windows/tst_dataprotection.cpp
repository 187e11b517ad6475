// Secrets sealed for the current user: round trips, and stored values that
// were altered or are of another format are refused.
#include "WinTest.h"

#include "platform/windows/native/UserDataProtection.h"

#include <optional>
#include <string>

using namespace corvanet::win;

namespace {

std::string sealedBlob(const std::string &stored)
{
    return base64Decode(std::string_view(stored).substr(kProtectedMarker.size())).value_or("");
}

std::string withBlob(const std::string &blob)
{
    return std::string(kProtectedMarker) + base64Encode(blob);
}

bool isBase64Text(std::string_view text)
{
    for (char c : text)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/'
              || c == '='))
            return false;
    return true;
}

} // namespace

WT_TEST(base64KnownVectors)
{
    const struct {
        std::string plain;
        const char *encoded;
    } cases[] = {{"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
                 {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
                 {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00?", 4), "//4APw=="}};
    for (const auto &c : cases) {
        WT_CHECK_EQ(base64Encode(c.plain), std::string(c.encoded));
        WT_CHECK(base64Decode(c.encoded) == std::optional<std::string>(c.plain));
    }
}

WT_TEST(base64RefusesMalformedText)
{
    const char *cases[] = {
        "Zg=",      // not a whole group
        "Zh==",     // bits beyond the last byte
        "Zm9=",     // the same with one pad
        "Zm9v!A==", // a character outside the alphabet
        "Zg==Zg==", // padding before the end
        "=Zm9",     // padding first
        "Zm9v\n",   // line ends are not part of the stored form
        "Z===",
    };
    for (const char *text : cases)
        if (base64Decode(text))
            wintest::fail(__FILE__, __LINE__, std::string("accepted ") + wintest::show(text));
}

WT_TEST(valuesRoundTripForThisUser)
{
    std::string binary;
    for (int i = 0; i < 256; ++i)
        binary += char(i);
    const std::string cases[] = {
        "",
        "eyJhbGciOiJIUzI1NiJ9.eyJleHAiOjE3MDAwMDAwMDB9.c2lnbmF0dXJl",
        binary,
        std::string(3, '\0'),
        std::string(20000, 's'),
    };
    for (const std::string &plain : cases) {
        const std::optional<std::string> stored = protectForUser(plain);
        WT_CHECK(stored.has_value());
        WT_CHECK(isProtectedValue(*stored));
        WT_CHECK(isBase64Text(std::string_view(*stored).substr(kProtectedMarker.size())));
        if (plain.size() > 8)
            WT_CHECK(stored->find(plain) == std::string::npos);
        const std::optional<std::string> opened = unprotectForUser(*stored);
        WT_CHECK(opened.has_value());
        WT_CHECK(*opened == plain);
    }
    WT_CHECK(userDataProtectionWorks());
}

WT_TEST(clearValuesAreNotTakenForProtectedOnes)
{
    const char *cases[] = {"", "eyJhbGciOiJIUzI1NiJ9.e30.x", "cvw1", "CVW1:AAAA", " cvw1:AAAA", "cvp1:AAAA"};
    for (const char *value : cases) {
        WT_CHECK(!isProtectedValue(value));
        WT_CHECK(!unprotectForUser(value));
    }
}

WT_TEST(alteredOrForeignValuesAreRefused)
{
    const std::optional<std::string> stored = protectForUser("refresh-token-value");
    WT_CHECK(stored.has_value());
    const std::string blob = sealedBlob(*stored);
    WT_CHECK(blob.size() > 16);

    auto flipped = [&](size_t at) {
        std::string b = blob;
        b[at] = char(b[at] ^ 0x01);
        return withBlob(b);
    };
    const struct {
        const char *what;
        std::string value;
    } cases[] = {
        {"byte flipped at the start", flipped(0)},
        {"byte flipped in the middle", flipped(blob.size() / 2)},
        {"byte flipped at the end", flipped(blob.size() - 1)},
        {"blob truncated", withBlob(blob.substr(0, blob.size() - 8))},
        {"blob cut to half", withBlob(blob.substr(0, blob.size() / 2))},
        {"text truncated", stored->substr(0, stored->size() - 1)},
        {"nothing after the marker", std::string(kProtectedMarker)},
        {"not Base64 after the marker", std::string(kProtectedMarker) + "not base64!"},
        {"another format's marker", "cvp1:" + stored->substr(kProtectedMarker.size())},
        {"no marker", stored->substr(kProtectedMarker.size())},
        {"bytes that were never sealed", withBlob(std::string(64, 'x'))},
    };
    for (const auto &c : cases)
        if (const std::optional<std::string> opened = unprotectForUser(c.value))
            wintest::fail(__FILE__, __LINE__, std::string(c.what) + ": opened as " + wintest::show(*opened));
    // The original still opens: the cases were copies.
    WT_CHECK(unprotectForUser(*stored) == std::optional<std::string>("refresh-token-value"));
}
