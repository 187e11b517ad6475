// A core that imports corvanet_corehelper.dll, to see where the loader looks
// for a core's own dependencies.
extern "C" __declspec(dllimport) const char *corehelper_status();

extern "C" __declspec(dllexport) const char *getStatus()
{
    return corehelper_status();
}
