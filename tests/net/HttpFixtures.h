#pragma once
// What the tests of the HTTP client share: a file to serve, a range fetched
// into a string, and the settings of a client that gives up quickly.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "net/HttpClient.h"

namespace orv::test {

inline std::string File(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return text;
}

struct Fetched {
    HttpReply reply;
    std::string body;
};

inline Fetched Get(HttpClient& client, const std::string& url, std::int64_t first, std::int64_t last) {
    Fetched f;
    f.reply = client.GetRange(url, first, last, [&](std::string_view piece) {
        f.body.append(piece);
        return true;
    });
    return f;
}

inline HttpSettings Plain() {
    HttpSettings s;
    s.UserAgent = "orv-test";
    s.Headers = {"Cache-Control: no-cache"};
    s.StallTimeout = std::chrono::seconds(1);
    return s;
}

}  // namespace orv::test
