#pragma once

#include <QString>

#include <dlfcn.h>

#include <stdexcept>

namespace corvanet::test {

// Where the tests' scriptable core libraries are built: "<dir>/libcore/bin/libcore.so".
inline QString testCoreAppDir(const char *variant = "full")
{
    return QStringLiteral(CORVANET_TEST_BINARY_DIR "/testcore/") + QLatin1String(variant);
}

inline QString testCorePath(const char *variant = "full")
{
    return testCoreAppDir(variant) + QStringLiteral("/libcore/bin/libcore.so");
}

// Scripts one of the test core libraries (tests/support/testcore) and reads
// what it was handed. Opening the same file as the client shares its state.
class TestCoreControl {
public:
    explicit TestCoreControl(const char *variant = "full")
    {
        m_handle = dlopen(testCorePath(variant).toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_handle)
            throw std::runtime_error(dlerror());
        m_set = reinterpret_cast<SetFn>(dlsym(m_handle, "testcore_set"));
        m_get = reinterpret_cast<GetFn>(dlsym(m_handle, "testcore_get"));
        if (!m_set || !m_get)
            throw std::runtime_error("test core without its control functions");
        reset();
    }
    TestCoreControl(const TestCoreControl &) = delete;
    TestCoreControl &operator=(const TestCoreControl &) = delete;
    // The handle stays open: the client's binding never unloads the library either.

    void reset() { m_set("reset", ""); }
    void set(const char *key, const QByteArray &value) { m_set(key, value.constData()); }
    QByteArray get(const char *key) const { return QByteArray(m_get(key)); }
    int count(const char *key) const { return get(key).toInt(); }

private:
    using SetFn = void (*)(const char *, const char *);
    using GetFn = const char *(*)(const char *);
    void *m_handle = nullptr;
    SetFn m_set = nullptr;
    GetFn m_get = nullptr;
};

} // namespace corvanet::test
