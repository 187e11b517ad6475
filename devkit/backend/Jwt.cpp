/*
 * Signs claims as header.claims.mac, each part in base64url, and checks such tokens again. Both
 * directions compute the MAC over the encoded text before the second dot, so a check does not
 * depend on how JSON would be written out again. In verify, a failed test and a thrown parse error
 * both end as an empty optional.
 */
#include "Jwt.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace devserver {

std::string Jwt::mac(std::string_view data) const
{
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), m_secret.data(), static_cast<int>(m_secret.size()),
              reinterpret_cast<const unsigned char *>(data.data()), data.size(), out, &len))
        throw std::runtime_error("HMAC failed");
    return std::string(reinterpret_cast<char *>(out), len);
}

std::string Jwt::sign(const Json &claims) const
{
    const Json header = {{"alg", "HS256"}, {"typ", "JWT"}};
    const std::string input = base64Url(header.dump()) + '.' + base64Url(claims.dump());
    return input + '.' + base64Url(mac(input));
}

std::optional<Json> Jwt::verify(std::string_view token) const
{
    const auto dot1 = token.find('.');
    const auto dot2 = dot1 == std::string_view::npos ? dot1 : token.find('.', dot1 + 1);
    // Exactly two dots are required: "a.b" and "a.b.c.d" are both refused.
    if (dot2 == std::string_view::npos || token.find('.', dot2 + 1) != std::string_view::npos)
        return std::nullopt;
    try {
        const Json header = Json::parse(fromBase64Url(token.substr(0, dot1)));
        if (!header.is_object() || header.value("alg", "") != "HS256")
            return std::nullopt;
        const std::string expected = mac(token.substr(0, dot2));
        const std::string given = fromBase64Url(token.substr(dot2 + 1));
        // The sizes are compared first because CRYPTO_memcmp reads the same number of bytes from
        // both sides.
        if (given.size() != expected.size() || CRYPTO_memcmp(given.data(), expected.data(), given.size()) != 0)
            return std::nullopt;
        Json claims = Json::parse(fromBase64Url(token.substr(dot1 + 1, dot2 - dot1 - 1)));
        if (!claims.is_object())
            return std::nullopt;
        return claims;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

} // namespace devserver
