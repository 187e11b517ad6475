// The settings screen: the hidden rows behind five taps on the title, saving
// on every keystroke and tick, the port field's digits and corrections, and
// the system-proxy toast and flag file.

#include "support/ShellFixture.h"

#include "core/settings/CustomSet.h"
#include "core/storage/PrefKeys.h"
#include "ui/screens/setting/SettingScreen.h"
#include "ui/shell/MessageOverlay.h"
#include "support/TestMain.h"

#include <QCheckBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;
using namespace corvanet::PrefKey;

namespace {

class HomeScreen : public Screen {
public:
    HomeScreen(AppContext &ctx, Navigator &nav, const QVariant &) : Screen(ctx, nav) {}
};

struct SettingFixture : ShellFixture {
    explicit SettingFixture(const QString &locale = QStringLiteral("zh_CN"), Timing timing = Timing::fast())
        : ShellFixture(locale, timing)
    {
        nav().registerScreen<HomeScreen>(QStringLiteral("ConnectScreen"));
        nav().registerScreen<SettingScreen>(QStringLiteral("SettingScreen"));
        nav().start(QStringLiteral("/"));
        // Shown, so that layouts give the widgets their real sizes.
        QVERIFY(show());
    }

    // Pushes the settings screen and waits until it copied the settings in.
    SettingScreen *open()
    {
        nav().push(QStringLiteral("SettingScreen"));
        nav().finishTransition();
        auto *s = qobject_cast<SettingScreen *>(nav().currentScreen());
        if (s)
            QCoreApplication::processEvents(); // the first-frame callback
        return s;
    }

    template<typename T>
    static T *find(QWidget *screen, const char *name)
    {
        return screen->findChild<T *>(QString::fromLatin1(name));
    }

    static void tapTitle(SettingScreen *s, int times)
    {
        auto *title = find<QLabel>(s, "settingTitle");
        for (int i = 0; i < times; ++i)
            QTest::mouseClick(title, Qt::LeftButton);
    }

    static bool rowShown(QWidget *screen, const char *rowName)
    {
        QWidget *row = find<QWidget>(screen, rowName);
        return row && row->isVisibleTo(screen);
    }

    QString stored(const QString &key) const { return ctx->prefs().getString(key).value_or(QStringLiteral("<none>")); }

    QString flagPath() const { return *ctx->customSet().systemProxyFlagPath(); }
};

} // namespace

class TestSettingScreen : public QObject {
    Q_OBJECT
private slots:
    void fiveTapsRevealHiddenRowsEachOpening();
    void opensWithCurrentSettings();
    void fieldsSaveEveryKeystroke();
    void apiHostIsTrimmedAndChecked_data();
    void apiHostIsTrimmedAndChecked();
    void storedApiHostThatIsRefusedSaysWhy();
    void portField_data();
    void portField();
    void proxyModeTogglesPortRowToastAndFlag();
    void latencyCheckSaves();
    void textsInBothLanguages();
    void shots();
};

void TestSettingScreen::fiveTapsRevealHiddenRowsEachOpening()
{
    SettingFixture f;
    SettingScreen *s = f.open();
    QVERIFY(s);
    QVERIFY(!f.rowShown(s, "settingTemplateRow"));
    QVERIFY(!f.rowShown(s, "settingApiHostRow"));

    f.tapTitle(s, 4);
    QCOMPARE(s->titleTapCount(), 4);
    QVERIFY(!f.rowShown(s, "settingTemplateRow"));
    QVERIFY(!f.rowShown(s, "settingApiHostRow"));

    f.tapTitle(s, 1);
    QVERIFY(f.rowShown(s, "settingTemplateRow"));
    QVERIFY(f.rowShown(s, "settingApiHostRow"));
    f.tapTitle(s, 3); // more taps keep them
    QVERIFY(f.rowShown(s, "settingTemplateRow"));

    // Leave by the back arrow and come back: counting starts again.
    QTest::mouseClick(f.find<QWidget>(s, "settingBack"), Qt::LeftButton);
    QTRY_COMPARE(f.nav().currentRouteName(), QStringLiteral("ConnectScreen"));
    f.flushDeletes();
    SettingScreen *again = f.open();
    QVERIFY(again);
    QCOMPARE(again->titleTapCount(), 0);
    QVERIFY(!f.rowShown(again, "settingTemplateRow"));
    QVERIFY(!f.rowShown(again, "settingApiHostRow"));
    f.tapTitle(again, 4);
    QVERIFY(!f.rowShown(again, "settingApiHostRow"));
    f.tapTitle(again, 1);
    QVERIFY(f.rowShown(again, "settingApiHostRow"));
}

