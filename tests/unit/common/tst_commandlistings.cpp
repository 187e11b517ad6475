// The Qt-free listing rules against the Qt behaviour they must keep: the
// Windows build has no Qt, so any drift would only show there.

#include "common/CommandListings.h"
#include "support/TestMain.h"

#include <QRegularExpression>
#include <QtTest>

using namespace corvanet;

namespace {

// The view points into the caller's QString and copies nothing, so it may be used only while that
// string lives and stays unchanged. Its size counts UTF-16 code units, so an emoji outside the BMP
// counts as two.
std::u16string_view utf16(const QString &text)
{
    return {QStringView(text).utf16(), size_t(text.size())};
}

QStringList toList(const std::vector<std::u16string> &texts)
{
    QStringList out;
    for (const std::u16string &text : texts)
        out << QString::fromStdU16String(text);
    return out;
}

// Every white-space character once, and a few look-alikes that are not.
QString allSpaces()
{
    QString spaces;
    // The counter is wider than 16 bits so that it can pass 0xFFFF and end the loop; a char16_t
    // would wrap to 0 and run forever.
    for (char32_t c = 0; c <= 0xFFFF; ++c)
        if (QChar(char16_t(c)).isSpace())
            spaces += QChar(char16_t(c));
    return spaces;
}

} // namespace

class CommandListingsTest : public QObject {
    Q_OBJECT

private slots:
    void spaceSetIsQtsForEveryCodeUnit()
    {
        for (char32_t c = 0; c <= 0xFFFF; ++c)
            QVERIFY2(isListingSpace(char16_t(c)) == QChar(char16_t(c)).isSpace(),
                     qPrintable(QStringLiteral("U+%1").arg(quint32(c), 4, 16, QLatin1Char('0'))));
    }

    void rulesMatchQt_data()
    {
        QTest::addColumn<QString>("text");
        const QString spaces = allSpaces();
        QTest::newRow("every space around a line") << spaces + QStringLiteral("DNS Servers: 192.0.2.53") + spaces;
        QTest::newRow("zero-width space is kept") << QStringLiteral("\u200Bx\u200B \uFEFF");
        QTest::newRow("runs of breaks, trailing break") << QStringLiteral("\r\n a\r\r\n\nb \n\r c\r\n");
        QTest::newRow("blank lines and repeats") << QStringLiteral("a\n \n\u3000\nA\na\t\n");
        QTest::newRow("empty") << QString();
        QTest::newRow("only breaks") << QStringLiteral("\r\n\n");
        QTest::newRow("csv lines")
            << QStringLiteral("\"a,b.exe\",\"1\"\r\n  \"\"\"q\"\".exe\",2\r\n,\r\nno-comma\r\n\u00A0\r\n\"C:\\x\\Y.EXE\",\"3\"");
        QTest::newRow("non-BMP text") << QStringLiteral("\U0001F600,x\n\u2003\U0001F600\u2003");
    }

    // The same answers as the Qt code these rules came from.
    void rulesMatchQt()
    {
        QFETCH(QString, text);

        QString trimmed = text.trimmed();
        QCOMPARE(QString::fromStdU16String(std::u16string(trimmedListingText(utf16(text)))), trimmed);

        // A run of breaks splits once, but a run at the start or end still leaves an empty piece.
        // "\r\n\n" therefore splits into two empty pieces, and the duplicate check keeps one of
        // them.
        static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
        QStringList distinct;
        for (const QString &piece : text.split(lineBreaks))
            if (!distinct.contains(piece.trimmed()))
                distinct << piece.trimmed();
        QCOMPARE(toList(distinctTrimmedLines(utf16(text))), distinct);

        QStringList fields;
        for (const QString &raw : text.split(QLatin1Char('\n'))) {
            const QString line = raw.trimmed();
            // The cut comes before the quotes go, so a comma inside quotes still ends the field:
            // "a,b.exe" in quotes yields a. Without a comma indexOf gives -1, and left(-1) returns
            // the whole line. A line holding just a comma adds an empty field, while a blank line
            // adds none.
            if (!line.isEmpty())
                fields << line.left(line.indexOf(QLatin1Char(','))).remove(QLatin1Char('"'));
        }
        QCOMPARE(toList(tasklistFirstFields(utf16(text))), fields);

        // The replacement works on a copy and keeps the length, so the index also fits the
        // original text. With no separator it is -1, and mid(0) returns the whole text.
        const int slash = QString(text).replace(QLatin1Char('\\'), QLatin1Char('/')).lastIndexOf(QLatin1Char('/'));
        QCOMPARE(QString::fromStdU16String(extractBaseName(utf16(text))), text.mid(slash + 1));
    }
};

CORVANET_TEST_APPLESS_MAIN(CommandListingsTest)
#include "tst_commandlistings.moc"
