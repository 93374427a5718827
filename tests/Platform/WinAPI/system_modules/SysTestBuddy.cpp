// A module built twice, into libs/ and into the caller's own folder, to show which one a bare
// name finds.
extern "C" __attribute__((visibility("default"))) const char* SysTestBuddyWhere() { return SYSTEST_BUDDY_WHERE; }
