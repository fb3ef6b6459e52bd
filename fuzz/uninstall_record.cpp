// The uninstall record as the uninstall reads it back.
#include "FuzzInput.h"
#include "RecordingContext.h"
#include "uninstall/UninstallRecord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    test::RecordingContext context;
    const Result<RecordReading> reading = ReadUninstallRecord(fuzz::InputFile("orvsetup.uninst", data, size), context);
    // Read to the end unless the task was stopped, which it never is here.
    fuzz::Require(!reading || reading->complete, "a reading nobody stopped ends early");
    return 0;
}
