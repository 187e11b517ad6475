/*
 * Gives the devserver its shared building blocks: refusals, a movable clock, random values,
 * base64, time formatting, file access and checks on JSON fields. Bad client input is thrown as a
 * Refusal, which the request handlers turn into an envelope, while failures of the system are
 * thrown as runtime_error and end up as internal errors. The clock offset and the stopping flag
 * are the mutable state shared between threads, and both are atomic.
 */
#include "Common.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>

namespace devserver {

std::string messageFor(long long code)
{
    // Built once on first use and only read afterwards. A code that is not listed gets the general
    // text at the end, so a new code works without an entry.
    static const std::map<long long, std::string> table = {
        {0, "success"},
        {400, "参数错误"},
        {401, "登录失效"},
        {404, "接口不存在"},
        {501, "登录失效"},
        {500210, "用户名或密码有误"},
        {800006, "原密码错误"},
        {800007, "用户不存在"},
        {800012, "Login failed: User does not exist"},
        {800017, "该账号存在于多个企业或组织中，请切换至企业号登录"},
        {800018, "登录超时，请重新登录"},
        {800019, "OTP认证码错误"},
        {800020, "验证码错误或已过期"},
        {800021, "该组织需要OTP二次认证"},
        {800022, "新密码格式为数字或字母6到8位"},
        {800301, "组织不存在"},
        {800302, "授权码无效或已过期"},
        {8002008, "企业不存在"},
        {5009009, "1小时内验证码发送已达上限，请稍后再试"},
        {5011007, "VPN配置未开启"},
        {5011011, "VPN用户已到期"},
        {5111016, "超过个人连接数"},
        {5111017, "超过企业连接数"},
        {5111018, "auth busy"},
        {5111019, "接收验证码号码非用户所有"},
        {5111020, "当前时间不在允许连接时段内"},
        {5111021, "线路不存在或未开通"},
        {5111022, "会话已过期"},
        {5111023, "会话不存在"},
        {5111024, "密钥未分配"},
    };
    const auto it = table.find(code);
    return it != table.end() ? it->second : "请求被拒绝";
}

// Throws with the default HTTP status 200, so the client finds the error only in the envelope's
// code. Throw a Refusal directly where the HTTP status must differ too.
void refuse(long long code)
{
    throw Refusal(code, messageFor(code));
}

void refuse(long long code, std::string msg)
{
    throw Refusal(code, std::move(msg));
}

namespace clock {
namespace {
// Held in seconds, and atomic because server threads read it while another may move it.
std::atomic<std::int64_t> g_offsetSec{0};
}

// The offset is scaled to milliseconds: after advance(3600) the result is 3600000 ahead of the
// wall clock. Token expiry, session age and connect windows use this clock, so they all move
// together.
std::int64_t nowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + g_offsetSec.load() * 1000;
}

std::int64_t nowSec()
{
    return nowMs() / 1000;
}

// Adds to the present offset rather than setting it: two calls with 60 leave 120.
void advance(std::int64_t seconds)
{
    g_offsetSec += seconds;
}

std::int64_t offsetSec()
{
    return g_offsetSec.load();
}
} // namespace clock

// Throws when OpenSSL cannot deliver, so a caller never gets the zero-filled buffer as random
// data. Zero bytes give an empty string, and n must fit an int.
std::string randomBytes(std::size_t n)
{
    std::string out(n, '\0');
    if (n && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(n)) != 1)
        throw std::runtime_error("RAND_bytes failed");
    return out;
}

// The argument counts bytes, not characters: randomHex(16) gives 32 characters. The high half of a
// byte comes first, so 0xAF becomes "af".
std::string randomHex(std::size_t bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : randomBytes(bytes)) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 0xF]);
    }
    return out;
}

// Among the byte values 0 to 249 each digit comes up 25 times. Values from 250 would favour 0 to
// 5, so they are thrown away and another byte is drawn.
std::string randomDigits(std::size_t n)
{
    std::string out;
    while (out.size() < n) {
        const auto c = static_cast<unsigned char>(randomBytes(1)[0]);
        if (c < 250) // avoid modulo bias
            out.push_back(static_cast<char>('0' + c % 10));
    }
    return out;
}

