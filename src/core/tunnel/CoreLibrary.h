#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

namespace corvanet {

// Loading the core or one of its entry points failed; what() is the loader's message.
class CoreLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The binding to the native tunnel core: the library handle and its four C
// entry points, each looked up by name at its first use and then kept. The
// library is never unloaded (the core may keep the buffers it was given).
class libcoreService {
public:
    // Opens the library at `path`; throws CoreLibraryError when it cannot be loaded.
    explicit libcoreService(const QString &path);
    libcoreService(const libcoreService &) = delete;
    libcoreService &operator=(const libcoreService &) = delete;
    ~libcoreService() = default;

    // Each throws CoreLibraryError when its entry point is missing.
    // `config`: NUL-terminated UTF-8 that the core may keep after the call.
    void connect(const char *config);
    void close();
    // The returned texts are copied at once; nothing when the core returned none.
    std::optional<QString> getStatus();
    std::optional<QString> getNetInfo();

    const QString &path() const { return m_path; }

private:
    using ConnectFn = void (*)(const char *);
    using CloseFn = void (*)();
    using TextFn = const char *(*)();

    void *symbol(const char *name);
    template<typename Fn>
    Fn entryPoint(Fn &slot, const char *name)
    {
        if (!slot)
            slot = reinterpret_cast<Fn>(symbol(name));
        return slot;
    }

    QString m_path;
    void *m_handle = nullptr;
    ConnectFn m_connect = nullptr;
    CloseFn m_close = nullptr;
    TextFn m_getStatus = nullptr;
    TextFn m_getNetInfo = nullptr;
};

} // namespace corvanet