void TestSettingScreen::opensWithCurrentSettings()
{
    SettingFixture f;
    CustomSet &set = f.ctx->customSet();
    set.setVal(SPKey_CUSTOMCONFIGTEMP, QStringLiteral("{\"outbounds\":[]}"));
    set.setVal(SPKey_CUSTOMAPIBASEURL, QStringLiteral("api.example.test"));
    set.setVal(SPKey_CUSTOMSHOWSERVERLISTPING, true);
    set.setVal(SPKey_CUSTOMISPROXY, true);
    set.setVal(SPKey_CUSTOMPROXYPORT, QStringLiteral("7890"));

    SettingScreen *s = f.open();
    QVERIFY(s);
    QCOMPARE(f.find<QPlainTextEdit>(s, "settingTemplateField")->toPlainText(), QStringLiteral("{\"outbounds\":[]}"));
    QCOMPARE(f.find<QLineEdit>(s, "settingApiHostField")->text(), QStringLiteral("api.example.test"));
    QVERIFY(f.find<QCheckBox>(s, "settingPingCheck")->isChecked());
    QVERIFY(f.find<QCheckBox>(s, "settingProxyCheck")->isChecked());
    QVERIFY(f.rowShown(s, "settingPortRow"));
    QCOMPARE(f.find<QLineEdit>(s, "settingPortField")->text(), QStringLiteral("7890"));
    // Copying the values in is no change: no toast, nothing rewritten.
    QVERIFY(!f.root->messageOverlay().isShowing());
    QCOMPARE(f.stored(SPKey_CUSTOMPROXYPORT), QStringLiteral("7890"));
}

void TestSettingScreen::fieldsSaveEveryKeystroke()
{
    SettingFixture f;
    SettingScreen *s = f.open();
    QVERIFY(s);
    f.tapTitle(s, 5);

    auto *host = f.find<QLineEdit>(s, "settingApiHostField");
    QTest::keyClicks(host, QStringLiteral("h.io"));
    QCOMPARE(f.stored(SPKey_CUSTOMAPIBASEURL), QStringLiteral("h.io"));
    QCOMPARE(f.ctx->customSet().apiBaseUrl, QStringLiteral("h.io"));
    QTest::keyClick(host, Qt::Key_Backspace);
    QCOMPARE(f.stored(SPKey_CUSTOMAPIBASEURL), QStringLiteral("h.i"));

    auto *temp = f.find<QPlainTextEdit>(s, "settingTemplateField");
    temp->setFocus();
    QTest::keyClicks(temp, QStringLiteral("{}"));
    QCOMPARE(f.stored(SPKey_CUSTOMCONFIGTEMP), QStringLiteral("{}"));
    QTest::keyClick(temp, Qt::Key_Return); // multi-line text
    QTest::keyClicks(temp, QStringLiteral("x"));
    QCOMPARE(f.ctx->customSet().configTemp, QStringLiteral("{}\nx"));
    // Clearing the field clears the template.
    temp->selectAll();
    QTest::keyClick(temp, Qt::Key_Delete);
    QCOMPARE(f.stored(SPKey_CUSTOMCONFIGTEMP), QString());
    QCOMPARE(f.ctx->customSet().configTemp, QString());
}

