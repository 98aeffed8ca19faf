// Stand-in for the skin library: the program only loads it and keeps it loaded.
#ifdef _WIN32
#define SKIN_EXPORT __declspec(dllexport)
#else
#define SKIN_EXPORT __attribute__((visibility("default")))
#endif

extern "C" SKIN_EXPORT int skinVersion() { return 1; }
