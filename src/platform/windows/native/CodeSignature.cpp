/*
 * Decides whether an installer package may be trusted. verifyPackageSignature() first turns away
 * unusable input, then has WinVerifyTrust check the file's signature and chain, and finally
 * compares the signer's common name with the pinned publisher. Refusals are built by refuse() and
 * carry a reason for the log. The verify call leaves state open that the signer lookup reads, so
 * the closing call has to come last.
 */
#include "platform/windows/native/CodeSignature.h"

#include "platform/windows/native/ProcessRunner.h"

#include <windows.h>
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>

namespace corvanet::win {
namespace {

SignatureVerdict refuse(std::wstring reason)
{
    return {false, std::move(reason)};
}

// The cast shows the negative status as its bit pattern: TRUST_E_NOSIGNATURE gives "0x800B0100",
// ten characters that fit the buffer with their NUL.
std::wstring hex(LONG status)
{
    wchar_t text[16];
    std::swprintf(text, 16, L"0x%08lX", static_cast<unsigned long>(status));
    return text;
}

// What went wrong, in words for the log, with the code for support.
std::wstring describe(LONG status)
{
    const wchar_t *what = nullptr;
    switch (static_cast<HRESULT>(status)) {
    case TRUST_E_NOSIGNATURE: what = L"not signed"; break;
    case TRUST_E_SUBJECT_FORM_UNKNOWN: what = L"not a file type that carries a signature"; break;
    case TRUST_E_BAD_DIGEST: what = L"changed after it was signed"; break;
    case TRUST_E_EXPLICIT_DISTRUST: what = L"signer explicitly distrusted on this machine"; break;
    case TRUST_E_SUBJECT_NOT_TRUSTED: what = L"signature not trusted"; break;
    case CERT_E_UNTRUSTEDROOT: what = L"certificate chain ends in a root this machine does not trust"; break;
    case CERT_E_CHAINING: what = L"certificate chain incomplete"; break;
    case CERT_E_EXPIRED: what = L"certificate expired and the signature has no valid time stamp"; break;
    case CERT_E_REVOKED: what = L"certificate revoked"; break;
    // All three mean the status is unknown, not that a certificate was revoked, so they share one
    // text.
    case CERT_E_REVOCATION_FAILURE:
    case CRYPT_E_REVOCATION_OFFLINE:
    case CRYPT_E_NO_REVOCATION_CHECK: what = L"revocation status could not be checked"; break;
    case CERT_E_WRONG_USAGE: what = L"certificate not meant for code signing"; break;
    default: what = L"signature check failed"; break;
    }
    return std::wstring(what) + L" (" + hex(status) + L": " + systemMessage(static_cast<unsigned long>(status))
        + L")";
}

} // namespace

std::wstring certificateCommonName(const _CERT_CONTEXT *certificate)
{
    if (!certificate)
        return {};
    auto *oid = const_cast<char *>(szOID_COMMON_NAME);
    // The first call only measures, counting the final NUL: a name "Abc" gives 4, the buffer gets
    // 4 characters and is cut to 3 below. A count of 1 is the NUL alone, meaning no such name.
    const DWORD n = CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (n <= 1)
        return {};
    std::wstring name(n, L'\0');
    CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, oid, name.data(), n);
    name.resize(n - 1); // the count includes the final NUL
    return name;
}

bool isPinnedPublisher(std::wstring_view publisher, std::wstring_view signerCommonName)
{
    // Without the empty test, an empty pin would match a certificate that has no common name.
    return !publisher.empty() && publisher == signerCommonName;
}

SignatureVerdict verifyPackageSignature(const std::wstring &packagePath, const std::wstring &publisher)
{
    if (packagePath.empty())
        return refuse(L"no installer package");
    // Checked ahead of the signature so that a missing file or a folder gets a plain reason
    // instead of a trust error code.
    const DWORD attributes = GetFileAttributesW(packagePath.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
        return refuse(L"installer package missing: " + packagePath);
    if (publisher.empty())
        return refuse(L"no publisher configured");

    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = packagePath.c_str();

    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    // Asks for revocation checks along the whole chain; the provider flag below takes the root
    // out.
    data.fdwRevocationChecks = WTD_REVOKE_WHOLECHAIN;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    // Keeps the provider's state in hWVTStateData after the call, which the signer lookup needs.
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // Roots are trust anchors of the machine and have no one to revoke them.
    data.dwProvFlags = WTD_REVOCATION_CHECK_CHAIN_EXCLUDE_ROOT;

    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    const LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    SignatureVerdict verdict;
    // Anything but ERROR_SUCCESS is a refusal, including codes that describe() has no words for.
    if (status != ERROR_SUCCESS) {
        verdict = refuse(describe(status) + L": " + packagePath);
    } else {
        // Stays empty if a lookup step below yields nothing. The publisher is known to be
        // non-empty here, so an empty signer cannot match and the package is refused.
        std::wstring signer;
        if (CRYPT_PROVIDER_DATA *provider = WTHelperProvDataFromStateData(data.hWVTStateData)) {
            CRYPT_PROVIDER_SGNR *first = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
            // Element 0 is the signer's own certificate; later elements lead towards the root. The
            // name is copied out because the certificate belongs to the state closed below.
            if (first && first->csCertChain > 0 && first->pasCertChain)
                signer = certificateCommonName(first->pasCertChain[0].pCert);
        }
        if (isPinnedPublisher(publisher, signer))
            verdict = {true, {}};
        else
            verdict = refuse(L"signed by \"" + signer + L"\", not by the publisher \"" + publisher + L"\": "
                             + packagePath);
    }
    // Frees the state of the verify call, after a failed check as well as a passed one. It must be
    // the same `data`, which holds the state handle, and its return value does not affect the
    // verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return verdict;
}

} // namespace corvanet::win
