// Patch libraries that fail: built once with an export that reports
// failure, and once without the export at all.
#ifdef ORV_PATCH_EXPORT
extern "C" __attribute__((visibility("default"))) unsigned char patchdatabase(void*, int, int, const char*) {
    return 0;
}
#else
extern "C" __attribute__((visibility("default"))) unsigned char somethingelse() {
    return 1;
}
#endif
