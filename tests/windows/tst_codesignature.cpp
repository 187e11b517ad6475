// The signature check before an installer package runs: every package that
// cannot be shown to come from the pinned publisher is refused with a reason,
// and the signer's name is read from its certificate.
// Wine cannot produce a file signed into a trusted chain, so the trusted path
// is not exercised here.

#include "ProcessTestSupport.h"

#include "platform/windows/native/CodeSignature.h"

#include <windows.h>
#include <wincrypt.h>

using namespace corvanet::win;
using namespace wintest;

namespace {

const std::wstring kPublisher = L"Corvanet Test Publisher";

// A self-signed certificate with the given subject, in memory only.
class TestCertificate {
public:
    explicit TestCertificate(const wchar_t *subject)
    {
        DWORD size = 0;
        if (!CertStrToNameW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, nullptr, &size, nullptr))
            throw Failure("bad subject " + show(subject));
        m_name.resize(size);
        CertStrToNameW(X509_ASN_ENCODING, subject, CERT_X500_NAME_STR, nullptr, m_name.data(), &size, nullptr);
        CERT_NAME_BLOB blob{size, m_name.data()};
        // A key container of its own, removed with the certificate.
        m_container = L"corvanet-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++s_count);
        if (!CryptAcquireContextW(&m_provider, m_container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_NEWKEYSET))
            throw Failure("no key container: " + std::to_string(GetLastError()));
        HCRYPTKEY key = 0;
        if (!CryptGenKey(m_provider, AT_SIGNATURE, (2048u << 16) | CRYPT_EXPORTABLE, &key))
            throw Failure("no key: " + std::to_string(GetLastError()));
        CryptDestroyKey(key);
        m_certificate = CertCreateSelfSignCertificate(m_provider, &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!m_certificate)
            throw Failure("no certificate: " + std::to_string(GetLastError()));
    }
    ~TestCertificate()
    {
        if (m_certificate)
            CertFreeCertificateContext(m_certificate);
        if (m_provider) {
            CryptReleaseContext(m_provider, 0);
            HCRYPTPROV gone = 0;
            CryptAcquireContextW(&gone, m_container.c_str(), nullptr, PROV_RSA_FULL, CRYPT_DELETEKEYSET);
        }
    }
    TestCertificate(const TestCertificate &) = delete;
    TestCertificate &operator=(const TestCertificate &) = delete;

    PCCERT_CONTEXT get() const { return m_certificate; }

private:
    static inline int s_count = 0;
    std::vector<BYTE> m_name;
    std::wstring m_container;
    HCRYPTPROV m_provider = 0;
    PCCERT_CONTEXT m_certificate = nullptr;
};

bool contains(const std::wstring &text, const std::wstring &part)
{
    return text.find(part) != std::wstring::npos;
}

} // namespace

WT_TEST(packagesThatCannotBeShownToComeFromThePublisherAreRefused)
{
    TempFolder folder;
    const std::wstring textMsi = folder.file(L"package.msi");
    writeFileBytes(textMsi, "not an installer package");
    const std::wstring unsignedProgram = folder.file(L"unsigned setup.exe");
    WT_CHECK(CopyFileW(ownProgramPath().c_str(), unsignedProgram.c_str(), FALSE));

    struct Case {
        const char *what;
        std::wstring path;
        std::wstring publisher;
        std::wstring reasonHolds;
    };
    const Case cases[] = {
        {"empty path", L"", kPublisher, L"no installer package"},
        {"missing file", folder.file(L"gone.msi"), kPublisher, L"missing: " + folder.file(L"gone.msi")},
        {"a folder", folder.path(), kPublisher, L"missing: "},
        {"no publisher pinned", unsignedProgram, L"", L"no publisher configured"},
        {"unsigned program", unsignedProgram, kPublisher, unsignedProgram},
        {"unsigned non-program", textMsi, kPublisher, textMsi},
    };
    for (const Case &c : cases) {
        const SignatureVerdict verdict = verifyPackageSignature(c.path, c.publisher);
        if (verdict.trusted || !contains(verdict.reason, c.reasonHolds))
            fail(__FILE__, __LINE__, std::string(c.what) + ": trusted " + show(verdict.trusted) + ", reason "
                                         + show(verdict.reason));
    }
    // An unsigned file is refused by the signature check itself, with its code.
    const SignatureVerdict unsignedVerdict = verifyPackageSignature(unsignedProgram, kPublisher);
    WT_CHECK(contains(unsignedVerdict.reason, L"(0x800B"));
}

WT_TEST(signerNameIsTheCertificatesCommonName)
{
    const TestCertificate withName(L"CN=Corvanet Test Publisher, O=Someone Else Ltd, C=CN");
    WT_CHECK_EQ(certificateCommonName(withName.get()), kPublisher);
    const TestCertificate withoutName(L"O=Corvanet Test Publisher, C=CN");
    WT_CHECK_EQ(certificateCommonName(withoutName.get()), std::wstring());
    WT_CHECK_EQ(certificateCommonName(nullptr), std::wstring());
}

WT_TEST(onlyTheExactPinnedNameMatches)
{
    struct Case {
        std::wstring pinned;
        std::wstring signer;
        bool matches;
    };
    const Case cases[] = {
        {kPublisher, kPublisher, true},
        {kPublisher, L"corvanet test publisher", false},
        {kPublisher, L"Corvanet Test", false},
        {kPublisher, L"Corvanet Test Publisher Ltd", false},
        {kPublisher, L"Corvanet Test Publisher ", false},
        {kPublisher, L"", false},
        {L"", L"", false},
        {L"", kPublisher, false},
    };
    for (const Case &c : cases)
        if (isPinnedPublisher(c.pinned, c.signer) != c.matches)
            fail(__FILE__, __LINE__, "pinned " + show(c.pinned) + ", signer " + show(c.signer));
}