void TestSettingScreen::apiHostIsTrimmedAndChecked_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("stored"); // "old.example.com": what the page opened with
    QTest::addColumn<QString>("zh");     // why it is refused; empty: taken
    QTest::addColumn<QString>("en");
    QTest::newRow("blanks around are trimmed") << "  api.example.com  " << "api.example.com" << "" << "";
    QTest::newRow("host and port") << "api.example.com:8443" << "api.example.com:8443" << "" << "";
    QTest::newRow("IPv6 and port") << "[::1]:8443" << "[::1]:8443" << "" << "";
    QTest::newRow("emptied: the default host") << " " << "" << "" << "";
    QTest::newRow("scheme") << "https://api.example.com" << "old.example.com"
                            << "域名无效：只填域名，不要带 http:// 或 https://"
                            << "Invalid host: enter the host only, without http:// or https://";
    QTest::newRow("path") << "api.example.com/proxy" << "old.example.com" << "域名无效：域名后不能带路径或“/”"
                          << "Invalid host: no path or \"/\" after the host";
    QTest::newRow("blank inside") << "api example.com" << "old.example.com" << "域名无效：不能包含空格"
                                  << "Invalid host: it cannot contain spaces";
    QTest::newRow("port out of range") << "api.example.com:70000" << "old.example.com"
                                       << "域名无效：端口须为 1 到 65535 之间的数字"
                                       << "Invalid host: the port must be a number from 1 to 65535";
    QTest::newRow("not a host") << "user@api.example.com" << "old.example.com"
                                << "域名无效：请填写域名或 IP 地址，可带端口，如 api.example.com:8443"
                                << "Invalid host: enter a host name or IP address with an optional port, e.g. "
                                   "api.example.com:8443";
}

// A value the backend client would refuse is not saved (every request would
// fail with "服务器繁忙"): the field says why, and the setting keeps what the
// page opened with until the field holds a host again. Blanks around a host
// are dropped.
void TestSettingScreen::apiHostIsTrimmedAndChecked()
{
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QString, zh);
    QFETCH(QString, en);
    SettingFixture f;
    f.ctx->customSet().setVal(SPKey_CUSTOMAPIBASEURL, QStringLiteral("old.example.com"));
    SettingScreen *s = f.open();
    QVERIFY(s);
    f.tapTitle(s, 5);
    auto *host = f.find<QLineEdit>(s, "settingApiHostField");
    auto *error = f.find<QLabel>(s, "settingApiHostFieldError");
    QVERIFY(error);
    QVERIFY(!error->isVisibleTo(s));

    // Twice: the second time over what the first left.
    for (int round = 0; round < 2; ++round) {
        host->selectAll();
        QTest::keyClicks(host, typed);
        QCOMPARE(host->text(), typed); // the field keeps what was typed
        QCOMPARE(f.stored(SPKey_CUSTOMAPIBASEURL), stored);
        QCOMPARE(f.ctx->customSet().apiBaseUrl, stored);
        QCOMPARE(error->isVisibleTo(s), !zh.isEmpty());
        QCOMPARE(error->text(), zh);
    }
    f.lang->switchLocale();
    QCOMPARE(error->text(), en);
    f.lang->switchLocale();

    // A host again: saved, and the reason goes.
    host->selectAll();
    QTest::keyClicks(host, QStringLiteral("new.example.com"));
    QCOMPARE(f.stored(SPKey_CUSTOMAPIBASEURL), QStringLiteral("new.example.com"));
    QVERIFY(!error->isVisibleTo(s));
    QCOMPARE(error->text(), QString());
}

// A value stored before it was checked here shows why it is refused when the
// page opens; filling the field saves nothing.
void TestSettingScreen::storedApiHostThatIsRefusedSaysWhy()
{
    SettingFixture f;
    f.ctx->customSet().setVal(SPKey_CUSTOMAPIBASEURL, QStringLiteral("https://api.example.com"));
    SettingScreen *s = f.open();
    QVERIFY(s);
    f.tapTitle(s, 5);
    auto *error = f.find<QLabel>(s, "settingApiHostFieldError");
    QVERIFY(error->isVisibleTo(s));
    QCOMPARE(error->text(), QStringLiteral("域名无效：只填域名，不要带 http:// 或 https://"));
    QCOMPARE(f.find<QLineEdit>(s, "settingApiHostField")->text(), QStringLiteral("https://api.example.com"));
    QCOMPARE(f.stored(SPKey_CUSTOMAPIBASEURL), QStringLiteral("https://api.example.com"));
}

void TestSettingScreen::portField_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("stored");
    QTest::newRow("zero falls back to the default") << "0" << "0" << "2080";
    QTest::newRow("above the range") << "70000" << "70000" << "65535";
    QTest::newRow("in range") << "1080" << "1080" << "1080";
    QTest::newRow("letters cannot be typed") << "abc" << "" << "<none>";
    QTest::newRow("only the digits stay") << "8a0x8" << "808" << "808";
}

