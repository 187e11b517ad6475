// The privileged step of a Linux update: the installer is handed a copy of
// the package in a folder only root can enter, checked there against the
// publisher key, never the file in the user's folder, which any process of
// the user could replace while the password prompt is open. Nothing that does
// not verify reaches the installer, and no copy is left behind.

#include "platform/linux/PrivilegedInstall.h"
#include "support/Files.h"
#include "unit/update/UpdateTestUtil.h"
#include "support/TestMain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <map>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace corvanet;
using namespace corvanet::test;
namespace pi = corvanet::privinstall;

namespace {

// A package as the client leaves it in its update folder, with its signature.
struct UserPackage {
    QTemporaryDir dir;
    QString path;
    QByteArray bytes;
    QString workRoot;

    explicit UserPackage(const SigningKey &publisher)
    {
        path = dir.filePath(QStringLiteral("home/updates/update-a1/package/installer/corvanet_27.0.0_amd64.deb"));
        // Bigger than one read chunk.
        bytes = QByteArray("PACKAGE") + QByteArray(600 * 1024, 'p');
        writeFile(path, bytes);
        writeFile(path + QStringLiteral(".sig"), publisher.sign(bytes));
        // Like /var/cache: there, but the step's own folder in it not yet.
        QDir().mkpath(dir.filePath(QStringLiteral("var-cache")));
        workRoot = dir.filePath(QStringLiteral("var-cache/corvanet"));
    }

    pi::Request request(const SigningKey &publisher) const
    {
        pi::Request r;
        r.package = path.toStdString();
        r.caller = ::geteuid();
        r.workRoot = workRoot.toStdString();
        r.publisherKeyPem = publisher.publicPem().toStdString();
        return r;
    }

    // What is left below the work folder (nothing once a step has ended).
    QStringList leftovers() const
    {
        return QDir(workRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    }
};

struct Mode {
    mode_t mode = 0;
    uid_t owner = uid_t(-1);
};

Mode modeOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return {st.st_mode, st.st_uid};
}

} // namespace

class TestPrivilegedInstall : public QObject {
    Q_OBJECT

    std::map<QByteArray, std::unique_ptr<SigningKey>> m_keys;
    const SigningKey &key(const QByteArray &type)
    {
        auto &slot = m_keys[type];
        if (!slot)
            slot = std::make_unique<SigningKey>(type.constData());
        return *slot;
    }

private slots:
    void installsTheCheckedCopy_data()
    {
        QTest::addColumn<QByteArray>("keyType");
        QTest::newRow("RSA") << QByteArray("RSA");
        QTest::newRow("Ed25519") << QByteArray("ED25519");
    }
    void installsTheCheckedCopy()
    {
        QFETCH(QByteArray, keyType);
        const SigningKey &publisher = key(keyType);
        UserPackage user(publisher);
        const pi::Request request = user.request(publisher);

        // Twice in a row: each install has its own copy, and both go.
        for (int round = 0; round < 2; ++round) {
            QStringList given;
            QByteArray installed;
            Mode folder;
            Mode file;
            const pi::Outcome outcome = pi::installVerifiedCopy(request, [&](const std::string &packagePath) {
                const QString copy = QString::fromStdString(packagePath);
                given << copy;
                // The user's file changes while the installer runs: too late.
                writeFile(user.path, "NOT THE PUBLISHER'S");
                installed = readFile(copy);
                folder = modeOf(QFileInfo(copy).absolutePath());
                file = modeOf(copy);
                return 7;
            });
            QVERIFY2(outcome.installed, outcome.error.c_str());
            QCOMPARE(outcome.installerStatus, 7);
            QCOMPARE(given.size(), 1);
            QVERIFY2(given[0].startsWith(user.workRoot + QLatin1Char('/')), qPrintable(given[0]));
            QVERIFY(given[0].endsWith(QStringLiteral(".deb")));
            QVERIFY(installed == user.bytes);
            // Only the step's own user may enter the folder or touch the copy.
            QVERIFY(S_ISDIR(folder.mode));
            QCOMPARE(folder.mode & 0777, mode_t(0700));
            QCOMPARE(folder.owner, ::geteuid());
            QVERIFY(S_ISREG(file.mode));
            QCOMPARE(file.mode & 0077, mode_t(0));
            QCOMPARE(file.owner, ::geteuid());
            QCOMPARE(modeOf(user.workRoot).mode & 0077, mode_t(0));
            QVERIFY2(user.leftovers().isEmpty(), qPrintable(user.leftovers().join(QLatin1Char(' '))));
            QVERIFY(writeFile(user.path, user.bytes));
        }
    }

    void refusesWhatItCannotTrust_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reasonPart");
        QTest::newRow("package replaced after the client's check") << "replaced" << "does not match";
        QTest::newRow("signature missing") << "noSignature" << "signature";
        QTest::newRow("package is a symbolic link") << "link" << "cannot open";
        QTest::newRow("package is not a file") << "fifo" << "not a regular file";
        QTest::newRow("package of another user") << "otherUser" << "does not belong to the caller";
        QTest::newRow("package over the limit") << "tooLarge" << "more than";
        QTest::newRow("no publisher key") << "noKey" << "publisher key";
        QTest::newRow("work folder is a symbolic link") << "workLink" << "work folder";
    }
    void refusesWhatItCannotTrust()
    {
        QFETCH(QString, how);
        QFETCH(QString, reasonPart);
        const SigningKey &publisher = key("RSA");
        UserPackage user(publisher);
        pi::Request request = user.request(publisher);
        const QByteArray target = QFile::encodeName(user.path);
        if (how == QLatin1String("replaced"))
            QVERIFY(writeFile(user.path, user.bytes + "x"));
        if (how == QLatin1String("noSignature"))
            QVERIFY(QFile::remove(user.path + QStringLiteral(".sig")));
        if (how == QLatin1String("link")) {
            const QString real = user.dir.filePath(QStringLiteral("elsewhere.deb"));
            QVERIFY(QFile::rename(user.path, real));
            QVERIFY(QFile::link(real, user.path));
        }
        if (how == QLatin1String("fifo")) {
            // Opening must not wait for a writer that never comes.
            QVERIFY(QFile::remove(user.path));
            QCOMPARE(::mkfifo(target.constData(), 0600), 0);
        }
        if (how == QLatin1String("otherUser"))
            request.caller = ::geteuid() + 1;
        if (how == QLatin1String("tooLarge"))
            request.maxBytes = user.bytes.size() - 1;
        if (how == QLatin1String("noKey"))
            request.publisherKeyPem.clear();
        if (how == QLatin1String("workLink")) {
            QVERIFY(QDir().mkpath(user.dir.filePath(QStringLiteral("elsewhere"))));
            QVERIFY(QFile::link(user.dir.filePath(QStringLiteral("elsewhere")), user.workRoot));
        }

        int installs = 0;
        const pi::Outcome outcome = pi::installVerifiedCopy(request, [&installs](const std::string &) {
            ++installs;
            return 0;
        });
        QCOMPARE(installs, 0);
        QVERIFY(!outcome.installed);
        QVERIFY2(QString::fromStdString(outcome.error).contains(reasonPart), outcome.error.c_str());
        if (how == QLatin1String("workLink"))
            QVERIFY(QDir(user.dir.filePath(QStringLiteral("elsewhere"))).isEmpty());
        else
            QVERIFY2(user.leftovers().isEmpty(), qPrintable(user.leftovers().join(QLatin1Char(' '))));
    }
};

CORVANET_TEST_APPLESS_MAIN(TestPrivilegedInstall)
#include "tst_privilegedinstall.moc"
