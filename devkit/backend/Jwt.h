#pragma once

#include "Common.h"

#include <optional>
#include <string>

namespace devserver {

// HS256 JSON Web Tokens under one secret.
class Jwt {
public:
    explicit Jwt(std::string secret) : m_secret(std::move(secret)) {}

    std::string sign(const Json &claims) const;
    // The claims when the token is well-formed, HS256 and correctly signed;
    // expiry is the caller's business.
    std::optional<Json> verify(std::string_view token) const;

private:
    std::string mac(std::string_view data) const;
    std::string m_secret;
};

} // namespace devserver
