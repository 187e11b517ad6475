// The system tools the client runs: ipconfig /all and tasklist /FO CSV /NH
// (recorded outputs through the decoder and the shared text rules, and the
// live tools), and msiexec /i started in place by a stand-in.

#include "ProcessTestSupport.h"

#include "common/CommandListings.h"
#include "platform/windows/native/ProcessRunner.h"
#include "platform/windows/native/SystemCommands.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cwctype>

using namespace corvanet::win;
using namespace wintest;

namespace {

// Copies unit by unit, which loses nothing because wchar_t is 16 bits wide on Windows. Surrogate
// pairs stay pairs.
std::vector<std::wstring> toWide(const std::vector<std::u16string> &texts)
{
    std::vector<std::wstring> out;
    for (const std::u16string &text : texts)
        out.emplace_back(text.begin(), text.end());
    return out;
}

// Gives a view of the same memory under the type the shared rules take, which works because both
// character types are 16 bits wide here. Nothing is copied, so the string must outlive the view.
std::u16string_view utf16(const std::wstring &text)
{
    return {reinterpret_cast<const char16_t *>(text.data()), text.size()};
}

// The path a decoded ipconfig text takes: viewed as UTF-16, split into distinct trimmed lines by
// the shared rule, and turned back into wide strings for comparing.
std::vector<std::wstring> listingLines(const std::wstring &listing)
{
    return toWide(corvanet::distinctTrimmedLines(utf16(listing)));
}

// The same path for tasklist output, giving the image name field of its lines.
std::vector<std::wstring> firstFields(const std::wstring &tasklistOutput)
{
    return toWide(corvanet::tasklistFirstFields(utf16(tasklistOutput)));
}

// Lowers one unit at a time on its own copy of the text. The live tests use it on both sides of a
// comparison, so a difference in case between two sources of a name does not matter.
std::wstring lower(std::wstring text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return wchar_t(std::towlower(c)); });
    return text;
}

// "ipconfig /all" of an English Windows 10, as its bytes in a pipe.
const char kIpconfigEnglish[] =
    "\r\n"
    "Windows IP Configuration\r\n"
    "\r\n"
    "   Host Name . . . . . . . . . . . . : DESKTOP-7Q2K\r\n"
    "   Primary Dns Suffix  . . . . . . . : \r\n"
    "   Node Type . . . . . . . . . . . . : Hybrid\r\n"
    "   IP Routing Enabled. . . . . . . . : No\r\n"
    "   WINS Proxy Enabled. . . . . . . . : No\r\n"
    "\r\n"
    "Ethernet adapter Ethernet:\r\n"
    "\r\n"
    "   Connection-specific DNS Suffix  . : corp.example\r\n"
    "   Description . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V\r\n"
    "   DHCP Enabled. . . . . . . . . . . : Yes\r\n"
    "   IPv4 Address. . . . . . . . . . . : 192.0.2.15(Preferred) \r\n"
    "   DNS Servers . . . . . . . . . . . : 192.0.2.53\r\n"
    "                                       192.0.2.54\r\n"
    "   NetBIOS over Tcpip. . . . . . . . : Enabled\r\r\n"
    "\r\n"
    "Wireless LAN adapter Wi-Fi:\r\n"
    "\r\n"
    "   Media State . . . . . . . . . . . : Media disconnected\r\n"
    "   Connection-specific DNS Suffix  . : \r\n"
    "   DHCP Enabled. . . . . . . . . . . : Yes\r\n"
    "   DNS Servers . . . . . . . . . . . : 192.0.2.53\r\n";

