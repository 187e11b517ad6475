// A library that the dependent test core imports; it must be found in that
// core's own folder.
extern "C" __declspec(dllexport) const char *corehelper_status()
{
    return "helper beside the core";
}