void TestSettingScreen::portField()
{
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    QFETCH(QString, stored);
    SettingFixture f;
    SettingScreen *s = f.open();
    QVERIFY(s);
    QTest::mouseClick(f.find<QCheckBox>(s, "settingProxyCheck"), Qt::LeftButton);
    auto *port = f.find<QLineEdit>(s, "settingPortField");
    // Emptied as by the user (saving "2080"), then the store forgets it.
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    f.ctx->prefs().remove(SPKey_CUSTOMPROXYPORT);

    QTest::keyClicks(port, typed);
    QCOMPARE(port->text(), shown); // the field keeps what was typed
    QCOMPARE(f.stored(SPKey_CUSTOMPROXYPORT), stored);

    // An emptied field stores the default.
    QTest::keyClicks(port, QStringLiteral("5"));
    port->selectAll();
    QTest::keyClick(port, Qt::Key_Backspace);
    QCOMPARE(port->text(), QString());
    QCOMPARE(f.stored(SPKey_CUSTOMPROXYPORT), QStringLiteral("2080"));

    // Pasting keeps the digits only, too.
    port->clear();
    port->insert(QStringLiteral("9x9"));
    QCOMPARE(port->text(), QStringLiteral("99"));
}

void TestSettingScreen::proxyModeTogglesPortRowToastAndFlag()
{
    // Toast lengths far enough apart to tell them by waiting.
    Timing timing = Timing::fast();
    timing.toast = std::chrono::milliseconds(100);
    timing.longToast = std::chrono::milliseconds(1000);
    SettingFixture f(QStringLiteral("zh_CN"), timing);
    f.ctx->customSet().setVal(SPKey_CUSTOMPROXYPORT, QStringLiteral("3128"));
    SettingScreen *s = f.open();
    QVERIFY(s);
    auto *proxy = f.find<QCheckBox>(s, "settingProxyCheck");
    QVERIFY(!proxy->isChecked());
    QVERIFY(!f.rowShown(s, "settingPortRow"));
    QVERIFY(!QFile::exists(f.flagPath()));

    // Ticking: the port row with the stored port at once, the flag file, no toast.
    QTest::mouseClick(proxy, Qt::LeftButton);
    QVERIFY(f.rowShown(s, "settingPortRow"));
    QCOMPARE(f.find<QLineEdit>(s, "settingPortField")->text(), QStringLiteral("3128"));
    QVERIFY(f.ctx->customSet().isProxy);
    QCOMPARE(f.ctx->prefs().getBool(SPKey_CUSTOMISPROXY), std::optional<bool>(true));
    QVERIFY(!f.root->messageOverlay().isShowing());
    QFile flag(f.flagPath());
    QVERIFY(flag.open(QIODevice::ReadOnly));
    QCOMPARE(flag.readAll(), QByteArray("1"));
    flag.close();

    // Unticking: the row goes, the long toast shows, the flag file is deleted.
    QTest::mouseClick(proxy, Qt::LeftButton);
    QVERIFY(!f.rowShown(s, "settingPortRow"));
    QCOMPARE(f.root->messageOverlay().kind(), MessageOverlay::Kind::toast);
    QCOMPARE(f.root->messageOverlay().text(),
             QStringLiteral("关闭代理模式后，若无法连接，请重启APP（TUN模式需要管理员权限）"));
    QVERIFY(!f.ctx->customSet().isProxy);
    QCOMPARE(f.ctx->prefs().getBool(SPKey_CUSTOMISPROXY), std::optional<bool>(false));
    QVERIFY(!QFile::exists(f.flagPath()));

    // The toast stays for the long duration, longer than an ordinary one.
    QTest::qWait(int(f.ctx->timing.toast.count()) * 2);
    QVERIFY(f.root->messageOverlay().isShowing());
    QTRY_VERIFY_WITH_TIMEOUT(!f.root->messageOverlay().isShowing(), int(f.ctx->timing.longToast.count()) * 5);
}

