// Content packets as an installation applies them: registry values, the
// program group and shortcuts. Every location the packet can reach (HOME,
// the XDG folders, the temporary folder and the system root with the
// machine's registry store) is moved into a temporary folder made anew
// for each input, and each input is applied twice: for the user with
// desktop shortcuts, and for all users. Nothing it places may lie outside
// that folder.
#include <stdexcept>
#include <vector>

#include "FuzzInput.h"
#include "RecordingContext.h"
#include "TempEnvironment.h"
#include "engine/ContentPackets.h"

namespace {

namespace fs = std::filesystem;

bool Inside(const std::string& path, const fs::path& root) {
    const std::string normal = fs::path(path).lexically_normal().string();
    const std::string prefix = root.string() + "/";
    return normal.compare(0, prefix.size(), prefix) == 0;
}

void Apply(const std::string& packet, bool allUsers) {
    using namespace orv;
    const test::TempEnvironment env;
    const fs::path system = env.Path("system");
    TaskInput input;
    input.mode = SetupMode::Install;
    input.folders = {(system / "opt/Orvana").string(), (system / "opt/Orvana/Data").string(),
                     (system / "opt/Orvana/Backup").string()};
    input.allUsers = allUsers;
    input.desktopLinks = !allUsers;
    test::RecordingContext context;
    std::vector<PlacedItem> placed;
    try {
        ProcessContentPacket(packet, input, context, placed);
    } catch (const std::runtime_error&) {
        // A refused packet throws the message for the protocol; a throw of
        // any other kind is a fault.
    }
    for (const PlacedItem& item : placed)
        if (!item.NameRoot.empty() && item.NameRoot.front() == '/')
            fuzz::Require(Inside(item.NameRoot + "/" + item.NameValue, env.Root()),
                          "a content packet placed something outside its folders");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string packet(orv::fuzz::Text(data, size));
    Apply(packet, false);
    Apply(packet, true);
    return 0;
}
