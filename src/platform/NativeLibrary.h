#pragma once

#include <QString>

#include <cstddef>

namespace corvanet {

// The operating system's loader, as the binding to the native tunnel core
// needs it. One implementation per system (platform/linux, platform/windows),
// chosen when the program is built: there is nothing to swap at run time and
// the tests drive real libraries through it.
struct NativeLibrary {
    // What the loader answered: a handle or an address, else its error text.
    struct Result {
        void *value = nullptr;
        QString error;
    };

    // Opens the library file at `path`. Libraries are never closed again:
    // the core keeps threads and the buffers it was handed for the whole process.
    static Result open(const QString &path);
    // Looks up the entry point `name` that `library` itself exports.
    static Result resolve(void *library, const char *name);
    // `size` bytes for a buffer handed over to the core, from the allocator
    // the core may release it with; nullptr when memory is exhausted.
    static void *allocateHandOver(std::size_t size);
};

} // namespace corvanet