void TestSettingScreen::latencyCheckSaves()
{
    SettingFixture f;
    SettingScreen *s = f.open();
    QVERIFY(s);
    auto *ping = f.find<QCheckBox>(s, "settingPingCheck");
    QTest::mouseClick(ping, Qt::LeftButton);
    QCOMPARE(f.ctx->prefs().getBool(SPKey_CUSTOMSHOWSERVERLISTPING), std::optional<bool>(true));
    QVERIFY(f.ctx->customSet().showServerListPing);
    QTest::mouseClick(ping, Qt::LeftButton);
    QCOMPARE(f.ctx->prefs().getBool(SPKey_CUSTOMSHOWSERVERLISTPING), std::optional<bool>(false));
    QVERIFY(!f.root->messageOverlay().isShowing());
}

void TestSettingScreen::textsInBothLanguages()
{
    SettingFixture f(QStringLiteral("en_US"));
    SettingScreen *s = f.open();
    QVERIFY(s);
    f.tapTitle(s, 5);
    QCOMPARE(f.find<QLabel>(s, "settingTitle")->text(), QStringLiteral("Settings"));
    const auto labels = s->findChildren<QLabel *>();
    QStringList texts;
    for (QLabel *l : labels)
        texts << l->text();
    QVERIFY(texts.contains(QStringLiteral("Config Temp")));
    // Most labels are Chinese in both languages.
    QVERIFY(texts.contains(QStringLiteral("线路列表可达性展示")));
    QVERIFY(texts.contains(QStringLiteral("系统代理模式")));
    QVERIFY(texts.contains(QStringLiteral("API请求域名:配置后需要退出APP重新打开")));
    QVERIFY(f.find<QLineEdit>(s, "settingApiHostField")->placeholderText().startsWith(QStringLiteral("默认为")));
    QCOMPARE(f.find<QLineEdit>(s, "settingPortField")->placeholderText(), QStringLiteral("默认2080"));

    f.lang->switchLocale();
    QCOMPARE(f.find<QLabel>(s, "settingTitle")->text(), QStringLiteral("设置"));
    QVERIFY(s->findChildren<QLabel *>().size() == labels.size());
    bool zhTemplate = false;
    for (QLabel *l : s->findChildren<QLabel *>())
        zhTemplate |= l->text() == QStringLiteral("配置模版");
    QVERIFY(zhTemplate);
    // The switch keeps the page's state.
    QVERIFY(s->hiddenRowsShown());
}

// The page as a person sees it, in both languages, before and after the
// hidden rows show. With CORVANET_SHOTS_DIR set the pictures are saved there.
void TestSettingScreen::shots()
{
    const QString dir = qEnvironmentVariable("CORVANET_SHOTS_DIR");
    for (const QString locale : {QStringLiteral("zh_CN"), QStringLiteral("en_US")}) {
        SettingFixture f(locale);
        f.ctx->customSet().setVal(SPKey_CUSTOMISPROXY, true);
        f.ctx->customSet().setVal(SPKey_CUSTOMSHOWSERVERLISTPING, true);
        SettingScreen *s = f.open();
        QVERIFY(s);
        const QString lang = locale.left(2);
        const QImage closed = f.root->grab().toImage();
        f.tapTitle(s, 5);
        QCoreApplication::processEvents();
        const QImage open = f.root->grab().toImage();
        if (!dir.isEmpty()) {
            QVERIFY(closed.save(dir + QStringLiteral("/setting_%1.png").arg(lang)));
            QVERIFY(open.save(dir + QStringLiteral("/setting_hidden_rows_%1.png").arg(lang)));
        }
        // The card is white, the page around it is not, and opening the
        // hidden rows makes the card longer.
        auto *card = f.find<QWidget>(s, "settingCard");
        const QPoint inside = card->mapTo(f.root.get(), QPoint(card->width() / 2, 6));
        QCOMPARE(open.pixelColor(inside), QColor(Qt::white));
        const QPoint outside = card->mapTo(f.root.get(), QPoint(card->width() / 2, card->height() + 8));
        QVERIFY(open.pixelColor(outside) != QColor(Qt::white));
        QVERIFY(closed != open);
    }
}

CORVANET_TEST_MAIN(TestSettingScreen)
#include "tst_settingscreen.moc"