// The same on a Chinese Windows: code page 936.
const char kIpconfigChinese[] =
    "\r\n"
    "Windows IP \xc5\xe4\xd6\xc3\r\n"
    "\r\n"
    "   \xd6\xf7\xbb\xfa\xc3\xfb  . . . . . . . . . . . . . : DESKTOP-7Q2K\r\n"
    "   \xd6\xf7 DNS \xba\xf3\xd7\xba . . . . . . . . . . . : \r\n"
    "   \xbd\xda\xb5\xe3\xc0\xe0\xd0\xcd  . . . . . . . . . . . . : \xbb\xec\xba\xcf\r\n"
    "   IP \xc2\xb7\xd3\xc9\xd2\xd1\xc6\xf4\xd3\xc3 . . . . . . . . . . : \xb7\xf1\r\n"
    "\r\n"
    "\xd2\xd4\xcc\xab\xcd\xf8\xca\xca\xc5\xe4\xc6\xf7 \xd2\xd4\xcc\xab\xcd\xf8:\r\n"
    "\r\n"
    "   \xc1\xac\xbd\xd3\xcc\xd8\xb6\xa8\xb5\xc4 DNS \xba\xf3\xd7\xba . . . . . . . : \r\n"
    "   \xc3\xe8\xca\xf6. . . . . . . . . . . . . . . : Realtek PCIe GbE Family Controller\r\n"
    "   DHCP \xd2\xd1\xc6\xf4\xd3\xc3 . . . . . . . . . . . : \xca\xc7\r\n"
    "   IPv4 \xb5\xd8\xd6\xb7 . . . . . . . . . . . . : 192.0.2.15(\xca\xd7\xd1\xa1)\r\n"
    "   DNS \xb7\xfe\xce\xf1\xc6\xf7  . . . . . . . . . . . : 192.0.2.53\r\n"
    "                                       192.0.2.54\r\n"
    "   TCPIP \xc9\xcf\xb5\xc4 NetBIOS  . . . . . . . : \xd2\xd1\xc6\xf4\xd3\xc3\r\n"
    "\r\n"
    "\xce\xde\xcf\xdf\xbe\xd6\xd3\xf2\xcd\xf8\xca\xca\xc5\xe4\xc6\xf7 WLAN:\r\n"
    "\r\n"
    "   \xc3\xbd\xcc\xe5\xd7\xb4\xcc\xac  . . . . . . . . . . . . : \xc3\xbd\xcc\xe5\xd2\xd1\xb6\xcf\xbf\xaa\xc1\xac\xbd\xd3\r\n"
    "   DHCP \xd2\xd1\xc6\xf4\xd3\xc3 . . . . . . . . . . . : \xca\xc7\r\n";

// A French Windows: code page 850.
const char kIpconfigFrench[] =
    "\r\n"
    "Configuration IP de Windows\r\n"
    "\r\n"
    "   Nom de l'h\x93te . . . . . . . . . . : PC-BUREAU\r\n"
    "\r\n"
    "Carte Ethernet Ethernet :\r\n"
    "\r\n"
    "   Suffixe DNS propre \x85 la connexion. . . : corp.example\r\n"
    "   Adresse IPv4. . . . . . . . . . . . . .: 192.0.2.15(pr\x82""f\x82r\x82)\r\n"
    "   Masque de sous-r\x82seau. . . . . . . . . : 255.255.255.0\r\n"
    "   Serveurs DNS. . . . . . . . . . . . .  : 192.0.2.53\r\n";

// "tasklist /FO CSV /NH": a blank first line, quoted fields, memory with
// thousands separators, an image name holding a comma, a path, mixed case.
const char kTasklist[] =
    "\r\n"
    "\"System Idle Process\",\"0\",\"Services\",\"0\",\"8 K\"\r\n"
    "\"System\",\"4\",\"Services\",\"0\",\"2,148 K\"\r\n"
    "\"svchost.exe\",\"1232\",\"Services\",\"0\",\"22,568 K\"\r\n"
    "   \"SLACK.EXE\",\"5560\",\"Console\",\"1\",\"180,400 K\"   \r\n"
    "\"Tool, Beta.exe\",\"6100\",\"Console\",\"1\",\"9,100 K\"\r\n"
    "\"C:\\Program Files\\Notes\\notes.exe\",\"7000\",\"Console\",\"1\",\"1 K\"\r\n"
    "\"\",\"7001\",\"Console\",\"1\",\"0 K\"\r\n"
    "\r\n";

} // namespace

