// fontconfig keeps its configuration and caches for the life of the process;
// the leak checker would report them at exit. Only GTK-stack libraries here.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
