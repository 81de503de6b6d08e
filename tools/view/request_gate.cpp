/*
 * Makes the session's token and checks the three things a request shows: token, Host and Origin.
 * Each check is a pure function of its arguments, so server threads can call them at the same time
 * without a lock. A Host is first split into name and port, then the port is compared, and only
 * then is the name judged by its form; no name is ever looked up.
 */
#include "request_gate.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include <arpa/inet.h>
#include <sys/random.h>

namespace kelvara::tool::view {

namespace {

constexpr std::size_t kTokenBytes = 16;
constexpr int kDefaultHttpPort = 80;

std::string Lower(std::string_view text)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsIPv4Literal(const std::string& name)
{
    in_addr address{};
    return inet_pton(AF_INET, name.c_str(), &address) == 1;
}

bool IsIPv6Literal(const std::string& name)
{
    in6_addr address{};
    return inet_pton(AF_INET6, name.c_str(), &address) == 1;
}

// Splits "name:port" and "[v6]:port"; a missing port is 80.
bool SplitHost(std::string_view host, std::string& name, bool& bracketed, int& port)
{
    std::string_view portText;
    bracketed = !host.empty() && host.front() == '[';
    if (bracketed) {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        name = std::string(host.substr(1, close - 1));
        std::string_view rest = host.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return false;
            }
            portText = rest.substr(1);
        }
    } else {
        // Without a colon, `colon` is npos and the whole text becomes the name. "localhost:8080"
        // gives "localhost" and 8080.
        const std::size_t colon = host.rfind(':');
        name = std::string(host.substr(0, colon));
        if (colon != std::string_view::npos) {
            portText = host.substr(colon + 1);
        }
    }
    if (name.empty()) {
        return false;
    }
    // Empty both for no port at all and for a bare trailing colon. The last character tells them
    // apart: "localhost" gets 80, "localhost:" is refused.
    if (portText.empty()) {
        port = kDefaultHttpPort;
        return host.back() != ':';
    }
    // At most five digits keeps std::stoi within int and stops it from throwing.
    if (portText.size() > 5 || !std::all_of(portText.begin(), portText.end(),
                                            [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    port = std::stoi(std::string(portText));
    return true;
}

} // namespace

std::string NewToken()
{
    std::array<unsigned char, kTokenBytes> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may deliver fewer bytes than asked, so the loop requests the rest until the
        // array is full.
        const ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got <= 0) {
            throw std::runtime_error("the system's random source cannot be read");
        }
        filled += static_cast<std::size_t>(got);
    }
    std::string token;
    for (unsigned char byte : bytes) {
        char digits[3];
        // Two digits and the terminating zero fill `digits`. The padding matters: byte 10 must
        // give "0a", or the token's length would vary.
        std::snprintf(digits, sizeof digits, "%02x", byte);
        token += digits;
    }
    return token;
}

bool TokenMatches(std::string_view expected, std::string_view given)
{
    // Differences are gathered rather than returned early, so the loop runs over all of `expected`
    // whatever was given. "ab" against "ax" leaves 0x62 ^ 0x78 = 0x1a, which is not zero. An empty
    // `expected` matches nothing, not even an empty text.
    unsigned difference = expected.size() == given.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char other = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned char>(expected[i] ^ other);
    }
    return difference == 0 && !expected.empty();
}

bool HostAllowed(std::string_view host, const ServerAddress& server)
{
    std::string name;
    bool bracketed = false;
    int port = 0;
    if (!SplitHost(host, name, bracketed, port) || port != server.port) {
        return false;
    }
    name = Lower(name);
    // Brackets are for IPv6 only, so "[localhost]" is refused even though "localhost" passes
    // below.
    if (bracketed) {
        return IsIPv6Literal(name);
    }
    return IsIPv4Literal(name) || name == "localhost" || name == Lower(server.listen);
}

bool OriginAllowed(std::string_view origin, std::string_view host)
{
    return origin.empty() || Lower(origin) == "http://" + Lower(host);
}

} // namespace kelvara::tool::view
