// fontconfig keeps its configuration and caches for the life of the process;
// the leak checker would report them at exit. Built into the app's tests that
// run without a display. Narrower on purpose than the GUI harness's lsan.supp:
// a stack through GLib would hide a leak of ours in a main-loop callback, and
// these programs draw nothing.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
