// The header lines of HTTP replies as the client reads them: the status
// line, its code and the Content-Range, over a redirect chain; and whether
// the final reply is taken for the bytes or the file that was asked for.
#include <charconv>

#include "FuzzInput.h"
#include "net/HttpClient.h"
#include "util/StringUtils.h"

namespace {

struct Request {
    bool ranged = false;
    std::int64_t first = 0, last = 0;
};

// The first line of the input says what was asked for: "first-last" for a
// range, anything else for a whole file of at most 1 MiB.
Request RequestOf(std::string_view line) {
    Request request;
    request.last = (1 << 20) - 1;
    const std::size_t dash = line.find('-');
    if (dash == std::string_view::npos) return request;
    std::int64_t first = 0, last = 0;
    const char* begin = line.data();
    if (std::from_chars(begin, begin + dash, first).ec != std::errc() ||
        std::from_chars(begin + dash + 1, begin + line.size(), last).ec != std::errc() || first < 0 || last < first)
        return request;
    return {true, first, last};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace orv;
    std::string_view text = fuzz::Text(data, size);
    std::size_t end = text.find('\n');
    const Request request = RequestOf(text.substr(0, end));

    // The remaining lines arrive one by one with their line ends, as libcurl
    // hands them over.
    HttpReplyHead head;
    while (end != std::string_view::npos) {
        text.remove_prefix(end + 1);
        end = text.find('\n');
        const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
        if (ReadHeaderLine(line, head))
            fuzz::Require(head.ContentRange.empty(),
                          "a reply of a redirect chain keeps the Content-Range of the one before");
    }

    // The code taken is the one the server sent, not a number that merely
    // wraps around to it.
    fuzz::Require(head.Status >= 0 && head.Status <= 999, "a status code outside three digits");
    if (head.Status != 0) {
        const std::size_t space = head.StatusLine.find(' ');
        const std::string code = std::to_string(1000 + head.Status).substr(1);  // "024" for 24
        fuzz::Require(space != std::string::npos && head.StatusLine.compare(space + 1, 3, code) == 0 &&
                          (head.StatusLine.size() == space + 4 || head.StatusLine[space + 4] == ' '),
                      "a status code that the status line does not carry");
    }

    const std::string refusal = ReplyRefusal(head, request.ranged, request.first, request.last);
    if (refusal.empty()) {
        // Only the reply that says it carries exactly what was asked for is
        // taken: anything else would be read as the wrong bytes.
        if (request.ranged) {
            const std::string range =
                "bytes " + std::to_string(request.first) + "-" + std::to_string(request.last) + "/";
            fuzz::Require(head.Status == 206 && head.ContentRange.size() >= range.size() &&
                              SameText(std::string_view(head.ContentRange).substr(0, range.size()), range),
                          "a range is taken from a reply that does not name it");
        } else {
            fuzz::Require(head.Status == 200, "a whole file is taken from a reply other than 200");
        }
    }
    return 0;
}
