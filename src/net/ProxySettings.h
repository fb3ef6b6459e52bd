#pragma once
// The proxy a transfer goes through, as the user gave it on the update page,
// and the checks it must pass before any transfer uses it. The form, the
// task input, the package set and the HTTP client all hold this one value.
#include <cstdint>
#include <string>
#include <string_view>

namespace orv {

// The password is handed to the transfer and nowhere else: never into a
// protocol line, log or file.
struct ProxySettings {
    std::string host;
    std::int32_t port = 0;
    std::string user;
    std::string password;

    bool operator==(const ProxySettings&) const = default;
};

// A host name, a dotted IPv4 address or a bracketed IPv6 address, with
// nothing that could make an address of it point elsewhere (no scheme, user,
// path or blank).
bool IsHostName(std::string_view host);

// What keeps a proxy from being used, the host checked first.
enum class ProxyFault { None, Host, Port };

// The host must be a plain host name (one that is not could name another
// scheme or a user inside the address) and the port lie in 1..65535.
ProxyFault CheckProxy(const ProxySettings& proxy);

// What the user is told of each fault: on the page, where the proxy is
// entered, and by a transfer that is handed one all the same.
inline constexpr const char* kProxyHostRefused = "Адреса проксі-сервера '%s' неправильна.";
inline constexpr const char* kProxyPortRefused =
    "Порт проксі-сервера '%s' неправильний: потрібне число від 1 до 65535.";

}  // namespace orv
