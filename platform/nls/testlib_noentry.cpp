// A shared object that is not a language library: it lacks the lookup function.
extern "C" __attribute__((visibility("default"))) int res32_version() { return 1; }
