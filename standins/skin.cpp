// Stand-in for the skin library: the program only loads it and keeps it loaded.
#ifdef _WIN32
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int skinVersion() { return 1; }
