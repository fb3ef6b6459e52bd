// The uninstall record as the uninstall reads it back.
#include "FuzzInput.h"
#include "RecordingContext.h"
#include "uninstall/UninstallRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    test::RecordingContext context;
    const RecordReading reading = ReadUninstallRecord(fuzz::InputFile("orvsetup.uninst", data, size), context);
    fuzz::Require(reading.ok || reading.items.empty(), "a failed reading still lists items");
    return 0;
}
