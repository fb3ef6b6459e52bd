// A library of the stand-in application. The demo sets deliver it so that an
// installation holds a real shared library; nothing loads it yet.
extern "C" __attribute__((visibility("default"))) const char* orvcore_version() {
    return "4.2";
}