namespace {
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and cuts them into four 6-bit indexes. A tail of one byte gives
// two characters and a tail of two gives three, padded with '=' unless url is set: "M" becomes
// "TQ==", or "TQ" for URLs.
std::string encode64(std::string_view bytes, bool url)
{
    std::string out;
    std::size_t i = 0;
    // The cast matters where char is signed: a byte of 0x80 or more would otherwise be negative
    // and spill ones over its neighbours.
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    while (i + 2 < bytes.size()) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        out += kB64[v & 63];
        i += 3;
    }
    if (i + 1 == bytes.size()) {
        const unsigned v = at(i) << 16;
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        if (!url)
            out += "==";
    } else if (i + 2 == bytes.size()) {
        const unsigned v = (at(i) << 16) | (at(i + 1) << 8);
        out += kB64[(v >> 18) & 63];
        out += kB64[(v >> 12) & 63];
        out += kB64[(v >> 6) & 63];
        if (!url)
            out += '=';
    }
    if (url) {
        for (char &c : out) {
            if (c == '+')
                c = '-';
            else if (c == '/')
                c = '_';
        }
    }
    return out;
}
} // namespace

std::string base64(std::string_view bytes)
{
    return encode64(bytes, false);
}

std::string base64Url(std::string_view bytes)
{
    return encode64(bytes, true);
}

// Accepts both base64 alphabets but no padding: '=' is refused like any other foreign character.
// Each character adds six bits, and a byte is taken out as soon as eight are there.
std::string fromBase64Url(std::string_view text)
{
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '-' || c == '+')
            v = 62;
        else if (c == '_' || c == '/')
            v = 63;
        else
            throw std::invalid_argument("not base64url");
        // Old bits are left to shift out at the top. At most the lowest bits + 6 are still of use,
        // and the mask below cuts out the byte.
        acc = (acc << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xFF));
        }
    }
    // A valid tail leaves two or four bits over. Six mean a lone last character, which cannot hold
    // a whole byte.
    if (bits >= 6)
        throw std::invalid_argument("truncated base64url");
    return out;
}

// Expects a time at or after 1970. For 1500 the seconds are 1 and the rest is 500, giving
// "1970-01-01T00:00:01.500Z".
std::string isoUtc(std::int64_t ms)
{
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
}

// Uses the time zone of the process, so the same moment can give another minute on another
// machine. 22:30 gives 22 * 60 + 30 = 1350.
int localMinuteOfDay(std::int64_t ms)
{
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm.tm_hour * 60 + tm.tm_min;
}

// An empty file gives an empty string; callers for whom that is an error must check it themselves.
std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void writeFileAtomic(const std::string &path, std::string_view data, unsigned mode)
{
    // The temporary file lies beside the target, because rename replaces a file in one step only
    // within a file system. Readers see the old content or the new, never a part. The process id
    // keeps two processes from sharing one temporary file.
    const std::string tmp = path + ".tmp" + std::to_string(::getpid());
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        throw std::runtime_error("cannot write " + tmp);
    ::fchmod(fd, mode); // the umask must not widen or narrow what we asked for
    std::size_t done = 0;
    while (done < data.size()) {
        // write() may take less than it was given, so the loop goes on from what was done. On an
        // error the temporary file is removed and the target stays as it was.
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            ::close(fd);
            ::unlink(tmp.c_str());
            throw std::runtime_error("cannot write " + tmp);
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        ::unlink(tmp.c_str());
        throw std::runtime_error("cannot rename to " + path);
    }
}

bool isLoopbackHost(const std::string &host)
{
    if (host == "localhost")
        return true;
    in_addr a4{};
    if (::inet_pton(AF_INET, host.c_str(), &a4) == 1)
        return (ntohl(a4.s_addr) >> 24) == 127;
    in6_addr a6{};
    if (::inet_pton(AF_INET6, host.c_str(), &a6) == 1)
        return IN6_IS_ADDR_LOOPBACK(&a6);
    return false;
}

// A static inside the function is ready at its first use, whichever source file asks first.
std::atomic<bool> &stopping()
{
    static std::atomic<bool> flag{false};
    return flag;
}

// Returns the same object it was given, so the result lives only as long as the argument. A
// request without a body holds a JSON null and is refused here.
const Json &bodyObject(const Json &body)
{
    if (!body.is_object())
        refuse(400, "参数错误: 请求体必须是JSON对象");
    return body;
}

// A JSON null counts as missing, but an empty string passes.
std::string needString(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        refuse(400, std::string("参数错误: 缺少 ") + key);
    if (!it->is_string())
        refuse(400, std::string("参数错误: ") + key + " 必须是文本");
    return it->get<std::string>();
}

// The fallback covers a missing or null field only; a value of the wrong type is still refused.
std::string optString(const Json &obj, const char *key, std::string fallback)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return fallback;
    if (!it->is_string())
        refuse(400, std::string("参数错误: ") + key + " 必须是文本");
    return it->get<std::string>();
}

// A number written with a fraction, such as 3.0, is refused, as is a number sent as text.
long long needInteger(const Json &obj, const char *key)
{
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        refuse(400, std::string("参数错误: 缺少 ") + key);
    if (!it->is_number_integer())
        refuse(400, std::string("参数错误: ") + key + " 必须是整数");
    return it->get<long long>();
}

} // namespace devserver
