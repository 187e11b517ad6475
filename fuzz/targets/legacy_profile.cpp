// The legacy profile file (user.ini) that the first start imports: lines
// "Tenant=", "Ausr=", "Token1=", "Token2=" with values scrambled by decodeStr1.

#include "QtFuzzSupport.h"

#include "core/crypto/Scrambler.h"
#include "core/storage/Config.h"

using namespace corvanet;
using namespace fuzzsupport;

namespace {

using Field = LegacyProfileValue::Field;

// A file written the way the earlier client wrote it, with the input's lines
// as the four values: it must read back exactly.
void checkRoundTrip(const QString &text)
{
    const QStringList plain = text.split(QLatin1Char('\n')).mid(0, 4);
    static const QList<QPair<QString, Field>> keys = {{QStringLiteral("Tenant="), Field::tenant},
                                                      {QStringLiteral("Ausr="), Field::user},
                                                      {QStringLiteral("Token1="), Field::accessToken},
                                                      {QStringLiteral("Token2="), Field::refreshToken}};
    QByteArray file = "[user]\r\n";
    for (qsizetype i = 0; i < plain.size(); ++i)
        file += keys[i].first.toUtf8() + QByteArray::fromStdString(scrambler::encodeStr1(plain[i].toStdString()))
            + "\r\n";
    const auto values = readLegacyProfile(file);
    fuzzExpect(values.has_value(), "a written profile is UTF-8");
    fuzzExpect(values->size() == plain.size(), "every written value is read", std::to_string(values->size()));
    for (qsizetype i = 0; i < plain.size(); ++i) {
        fuzzExpect(values->at(i).field == keys[i].second, "values keep their fields");
        fuzzExpect(values->at(i).value == plain[i], "values read back unchanged", str(plain[i]));
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    startQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes = qbytes(bytesOf(data, size));
    const auto values = readLegacyProfile(bytes);
    if (values) {
        // At most one value per line.
        fuzzExpect(values->size() <= bytes.count('\n') + 1, "at most one value per line");
        checkRoundTrip(QString::fromUtf8(bytes));
    }
    return 0;
}
