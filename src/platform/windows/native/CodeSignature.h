#pragma once

// Whether a file carries a valid Authenticode signature of the pinned
// publisher, checked with WinVerifyTrust before an installer package is run.

#include <string>
#include <string_view>

struct _CERT_CONTEXT;

namespace corvanet::win {

struct SignatureVerdict {
    bool trusted = false;
    // Why the file is not trusted (for the log); empty when trusted.
    std::wstring reason;
};

// The file's signature must be valid and chain to a root the machine trusts
// (WINTRUST_ACTION_GENERIC_VERIFY_V2, no user interface), no certificate of
// the chain but the root may be revoked, and the signer certificate's
// subject common name must be exactly `publisher`. A revocation status that
// cannot be learned (offline, unreachable list) fails the check: the package
// is about to run with the installer's rights. Blocking (it may fetch
// revocation lists); call it off the user-interface thread.
SignatureVerdict verifyPackageSignature(const std::wstring &packagePath, const std::wstring &publisher);

// The subject common name of a certificate ("" when it has none).
std::wstring certificateCommonName(const _CERT_CONTEXT *certificate);

// Whether a signer's common name is the pinned publisher: the same text,
// code unit for code unit; an empty pin matches nothing.
bool isPinnedPublisher(std::wstring_view publisher, std::wstring_view signerCommonName);

} // namespace corvanet::win
