// Qt's own texts (the context menu of a text field, standard buttons) in the
// client's language, switched live with it, and left English when Qt's
// catalogue for the language is not installed.

#include "app/Application.h"
#include "core/api/HttpClient.h"
#include "core/logging/AppLogger.h"
#include "core/storage/PrefKeys.h"
#include "support/Files.h"
#include "support/TestEnv.h"
#include "support/TestHttpsServer.h"
#include "core/storage/PreferenceStore.h"
#include "ui/l10n/Lang.h"
#include "ui/l10n/QtTranslations.h"
#include "support/TestMain.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace corvanet;
using namespace corvanet::test;

namespace {

// The text of the "copy" entry of a fresh context menu of a text field,
// without its shortcut.
QString copyEntry()
{
    QLineEdit edit(QStringLiteral("text"));
    edit.selectAll();
    std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
    // The entries carry no names: the copy entry is the one with the copy shortcut.
    const QString shortcut = QKeySequence(QKeySequence::Copy).toString(QKeySequence::NativeText);
    for (QAction *action : menu->actions())
        if (action->text().section(QLatin1Char('\t'), 1) == shortcut)
            return action->text().section(QLatin1Char('\t'), 0, 0);
    return {};
}

const QString kCopyZh = QStringLiteral("复制(&C)");
const QString kCopyEn = QStringLiteral("&Copy");

} // namespace

class TstQtTexts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QCOMPARE(copyEntry(), kCopyEn); }

    void clientFollowsItsLanguage()
    {
        TestHttpsServer backend;
        QVERIFY(backend.start());
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("AppData/preferences.json")), R"({"SPKey_LOCALE":"zh"})");
        {
            ApplicationOptions options;
            options.platform = fakePlatform(dir.path());
            options.timing = Timing::fast();
            options.showWindow = false;
            options.extraCaFiles = {backend.caFilePath()};
            Application app(std::move(options));
            app.context().logger().setConsoleSink({});
            app.context().httpClient().setDefaultHost(backend.hostPort());
            QSignalSpy ready(&app, &Application::rootViewReady);
            app.start();
            QVERIFY(ready.wait(5000));
            Lang &lang = app.context().lang();
            QVERIFY(lang.isChinese());
            QCOMPARE(copyEntry(), kCopyZh);

            // A button already on screen changes with the language too.
            QDialogButtonBox box(QDialogButtonBox::Cancel);
            const QString cancelZh = box.button(QDialogButtonBox::Cancel)->text();
            QVERIFY2(cancelZh.contains(QStringLiteral("取消")), qPrintable(cancelZh));

            lang.switchLocale();
            QCOMPARE(copyEntry(), kCopyEn);
            QTRY_VERIFY(!box.button(QDialogButtonBox::Cancel)->text().contains(QStringLiteral("取消")));
            lang.switchLocale();
            QCOMPARE(copyEntry(), kCopyZh);
            QTRY_COMPARE(box.button(QDialogButtonBox::Cancel)->text(), cancelZh);
        }
        // The client gone, nothing of its catalogue stays behind.
        QCOMPARE(copyEntry(), kCopyEn);
    }

    void withoutUsableCatalogueQtStaysEnglish_data()
    {
        QTest::addColumn<QByteArray>("file"); // qtbase_zh_CN.qm's content; empty: no file
        QTest::newRow("no catalogue") << QByteArray();
        QTest::newRow("not a catalogue") << QByteArray("not a Qt catalogue at all");
    }
    void withoutUsableCatalogueQtStaysEnglish()
    {
        QFETCH(QByteArray, file);
        QTemporaryDir dir;
        if (!file.isEmpty())
            QVERIFY(writeFile(dir.filePath(QStringLiteral("qtbase_zh_CN.qm")), file));
        PreferenceStore prefs(dir.filePath(QStringLiteral("prefs.json")));
        prefs.open();
        Lang lang(prefs, QStringLiteral("zh_CN"));
        // Nothing to alarm anyone: no warning at all.
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));

        QtTranslations texts(lang, dir.path());
        QVERIFY(!texts.isInstalled());
        QCOMPARE(copyEntry(), kCopyEn);
        lang.switchLocale();
        lang.switchLocale();
        QVERIFY(!texts.isInstalled());
        QCOMPARE(copyEntry(), kCopyEn);
    }

    // The folder given is the one read; a switch replaces the catalogue.
    void catalogueFromTheGivenFolder()
    {
        QTemporaryDir dir;
        const QString name = QStringLiteral("qtbase_zh_CN.qm");
        QVERIFY(QFile::copy(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QLatin1Char('/') + name,
                            dir.filePath(name)));
        PreferenceStore prefs(dir.filePath(QStringLiteral("prefs.json")));
        prefs.open();
        Lang lang(prefs, QStringLiteral("en_US"));
        auto texts = std::make_unique<QtTranslations>(lang, dir.path());
        QVERIFY(!texts->isInstalled()); // no English catalogue there
        QCOMPARE(copyEntry(), kCopyEn);
        lang.switchLocale();
        QVERIFY(texts->isInstalled());
        QCOMPARE(copyEntry(), kCopyZh);
        texts.reset();
        QCOMPARE(copyEntry(), kCopyEn);
    }
};

CORVANET_TEST_MAIN(TstQtTexts)
#include "tst_qttexts.moc"