// The expected lists keep the order of first appearance and show what is merged. The many blank
// lines leave one empty entry at the front, and "DHCP Enabled" with "Yes" stands under both
// English adapters but is listed once. The DNS suffix line appears twice because its values
// differ. Trimming also removes the second carriage return after the NetBIOS line.
WT_TEST(recordedIpconfigOutputsDecodeIntoDistinctLines)
{
    struct Case {
        const char *name;
        std::string bytes;
        // The page the bytes were recorded in. With the wrong one the accented and Chinese lines
        // would not match: in the French sample, byte 0x82 has to become the é of "préféré" under
        // page 850.
        unsigned codePage;
        std::vector<std::wstring> lines;
    };
    const Case cases[] = {
        {"English", kIpconfigEnglish, 437,
         {L"", L"Windows IP Configuration", L"Host Name . . . . . . . . . . . . : DESKTOP-7Q2K",
          L"Primary Dns Suffix  . . . . . . . :", L"Node Type . . . . . . . . . . . . : Hybrid",
          L"IP Routing Enabled. . . . . . . . : No", L"WINS Proxy Enabled. . . . . . . . : No",
          L"Ethernet adapter Ethernet:", L"Connection-specific DNS Suffix  . : corp.example",
          L"Description . . . . . . . . . . . : Intel(R) Ethernet Connection (7) I219-V",
          L"DHCP Enabled. . . . . . . . . . . : Yes", L"IPv4 Address. . . . . . . . . . . : 192.0.2.15(Preferred)",
          L"DNS Servers . . . . . . . . . . . : 192.0.2.53", L"192.0.2.54",
          L"NetBIOS over Tcpip. . . . . . . . : Enabled", L"Wireless LAN adapter Wi-Fi:",
          L"Media State . . . . . . . . . . . : Media disconnected", L"Connection-specific DNS Suffix  . :"}},
        {"Chinese", kIpconfigChinese, 936,
         {L"", L"Windows IP 配置", L"主机名  . . . . . . . . . . . . . : DESKTOP-7Q2K",
          L"主 DNS 后缀 . . . . . . . . . . . :", L"节点类型  . . . . . . . . . . . . : 混合",
          L"IP 路由已启用 . . . . . . . . . . : 否", L"以太网适配器 以太网:",
          L"连接特定的 DNS 后缀 . . . . . . . :",
          L"描述. . . . . . . . . . . . . . . : Realtek PCIe GbE Family Controller",
          L"DHCP 已启用 . . . . . . . . . . . : 是", L"IPv4 地址 . . . . . . . . . . . . : 192.0.2.15(首选)",
          L"DNS 服务器  . . . . . . . . . . . : 192.0.2.53", L"192.0.2.54",
          L"TCPIP 上的 NetBIOS  . . . . . . . : 已启用", L"无线局域网适配器 WLAN:",
          L"媒体状态  . . . . . . . . . . . . : 媒体已断开连接"}},
        {"French", kIpconfigFrench, 850,
         {L"", L"Configuration IP de Windows", L"Nom de l'hôte . . . . . . . . . . : PC-BUREAU",
          L"Carte Ethernet Ethernet :", L"Suffixe DNS propre à la connexion. . . : corp.example",
          L"Adresse IPv4. . . . . . . . . . . . . .: 192.0.2.15(préféré)",
          L"Masque de sous-réseau. . . . . . . . . : 255.255.255.0",
          L"Serveurs DNS. . . . . . . . . . . . .  : 192.0.2.53"}},
    };
    for (const Case &c : cases) {
        const std::wstring text = decodeCodePage(c.bytes, c.codePage);
        // Compared by hand so that a failure names the language and prints the lines that were
        // found.
        if (listingLines(text) != c.lines)
            fail(__FILE__, __LINE__, std::string(c.name) + ": got " + show(listingLines(text)));
    }
}

// Seven process lines give seven fields, and the blank lines at both ends add none. The padded
// "SLACK.EXE" line loses its spaces and quotes but keeps its case, "Tool, Beta.exe" becomes
// "Tool", and the process with an empty name stays as an empty field.
WT_TEST(recordedTasklistOutputGivesFirstFields)
{
    // The recording is plain ASCII, so the choice of code page has no influence on the result
    // here.
    const std::wstring text = decodeCodePage(kTasklist, 437);
    // Cut at the first comma even inside quotes; paths and case are the
    // core's to normalise.
    const std::vector<std::wstring> expected{L"System Idle Process", L"System", L"svchost.exe", L"SLACK.EXE",
                                             L"Tool", L"C:\\Program Files\\Notes\\notes.exe", L""};
    WT_CHECK_EQ(firstFields(text), expected);
    // The full path survives the listing step above, and this separate step reduces it to the file
    // name.
    WT_CHECK(corvanet::extractBaseName(u"C:\\Program Files\\Notes\\notes.exe") == u"notes.exe");
}

// Runs the real tool, so only facts that hold on a working machine are checked: there is a
// listing, it has some content, and it names this host.
WT_TEST(liveIpconfigListsThisMachine)
{
    const std::optional<std::wstring> listing = networkConfigurationListing();
    WT_CHECK(listing.has_value());
    const std::vector<std::wstring> lines = listingLines(*listing);
    // Empty entries do not count, so output made of blank lines alone cannot pass.
    WT_CHECK(std::count_if(lines.begin(), lines.end(), [](const std::wstring &l) { return !l.empty(); }) >= 3);
    // Both Windows and Wine print the host name.
    wchar_t host[256];
    // Goes in as the room in the buffer, terminator included, and comes back as the length of the
    // name without it. That is why host and size together give the exact name below.
    DWORD size = 256;
    WT_CHECK(GetComputerNameExW(ComputerNameDnsHostname, host, &size));
    const std::wstring hostName = lower(std::wstring(host, size));
    // Searches inside the lines, because the name follows a label, as in "Host Name . . . :
    // DESKTOP-7Q2K".
    WT_CHECK(std::any_of(lines.begin(), lines.end(),
                         [&](const std::wstring &l) { return lower(l).find(hostName) != std::wstring::npos; }));
}

