// A UI library without the entry point.
extern "C" __attribute__((visibility("default"))) int zenquil_app_version() { return 1; }
