// The XML packet reader shared by the uninstall record, the structure
// description and the content packets: loading, rendering, the checksum,
// and the content items. A loaded document, rendered, must load again, and
// to a document with the same checksum over its stripped rendering: the
// rendering adds line breaks and indentation (so text beside elements
// grows), which that checksum ignores on purpose.
#include "FuzzInput.h"
#include "util/XmlPacket.h"

namespace {

void ReadItems(const orv::XmlNode& node, int depth) {
    if (depth > 64) return;
    for (const orv::XmlNode* element : node.Elements()) {
        try {
            (void)orv::ReadItem(*element);
        } catch (const orv::XmlError&) {
        }
        (void)orv::SafeIntAttr(*element, "PlaceType", 0);
        ReadItems(*element, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    const Result<XmlDocument> loaded = LoadXmlDocument(fuzz::Text(data, size));
    if (!loaded) return 0;
    (void)ChecksumMismatch(*loaded);
    ReadItems(loaded->root, 0);
    std::string text;
    try {
        text = XmlText(*loaded);
    } catch (const XmlError&) {
        return 0;  // a document that cannot be rendered says so
    }
    const Result<XmlDocument> again = LoadXmlDocument(text);
    fuzz::Require(again.has_value(), "a rendered document does not load again");
    fuzz::Require(PacketChecksum(*again, ChecksumOver::StrippedRendering) ==
                      PacketChecksum(*loaded, ChecksumOver::StrippedRendering),
                  "a rendered document has another checksum once loaded again");
    return 0;
}