// Covers both ways to get nothing: the folder is empty, so the first program does not exist, and
// the second runs but ends with a code other than 0. In neither case may a StartError reach the
// caller, unlike with processListing.
WT_TEST(ipconfigThatFailsOrCannotStartGivesNothing)
{
    TempFolder folder;
    WT_CHECK(!networkConfigurationListing(folder.file(L"ipconfig.exe")).has_value());
    // Ran, printed plenty, ended with 7.
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"flood");
    // A thousand bytes of output make sure that it is the exit code, not a lack of text, that
    // empties the result.
    ScopedEnv size(L"CORVANET_TEST_CHILD_BYTES", L"1000");
    WT_CHECK(!networkConfigurationListing(childProgramPath()).has_value());
}

// This process is running while the tool lists processes, so its own name has to be among the
// first fields.
WT_TEST(liveTasklistRunsAndHasTheCsvShape)
{
    const ProcessListingText listing = processListing();
    WT_CHECK_EQ(listing.exitCode, 0ul);
    const std::vector<std::wstring> fields = firstFields(listing.output);
    if (fields.empty()) {
        // Wine's tasklist prints nothing; the stand-in below lists processes.
        std::printf("       note: the system's tasklist listed no process\n");
        // An empty list ends the test without failing it, so on such a system only the exit code
        // has been checked.
        return;
    }
    const std::wstring self = lower(ownProgramName());
    // Fields are cut at the first comma, so the test program's file name must not contain one.
    WT_CHECK(std::any_of(fields.begin(), fields.end(), [&](const std::wstring &f) { return lower(f) == self; }));
}

// Uses the child in place of tasklist, so the whole path from arguments to parsed fields is
// checked even where the system's tool prints nothing.
WT_TEST(processListingThroughAStandInContainsThisProcess)
{
    // The stand-in answers only "/FO CSV /NH", with what Toolhelp sees.
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"tasklist");
    const ProcessListingText listing = processListing(childProgramPath());
    WT_CHECK_EQ(listing.exitCode, 0ul);
    const std::vector<std::wstring> fields = firstFields(listing.output);
    const std::wstring self = lower(ownProgramName());
    WT_CHECK(std::any_of(fields.begin(), fields.end(), [&](const std::wstring &f) { return lower(f) == self; }));
    // The start of this process's CSV line, name and id in quotes. The closing quote after the id
    // matters: without it, id 123 would also match 1234.
    const std::wstring ownLine = L"\"" + ownProgramName() + L"\",\"" + std::to_wstring(GetCurrentProcessId()) + L"\",";
    WT_CHECK(listing.output.find(ownLine) != std::wstring::npos);
}

// A missing tasklist is thrown as StartError, where a missing ipconfig just gives no value.
WT_TEST(tasklistThatCannotStartIsAnError)
{
    TempFolder folder;
    bool thrown = false;
    try {
        processListing(folder.file(L"tasklist.exe"));
    } catch (const StartError &error) {
        // The flag is set only for the expected code, so a StartError for another reason still
        // fails the check below.
        thrown = error.code() == ERROR_FILE_NOT_FOUND;
    }
    WT_CHECK(thrown);
}

WT_TEST(installerGetsThePackageUnchangedAndIsWaitedFor)
{
    TempFolder folder;
    const std::wstring package = folder.file(L"Corvanet Setup & \"more\" | (x64) ^1 %TEMP% !x!.msi");
    const std::wstring record = folder.file(L"args.bin");
    ScopedEnv mode(L"CORVANET_TEST_CHILD", L"args");
    ScopedEnv file(L"CORVANET_TEST_CHILD_FILE", record);

    const auto started = std::chrono::steady_clock::now();
    // The second argument puts the test child in the place of msiexec.
    runInstaller(package, childProgramPath());
    const auto took = std::chrono::steady_clock::now() - started;

    WT_CHECK(fileExists(record));
    // As the child sleeps 300 ms before writing, a shorter call would mean that the installer was
    // started but not waited for.
    WT_CHECK(took >= std::chrono::milliseconds(250));
    // Exactly two arguments are expected, with the package as one piece. The extra parentheses
    // keep the comma inside the braces from splitting the macro's arguments.
    WT_CHECK_EQ(recordedArguments(record), (std::vector<std::wstring>{L"/i", package}));
}

// The folder is empty, so the installer program itself is missing. The error must come out of
// runInstaller with a text that can be shown.
WT_TEST(installerThatCannotStartIsAnError)
{
    TempFolder folder;
    bool thrown = false;
    try {
        runInstaller(folder.file(L"p.msi"), folder.file(L"msiexec.exe"));
    } catch (const StartError &error) {
        thrown = !error.message().empty();
    }
    WT_CHECK(thrown);
}
