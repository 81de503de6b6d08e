// The view's HTTP server: the page's files and its API, nothing else, each
// request let through only with the session's token and a Host that names
// this server; changes only by POST with the token in a header.
#pragma once

#include "event_hub.h"
#include "view_api.h"

#include <memory>
#include <string>

namespace kelvara::tool::view {

struct ServerOptions {
    std::string listen = "127.0.0.1";
    int port = 0; // 0: any free port
};

class ViewServer {
public:
    ViewServer(ViewApi& api, EventHub& hub, ServerOptions options, std::string token);
    // Ends the event streams and stops.
    ~ViewServer();
    ViewServer(const ViewServer&) = delete;
    ViewServer& operator=(const ViewServer&) = delete;

    // Binds and serves from a thread of its own. Throws UsageError when the
    // address cannot be bound.
    void Start();
    void Stop();

    int Port() const;
    // http://ADDRESS:PORT/?token=TOKEN; a wildcard address reads as the
    // loopback address.
    std::string Url() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// True for addresses only this machine reaches: 127.0.0.0/8, ::1, localhost.
bool IsLoopback(const std::string& address);

} // namespace kelvara::tool::view
