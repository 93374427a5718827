// A module that needs a function nothing defines: loading it fails like a missing import.
extern "C" int SysTestNowhere();

extern "C" __attribute__((visibility("default"))) int SysTestCallsNowhere() { return SysTestNowhere(); }
