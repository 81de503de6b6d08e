// What every request to the view's server must show before it is served:
// the session's token, and a Host header that names this server by an
// address or a loopback name (a page of another site that resolves its own
// name to this address, DNS rebinding, names its own host there).
#pragma once

#include <string>
#include <string_view>

namespace kelvara::tool::view {

// 32 hexadecimal digits (128 bits) from the system's random source. Throws
// std::runtime_error when the source cannot be read.
std::string NewToken();

// Compares in time that does not depend on where the texts differ.
bool TokenMatches(std::string_view expected, std::string_view given);

struct ServerAddress {
    std::string listen; // the address the server is bound to, as given
    int port = 0;
};

// True when `host` (a Host header: name or address, then ":port" unless the
// port is 80) names this server: an IPv4 or bracketed IPv6 address literal,
// "localhost", or the listen address as given, with the bound port.
bool HostAllowed(std::string_view host, const ServerAddress& server);

// True when `origin` (an Origin header) is this page's own: "http://" and
// the request's Host. An absent header counts as the page's own.
bool OriginAllowed(std::string_view origin, std::string_view host);

} // namespace kelvara::tool::view
