/*
 * Checks how Lang chooses its first language, how a switch changes, stores and announces it, and
 * how the choice outlives a restart. The tests that need preferences open a PreferenceStore on a
 * file in a temporary folder before building Lang on it, because Lang reads the stored code from
 * that store and writes each switch back to it. The system locale is handed in as plain text, so
 * the results do not depend on the machine running the tests.
 */
#include "core/storage/PrefKeys.h"
#include "core/storage/PreferenceStore.h"
#include "ui/l10n/Lang.h"
#include "support/TestMain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;

class TstLang : public QObject {
    Q_OBJECT

private slots:
    // stored: "<none>" means nothing stored under SPKey_LOCALE.
    void initialLanguage_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("systemLocale");
        QTest::addColumn<QString>("expected");
        const QString none = QStringLiteral("<none>");
        QTest::newRow("stored zh wins over an English system") << "zh" << "en_US" << "zh";
        QTest::newRow("stored en wins over a Chinese system") << "en" << "zh_CN" << "en";
        QTest::newRow("nothing stored, zh_CN") << none << "zh_CN" << "zh";
        QTest::newRow("nothing stored, zh_Hant_TW") << none << "zh_Hant_TW" << "zh";
        QTest::newRow("nothing stored, en_GB") << none << "en_GB" << "en";
        QTest::newRow("nothing stored, fr_FR") << none << "fr_FR" << "en";
        // A stored value decides even when it is unusable: the empty text on an en_US system gives
        // zh, although with nothing stored an English system gives en.
        QTest::newRow("stored empty text") << "" << "en_US" << "zh";
        QTest::newRow("stored unknown code") << "fr" << "fr_FR" << "zh";
    }
    void initialLanguage()
    {
        QFETCH(QString, stored);
        QFETCH(QString, systemLocale);
        QFETCH(QString, expected);
        QTemporaryDir dir;
        PreferenceStore prefs(dir.filePath(QStringLiteral("prefs.json")));
        prefs.open();
        // Skipping the write keeps "nothing stored" distinct from the row that stores an empty
        // text.
        if (stored != QStringLiteral("<none>"))
            prefs.setString(PrefKey::SPKey_LOCALE, stored);
        Lang lang(prefs, systemLocale);
        QCOMPARE(lang.code(), expected);
        QCOMPARE(lang.isChinese(), expected == QStringLiteral("zh"));
        QCOMPARE(lang.tr2(QStringLiteral("连接"), QStringLiteral("Connect")),
                 expected == QStringLiteral("zh") ? QStringLiteral("连接") : QStringLiteral("Connect"));
        // Choosing the first language stores nothing.
        QCOMPARE(prefs.getString(PrefKey::SPKey_LOCALE).has_value(), stored != QStringLiteral("<none>"));
    }

    void switchStoresAnnouncesAndReturnsAfterTwo()
    {
        QTemporaryDir dir;
        PreferenceStore prefs(dir.filePath(QStringLiteral("prefs.json")));
        prefs.open();
        Lang lang(prefs, QStringLiteral("zh_CN"));
        QSignalSpy changed(&lang, &Lang::changed);

        lang.switchLocale();
        QCOMPARE(lang.code(), QStringLiteral("en"));
        QCOMPARE(prefs.getString(PrefKey::SPKey_LOCALE), std::optional<QString>(QStringLiteral("en")));
        QCOMPARE(changed.count(), 1);
        // First emission, first argument: the signal carries the new language code.
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("en"));
        QCOMPARE(lang.locale().language(), QLocale::English);

        lang.switchLocale();
        QCOMPARE(lang.code(), QStringLiteral("zh"));
        QCOMPARE(prefs.getString(PrefKey::SPKey_LOCALE), std::optional<QString>(QStringLiteral("zh")));
        QCOMPARE(changed.count(), 2);
        QCOMPARE(lang.locale(), QLocale(QLocale::Chinese, QLocale::China));
    }

    void choiceSurvivesRestartWhateverTheSystemSays()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("prefs.json"));
        {
            PreferenceStore prefs(path);
            prefs.open();
            Lang lang(prefs, QStringLiteral("zh_CN"));
            lang.switchLocale();
            // The choice must be on disk before a second store opens the same path.
            QVERIFY(prefs.flush());
        }
        PreferenceStore prefs(path);
        prefs.open();
        // A zh_CN system alone would give zh, so en here can only come from the file.
        QCOMPARE(Lang(prefs, QStringLiteral("zh_CN")).code(), QStringLiteral("en"));
    }

    void supportedLocales()
    {
        const QList<QLocale> all = Lang::all();
        QCOMPARE(all.size(), 2);
        // The order counts as well as the content: English first, Chinese second.
        QCOMPARE(all.at(0).language(), QLocale::English);
        QCOMPARE(all.at(1).language(), QLocale::Chinese);
        QCOMPARE(all.at(1).territory(), QLocale::China);
    }
};

CORVANET_TEST_GUILESS_MAIN(TstLang)
#include "tst_lang.moc"
