// The Linux connectivity and Wi-Fi information: NetworkManager's terse
// output, interfaces read from a sysfs folder of the test's own, the routing
// table, and both services end to end with a stand-in nmcli program.

#include "support/Files.h"

#include "platform/linux/LinuxConnectivityInfo.h"
#include "platform/linux/LinuxWifiInfo.h"
#include "platform/linux/NmCli.h"
#include "platform/linux/SysNet.h"
#include "support/TestMain.h"

#include <QCoro/QCoroTask>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace corvanet;
using namespace corvanet::test;

// Test data columns carry their values by meta type, so the list type is registered for the
// "kinds" column that nmTypes_data() fills and QFETCH reads back. The macro specialises a template
// in Qt's global namespace and so has to stand outside any namespace.
Q_DECLARE_METATYPE(QList<corvanet::ConnectivityKind>)

namespace {

using Kinds = QList<ConnectivityKind>;

// One interface folder as the kernel lays it out (only what is read).
void addInterface(const QString &root, const QString &name, int type, const QString &operstate, bool up,
                  const QString &devType = {}, bool wireless = false, bool tun = false)
{
    const QString dir = root + QLatin1Char('/') + name;
    // Nothing makes the interface's folder beforehand, so this relies on writeFile() to create it.
    // A failed QVERIFY leaves only this helper; the calling test is marked failed but runs on.
    QVERIFY(writeFile(dir + QStringLiteral("/type"), QByteArray::number(type) + '\n'));
    QVERIFY(writeFile(dir + QStringLiteral("/operstate"), operstate.toUtf8() + '\n'));
    // The two values differ only in the lowest bit, the kernel's IFF_UP. It is set apart from
    // operstate, so an interface can be switched on and still have no link.
    QVERIFY(writeFile(dir + QStringLiteral("/flags"), up ? "0x1003\n" : "0x1002\n"));
    // Every interface gets the same IFINDEX, so no test can tell two of them apart by index. The
    // DEVTYPE line is left out when empty rather than written without a value.
    QByteArray uevent = "INTERFACE=" + name.toUtf8() + "\nIFINDEX=3\n";
    if (!devType.isEmpty())
        uevent += "DEVTYPE=" + devType.toUtf8() + '\n';
    QVERIFY(writeFile(dir + QStringLiteral("/uevent"), uevent));
    if (wireless)
        QVERIFY(QDir().mkpath(dir + QStringLiteral("/wireless")));
    if (tun)
        QVERIFY(writeFile(dir + QStringLiteral("/tun_flags"), "0x1002\n"));
}

// A stand-in nmcli: answers the two queries the services make and records
// its arguments, one call per line. The answers are printf formats ("\\n"
// for a line end, "\\\\" for a backslash).
QString fakeNmcli(const QString &dir, const QByteArray &active, const QByteArray &wifiList, int exitCode = 0)
{
    const QString path = dir + QStringLiteral("/nmcli");
    // "$*" joins the arguments with spaces, so each pattern finds its query anywhere in the call.
    // The folder and the answers stand between single quotes and must not contain one, and a
    // percent sign in an answer would be read as a printf directive. The exit code comes after the
    // answer, so a failing client still prints.
    QByteArray script = "#!/bin/sh\n"
                        "echo \"$*\" >> '" + dir.toUtf8() + "/calls'\n"
                        "case \"$*\" in\n"
                        "  *'connection show --active'*) printf '" + active + "' ;;\n"
                        "  *'device wifi list'*) printf '" + wifiList + "' ;;\n"
                        "esac\n"
                        "exit " + QByteArray::number(exitCode) + "\n";
    // The path depends on the folder alone: a second call with the same folder replaces the
    // script, also for objects made with the first one, while the "calls" file keeps growing.
    writeFile(path, script);
    // The script can only be started with the execute bit, which a newly written file lacks. Write
    // permission stays so that a later call can replace the script.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

} // namespace

// The first tests give fixed input to the parsers and classifiers; the later ones run whole
// services, with the client program, sysfs root, route file and address source handed in.
// QCoro::waitFor() runs an event loop until the service's coroutine ends. Each test makes its own
// folders, so none depends on another having run.
class LinuxConnectivityTest : public QObject {
    Q_OBJECT

private slots:
    void terseOutput()
    {
        // A plain colon parts two fields, and a backslash makes the next character literal:
        // "Office\: 5G" becomes "Office: 5G" and two backslashes become one.
        const QList<QStringList> rows =
            NmCli::parseTerse(QStringLiteral("yes:Office\\: 5G:11\\:22\\:33\\:44\\:55\\:66\n\nno:a\\\\b:\r\n"));
        // Neither the blank line in the middle nor the final line end makes a row.
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0), (QStringList{"yes", "Office: 5G", "11:22:33:44:55:66"}));
        // The colon at the end of the line still opens a third, empty field, and the carriage
        // return does not end up in it.
        QCOMPARE(rows.at(1), (QStringList{"no", "a\\b", ""}));
    }

    void nmTypes_data()
    {
        QTest::addColumn<QStringList>("types");
        QTest::addColumn<Kinds>("kinds");
        // No connection is reported as a list holding "none", not as an empty list.
        QTest::newRow("nothing active") << QStringList{} << Kinds{ConnectivityKind::none};
        QTest::newRow("only loopback") << QStringList{"loopback"} << Kinds{ConnectivityKind::none};
        QTest::newRow("wifi and vpn") << QStringList{"802-11-wireless", "loopback", "vpn"}
                                      << Kinds{ConnectivityKind::wifi, ConnectivityKind::vpn};
        // Long and short type names mean the same kind, and a kind keeps the place where it first
        // appears: the second wired entry adds nothing, so vpn comes third.
        QTest::newRow("short names, once each") << QStringList{"ethernet", "wifi", "802-3-ethernet", "wireguard"}
                                                << Kinds{ConnectivityKind::ethernet, ConnectivityKind::wifi,
                                                         ConnectivityKind::vpn};
        QTest::newRow("modems, bluetooth, bridges")
            << QStringList{"gsm", "cdma", "bluetooth", "bridge"}
            << Kinds{ConnectivityKind::mobile, ConnectivityKind::bluetooth, ConnectivityKind::other};
    }
    void nmTypes()
    {
        QFETCH(QStringList, types);
        QFETCH(Kinds, kinds);
        QCOMPARE(LinuxConnectivityInfo::kindsFromNmTypes(types), kinds);
    }

    void interfacesFromSysfs()
    {
        QTemporaryDir dir;
        const QString root = dir.path();
        // lo has the same operstate and flags as tun0 and wwan0, which do count, so its state
        // alone cannot rule it out.
        addInterface(root, QStringLiteral("lo"), 772, QStringLiteral("unknown"), true);
        addInterface(root, QStringLiteral("eth0"), 1, QStringLiteral("up"), true);
        addInterface(root, QStringLiteral("eth1"), 1, QStringLiteral("down"), true); // cable out
        addInterface(root, QStringLiteral("ifb0"), 1, QStringLiteral("down"), false);
        addInterface(root, QStringLiteral("tun0"), 65534, QStringLiteral("unknown"), true, {}, false, true);
        addInterface(root, QStringLiteral("wlan0"), 1, QStringLiteral("up"), true, QStringLiteral("wlan"), true);
        addInterface(root, QStringLiteral("wwan0"), 519, QStringLiteral("unknown"), true, QStringLiteral("wwan"));
        const QList<SysNetInterface> all = SysNet(root).interfaces();
        // interfaces() lists active and inactive ones alike; kindsFromInterfaces() does the
        // choosing. Here eth1, ifb0 and lo drop out, and the other four give their kinds in name
        // order.
        QCOMPARE(all.size(), 7);
        // sorted by name: eth0 eth1 ifb0 lo tun0 wlan0 wwan0
        QCOMPARE(LinuxConnectivityInfo::kindsFromInterfaces(all),
                 (Kinds{ConnectivityKind::ethernet, ConnectivityKind::vpn, ConnectivityKind::wifi,
                        ConnectivityKind::mobile}));
        QCOMPARE(SysNet(root).wifiInterface()->name, QStringLiteral("wlan0"));

        QTemporaryDir quiet;
        addInterface(quiet.path(), QStringLiteral("lo"), 772, QStringLiteral("unknown"), true);
        addInterface(quiet.path(), QStringLiteral("wlan0"), 1, QStringLiteral("down"), false, QStringLiteral("wlan"), true);
        QCOMPARE(LinuxConnectivityInfo::kindsFromInterfaces(SysNet(quiet.path()).interfaces()),
                 Kinds{ConnectivityKind::none});
        // A wireless interface that is down is not offered, although its folder is there.
        QVERIFY(!SysNet(quiet.path()).wifiInterface());
        // A root folder that does not exist gives an empty list, not an error.
        QVERIFY(SysNet(dir.path() + QStringLiteral("/missing")).interfaces().isEmpty());
    }

    void gatewayFromRouteTable()
    {
        // Addresses are hexadecimal with the bytes reversed: 010200C0 reads backwards as C0 00 02
        // 01, which is 192.0.2.1. The first wlan0 row has a destination other than zero and must
        // be passed over, and the stray spaces in the header and before FE6433C6 must not disturb
        // the reading.
        const QString table = QStringLiteral(
            "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
            "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
            "wlan0\t000200C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
            "wlan0\t00000000\t FE6433C6\t0003\t0\t0\t600\t00000000\t0\t0\t0\n");
        QCOMPARE(defaultGatewayFromRouteTable(table, QStringLiteral("eth0")), QStringLiteral("192.0.2.1"));
        QCOMPARE(defaultGatewayFromRouteTable(table, QStringLiteral("wlan0")), QStringLiteral("198.51.100.254"));
        QVERIFY(!defaultGatewayFromRouteTable(table, QStringLiteral("tun0")));
    }

    // NetworkManager answers first; when its client fails the interfaces decide.
    void connectivityWithAndWithoutNetworkManager()
    {
        QTemporaryDir dir;
        QTemporaryDir sys;
        // The interface is wired while the client's answer names Wi-Fi and VPN, so each result
        // shows which source it came from.
        addInterface(sys.path(), QStringLiteral("eth0"), 1, QStringLiteral("up"), true);
        const QString nm = fakeNmcli(dir.path(), "802-11-wireless\\nvpn\\nloopback\\n", "");
        LinuxConnectivityInfo info(NmCli(nm), SysNet(sys.path()), false);
        QCOMPARE(QCoro::waitFor(info.checkConnectivity()), (Kinds{ConnectivityKind::wifi, ConnectivityKind::vpn}));
        // Compared as a whole, so the check must have made exactly one call. It has to be read
        // before further checks add their lines.
        QCOMPARE(QString::fromUtf8(readFile(dir.path() + QStringLiteral("/calls"))).trimmed(),
                 QStringLiteral("-t -e yes -f TYPE connection show --active"));

        // This replaces the script that info uses, so info must be done by now. The answer still
        // names Wi-Fi; getting ethernet shows that output is dropped when the exit code is not
        // zero.
        const QString failing = fakeNmcli(dir.path(), "802-11-wireless\\n", "", 8);
        LinuxConnectivityInfo fallback(NmCli(failing), SysNet(sys.path()), false);
        QCOMPARE(QCoro::waitFor(fallback.checkConnectivity()), Kinds{ConnectivityKind::ethernet});

        LinuxConnectivityInfo absent(NmCli(QString()), SysNet(sys.path()), false);
        QCOMPARE(QCoro::waitFor(absent.checkConnectivity()), Kinds{ConnectivityKind::ethernet});
    }

    void wifiValues()
    {
        QTemporaryDir dir;
        QTemporaryDir sys;
        // The wired interface sorts first and has the first default route, so taking simply the
        // first entry would give wrong values below.
        addInterface(sys.path(), QStringLiteral("eth0"), 1, QStringLiteral("up"), true);
        addInterface(sys.path(), QStringLiteral("wlp2s0"), 1, QStringLiteral("up"), true, QStringLiteral("wlan"), true);
        const QString routes = dir.path() + QStringLiteral("/route");
        QVERIFY(writeFile(routes, "Iface\tDestination\tGateway\tFlags\n"
                                  "eth0\t00000000\t010200C0\t0003\n"
                                  "wlp2s0\t00000000\t0164A8C0\t0003\n"));
        // Escapes are undone in three steps: the compiler leaves two backslashes before the colon,
        // printf leaves one, and the terse parser removes that. The inactive network comes first,
        // so the row marked "yes" has to be looked for.
        const QString nm = fakeNmcli(dir.path(), "",
                                     "no:Other:AA\\\\:BB\\\\:CC\\\\:DD\\\\:EE\\\\:01\\n"
                                     "yes:Office\\\\: 5G:11\\\\:22\\\\:33\\\\:44\\\\:55\\\\:66\\n");
        QString askedFor;
        // The link-local address comes before the global one, so the IPv6 lookup has to skip it.
        // askedFor is captured by reference and must outlive the service.
        LinuxWifiInfo::AddressSource addresses = [&askedFor](const QString &name) {
            askedFor = name;
            QNetworkAddressEntry link;
            link.setIp(QHostAddress(QStringLiteral("fe80::1%wlp2s0")));
            QNetworkAddressEntry v4;
            v4.setIp(QHostAddress(QStringLiteral("192.168.100.23")));
            v4.setNetmask(QHostAddress(QStringLiteral("255.255.255.0")));
            v4.setBroadcast(QHostAddress(QStringLiteral("192.168.100.255")));
            QNetworkAddressEntry global;
            global.setIp(QHostAddress(QStringLiteral("2001:db8::23")));
            return QList<QNetworkAddressEntry>{link, v4, global};
        };
        LinuxWifiInfo wifi(NmCli(nm), SysNet(sys.path()), routes, addresses);
        QCOMPARE(QCoro::waitFor(wifi.getWifiName()), std::optional<QString>(QStringLiteral("Office: 5G")));
        QCOMPARE(QCoro::waitFor(wifi.getWifiBSSID()), std::optional<QString>(QStringLiteral("11:22:33:44:55:66")));
        QCOMPARE(QCoro::waitFor(wifi.getWifiIP()), std::optional<QString>(QStringLiteral("192.168.100.23")));
        QCOMPARE(askedFor, QStringLiteral("wlp2s0"));
        QCOMPARE(QCoro::waitFor(wifi.getWifiIPv6()), std::optional<QString>(QStringLiteral("2001:db8::23")));
        QCOMPARE(QCoro::waitFor(wifi.getWifiSubmask()), std::optional<QString>(QStringLiteral("255.255.255.0")));
        QCOMPARE(QCoro::waitFor(wifi.getWifiBroadcast()), std::optional<QString>(QStringLiteral("192.168.100.255")));
        // The wlp2s0 row holds 0164A8C0, reversed C0 A8 64 01; the eth0 row would have given
        // 192.0.2.1.
        QCOMPARE(QCoro::waitFor(wifi.getWifiGatewayIP()), std::optional<QString>(QStringLiteral("192.168.100.1")));
        // Only looked for within the record, as the name and the BSSID were asked for separately
        // and the number of calls is not laid down.
        QVERIFY(QString::fromUtf8(readFile(dir.path() + QStringLiteral("/calls")))
                    .contains(QStringLiteral("-t -e yes -f ACTIVE,SSID,BSSID device wifi list ifname wlp2s0 --rescan no")));
    }

    // A wired machine: no Wi-Fi interface, so nothing can be told.
    void wiredMachineTellsNothing()
    {
        QTemporaryDir dir;
        QTemporaryDir sys;
        addInterface(sys.path(), QStringLiteral("eth0"), 1, QStringLiteral("up"), true);
        const QString routes = dir.path() + QStringLiteral("/route");
        QVERIFY(writeFile(routes, "Iface\tDestination\tGateway\tFlags\neth0\t00000000\t010200C0\t0003\n"));
        // The client, the route table and the address source all have something to tell, so the
        // empty results below can only come from the missing Wi-Fi interface.
        const QString nm = fakeNmcli(dir.path(), "", "yes:Neighbour:11\\\\:22\\\\:33\\\\:44\\\\:55\\\\:66\\n");
        LinuxWifiInfo wifi(NmCli(nm), SysNet(sys.path()), routes, [](const QString &) {
            QNetworkAddressEntry v4;
            v4.setIp(QHostAddress(QStringLiteral("192.0.2.2")));
            return QList<QNetworkAddressEntry>{v4};
        });
        QCOMPARE(QCoro::waitFor(wifi.getWifiName()), std::nullopt);
        QCOMPARE(QCoro::waitFor(wifi.getWifiBSSID()), std::nullopt);
        QCOMPARE(QCoro::waitFor(wifi.getWifiIP()), std::nullopt);
        QCOMPARE(QCoro::waitFor(wifi.getWifiIPv6()), std::nullopt);
        QCOMPARE(QCoro::waitFor(wifi.getWifiSubmask()), std::nullopt);
        QCOMPARE(QCoro::waitFor(wifi.getWifiBroadcast()), std::nullopt);
        QCOMPARE(QCoro::waitFor(wifi.getWifiGatewayIP()), std::nullopt);

        // Wi-Fi up but no NetworkManager: the name and access point are unknown, the addresses are not.
        addInterface(sys.path(), QStringLiteral("wlan0"), 1, QStringLiteral("up"), true, QStringLiteral("wlan"), true);
        LinuxWifiInfo noNm(NmCli(QString()), SysNet(sys.path()), routes, [](const QString &) {
            QNetworkAddressEntry v4;
            v4.setIp(QHostAddress(QStringLiteral("192.0.2.50")));
            return QList<QNetworkAddressEntry>{v4};
        });
        QCOMPARE(QCoro::waitFor(noNm.getWifiName()), std::nullopt);
        QCOMPARE(QCoro::waitFor(noNm.getWifiIP()), std::optional<QString>(QStringLiteral("192.0.2.50")));
        // The entry was given an address but no netmask, which must come out as no value rather
        // than as an empty text.
        QCOMPARE(QCoro::waitFor(noNm.getWifiSubmask()), std::nullopt);
        QCOMPARE(QCoro::waitFor(noNm.getWifiGatewayIP()), std::nullopt); // no default route on wlan0
    }
};

CORVANET_TEST_GUILESS_MAIN(LinuxConnectivityTest)
#include "tst_linuxconnectivity.moc"
