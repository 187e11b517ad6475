#pragma once

#include <cstddef>
#include <string>

namespace corvanet::win {

// What the loader answered: a module handle or an entry point's address, else
// the Win32 error code (126 for a missing DLL or dependency, 127 for a missing
// entry point) and its text.
struct LoaderResult {
    void *value = nullptr;
    unsigned long error = 0;
    std::wstring errorText;
};

// Loads a DLL that is never unloaded again. A relative path is taken below the
// program's folder, never the current directory. The DLL's own imports are
// looked for in its folder first and then in the system's folders; the current
// directory and PATH are never searched, so a planted DLL cannot stand in for one.
LoaderResult openLibrary(const std::wstring &path);

// The address of the entry point that the DLL exports under `name`.
LoaderResult findEntryPoint(void *library, const char *name);

// A buffer handed over to a DLL, from the COM task allocator, so that the DLL
// may keep it or release it with CoTaskMemFree; nullptr when memory is exhausted.
void *allocateHandOver(std::size_t size);

} // namespace corvanet::win
