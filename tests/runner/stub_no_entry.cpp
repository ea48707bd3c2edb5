// A library that loads but has no app entry.
extern "C" __attribute__((visibility("default"))) int lumiqo_not_the_entry() { return 0; }
