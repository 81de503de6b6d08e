/*
 * Serves the page, its JSON calls and its event stream over HTTP. Each request passes Gate first,
 * and only then reaches the handler that Routes registered; API handlers run their work inside
 * Answer, which turns exceptions into status codes. An event stream holds one buffer of the hub
 * and one server thread until either side ends it. Start binds on the caller's thread and then
 * listens on its own, and Stop ends the streams before it waits for that thread. The ViewApi and
 * EventHub are held by reference and must outlive the server.
 */
#include "view_server.h"

#include "errors.h"
#include "page_files.h"
#include "request_gate.h"

#include <httplib.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace kelvara::tool::view {

namespace {

constexpr std::size_t kMostRequestBytes = 4096;
// Each open event stream occupies one of these threads for as long as it lasts. With the hub's
// default of four streams, four threads remain for other connections; raise both numbers together.
constexpr std::size_t kServerThreads = 8;
// The longest one Take blocks, and so about how late a quiet stream can be with its keep-alive: it
// goes out some 5 to 5.5 seconds after the last write.
constexpr auto kStreamWait = std::chrono::milliseconds(500);
constexpr auto kKeepAliveEvery = std::chrono::seconds(5);
constexpr const char* kTokenHeader = "X-Kelvara-Token";
constexpr const char* kJsonType = "application/json; charset=utf-8";

enum class Method { Get, Post };

struct Route {
    const char* path;
    Method method;
};

// Everything the server answers; any other path is 404.
constexpr Route kRoutes[] = {
    {"/", Method::Get},           {"/app.js", Method::Get},
    {"/style.css", Method::Get},  {"/api/controllers", Method::Get},
    {"/api/info", Method::Get},   {"/api/settings", Method::Get},
    {"/api/events", Method::Get}, {"/api/settings", Method::Post},
    {"/api/tests", Method::Post}, {"/api/signal", Method::Post},
};

// Sent as defaults with the responses. The policy allows scripts and styles only from this
// server's own files, so a browser ignores inline ones: new page code belongs in app.js or
// style.css.
const httplib::Headers kSafetyHeaders = {
    {"Content-Security-Policy",
     "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
     "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
    {"X-Content-Type-Options", "nosniff"},
    {"X-Frame-Options", "DENY"},
    {"Referrer-Policy", "no-referrer"},
    {"Cross-Origin-Resource-Policy", "same-origin"},
    {"Cache-Control", "no-store"},
};

void SendJson(httplib::Response& res, int status, const Json& json)
{
    res.status = status;
    res.set_content(JsonLine(json), kJsonType);
}

void SendError(httplib::Response& res, int status, const std::string& message)
{
    Json json = JsonObject("error");
    json["status"] = status;
    json["error"] = message;
    SendJson(res, status, json);
}

std::string_view PageFile(std::string_view name)
{
    for (const auto& file : EmbeddedFiles()) {
        if (file.name == name) {
            return file.body;
        }
    }
    throw std::logic_error("the page has no file " + std::string(name));
}

std::string WithToken(std::string_view page, const std::string& token)
{
    const std::string mark = "{{TOKEN}}";
    std::string text(page);
    // The search goes on behind the inserted token, so inserted text is not scanned again. A mark
    // at 100 replaced by 32 digits resumes at 132.
    for (std::size_t at = text.find(mark); at != std::string::npos;
         at = text.find(mark, at + token.size())) {
        text.replace(at, mark.size(), token);
    }
    return text;
}

bool StartsWith(std::string_view text, std::string_view prefix)
{
    // substr stops at the end of the text, so a text shorter than the prefix simply compares
    // unequal.
    return text.substr(0, prefix.size()) == prefix;
}

} // namespace

bool IsLoopback(const std::string& address)
{
    return StartsWith(address, "127.") || address == "::1" || address == "localhost";
}

// `port` is the port really bound and stays 0 until Start; with `options.port` 0 the two differ.
// Gate and Url read `port`, not the option.
struct ViewServer::Impl {
    ViewApi& api;
    EventHub& hub;
    ServerOptions options;
    std::string token;
    httplib::Server server;
    std::thread thread;
    int port = 0;

    Impl(ViewApi& a, EventHub& h, ServerOptions o, std::string t)
        : api(a), hub(h), options(std::move(o)), token(std::move(t))
    {
    }

    httplib::Server::HandlerResponse Gate(const httplib::Request& req, httplib::Response& res);
    void Answer(httplib::Response& res, const std::function<Json()>& work);
    void Stream(httplib::Response& res);
    void Routes();
};

// Runs before any handler: what fails here never reaches one.
httplib::Server::HandlerResponse ViewServer::Impl::Gate(const httplib::Request& req,
                                                        httplib::Response& res)
{
    using Handled = httplib::Server::HandlerResponse;
    // The checks go from general to specific: method, Host, token, path, then Origin and content
    // type for a POST. A request without the token gets 403 whether or not its path exists, so the
    // answer does not reveal which paths there are.
    const bool post = req.method == "POST";
    if (req.method != "GET" && !post) {
        res.set_header("Allow", "GET, POST");
        SendError(res, 405, "only GET and POST");
        return Handled::Handled;
    }
    const std::string host = req.get_header_value("Host");
    if (!HostAllowed(host, {options.listen, port})) {
        SendError(res, 403, "this server does not answer for that host name");
        return Handled::Handled;
    }
    // A POST carries the token in a header, which no other site's page can
    // set without this server's consent (it gives none).
    const std::string given =
        post ? req.get_header_value(kTokenHeader) : req.get_param_value("token");
    // A GET carries the token in its query because a page address, a script tag or an EventSource
    // cannot set a header. This covers /app.js and /style.css too, so the page must link to them
    // with the token.
    if (!TokenMatches(token, given)) {
        SendError(res, 403, "the token is missing or wrong: open the URL the tool printed");
        return Handled::Handled;
    }
    bool known = false;
    for (const Route& route : kRoutes) {
        if (req.path == route.path) {
            known = true;
            // A path may have a row for each method, so a mismatch only moves on to the next row.
            // POST /api/settings passes over the GET row and matches the later one; POST /api/info
            // finds no second row and ends in the 405 below.
            if ((route.method == Method::Post) == post) {
                if (post && !OriginAllowed(req.get_header_value("Origin"), host)) {
                    SendError(res, 403, "changes come only from the page itself");
                    return Handled::Handled;
                }
                if (post && !StartsWith(req.get_header_value("Content-Type"), "application/json")) {
                    SendError(res, 415, "send JSON");
                    return Handled::Handled;
                }
                // Unhandled lets the library go on to the registered handler. Handled ends the
                // request with the response already filled in.
                return Handled::Unhandled;
            }
        }
    }
    if (!known) {
        SendError(res, 404, "no such page");
    } else {
        res.set_header("Allow", post ? "GET" : "POST");
        SendError(res, 405, post ? "use GET here" : "use POST here");
    }
    return Handled::Handled;
}

// `work` is called inside the try, so reading the parameters belongs in it as well: a DeviceOf
// that throws there becomes a 400. BadRequest and NoController derive from std::exception, so
// their handlers must stay above the last one, or both would answer 500.
void ViewServer::Impl::Answer(httplib::Response& res, const std::function<Json()>& work)
{
    try {
        SendJson(res, 200, work());
    } catch (const BadRequest& error) {
        SendError(res, 400, error.what());
    } catch (const NoController& error) {
        SendError(res, 404, error.what());
    } catch (const UsageError& error) {
        SendError(res, 400, error.what());
    } catch (const std::exception& error) {
        SendError(res, 500, error.what());
    }
}

void ViewServer::Impl::Stream(httplib::Response& res)
{
    // Opened before any content is set, while an error status can still be sent.
    auto buffer = hub.Open();
    if (!buffer) {
        SendError(res, 503, "too many event streams are open");
        return;
    }
    // The epoch value stands for "nothing written yet". It is shared through a pointer because the
    // library may copy the provider, and each copy has to see the same time.
    auto lastWrite = std::make_shared<std::chrono::steady_clock::time_point>();
    // The library calls the provider again and again until it returns false or calls done(). The
    // last argument runs when the response is released, however it ended, and gives the stream's
    // place in the hub back; without it the hub would soon refuse new streams.
    res.set_chunked_content_provider(
        "text/event-stream",
        [buffer, lastWrite](std::size_t offset, httplib::DataSink& sink) {
            // The first call writes at once, so the page's connection opens without waiting for an
            // event. "retry: 1000" asks the browser to wait 1000 ms before it reconnects.
            if (offset == 0 && *lastWrite == std::chrono::steady_clock::time_point{}) {
                const std::string hello = "retry: 1000\n\n";
                *lastWrite = std::chrono::steady_clock::now();
                return sink.write(hello.data(), hello.size());
            }
            Batch batch = buffer->Take(kStreamWait);
            const auto now = std::chrono::steady_clock::now();
            // A line that starts with a colon is an SSE comment, which the page's script never
            // sees. An ended batch gets none, since the stream closes anyway.
            if (batch.text.empty() && !batch.ended && now - *lastWrite >= kKeepAliveEvery) {
                batch.text = ": still here\n\n"; // finds a page that has gone
            }
            if (!batch.text.empty()) {
                *lastWrite = now;
                if (!sink.write(batch.text.data(), batch.text.size())) {
                    return false;
                }
            }
            // Comes after the write, so the last messages, such as the "overflow" notice, reach
            // the page before the stream closes. A batch that is empty and not ended writes
            // nothing and returns true, which leads to the next wait.
            if (batch.ended) {
                sink.done();
            }
            return true;
        },
        [this, buffer](bool) { hub.Close(buffer); });
}

// Each path here needs its row in kRoutes as well: Gate answers 404 or 405 for anything not in
// that table, and the handler would never run.
void ViewServer::Impl::Routes()
{
    server.Get("/", [this](const httplib::Request&, httplib::Response& res) {
        res.set_content(WithToken(PageFile("index.html"), token), "text/html; charset=utf-8");
    });
    server.Get("/app.js", [](const httplib::Request&, httplib::Response& res) {
        const std::string_view body = PageFile("app.js");
        res.set_content(body.data(), body.size(), "text/javascript; charset=utf-8");
    });
    server.Get("/style.css", [](const httplib::Request&, httplib::Response& res) {
        const std::string_view body = PageFile("style.css");
        res.set_content(body.data(), body.size(), "text/css; charset=utf-8");
    });
    server.Get("/api/controllers", [this](const httplib::Request&, httplib::Response& res) {
        Answer(res, [this] { return api.Controllers(); });
    });
    server.Get("/api/info", [this](const httplib::Request& req, httplib::Response& res) {
        Answer(res, [&] { return api.Info(DeviceOf(req.get_param_value("device"))); });
    });
    server.Get("/api/settings", [this](const httplib::Request& req, httplib::Response& res) {
        Answer(res, [&] { return api.Settings(DeviceOf(req.get_param_value("device"))); });
    });
    server.Get("/api/events",
               [this](const httplib::Request&, httplib::Response& res) { Stream(res); });
    auto post = [this](const char* path, Json (ViewApi::*call)(const Json&)) {
        server.Post(path, [this, call](const httplib::Request& req, httplib::Response& res) {
            Answer(res, [&] {
                // With exceptions off, text that does not parse yields a discarded value, which is
                // refused together with arrays and plain values. The ViewApi methods can therefore
                // count on an object.
                const Json body = Json::parse(req.body, nullptr, false);
                if (body.is_discarded() || !body.is_object()) {
                    throw BadRequest("the body is not a JSON object");
                }
                return (api.*call)(body);
            });
        });
    };
    post("/api/settings", &ViewApi::ChangeSetting);
    post("/api/tests", &ViewApi::RunTests);
    post("/api/signal", &ViewApi::ReadSignal);
}

ViewServer::ViewServer(ViewApi& api, EventHub& hub, ServerOptions options, std::string token)
    : impl_(std::make_unique<Impl>(api, hub, std::move(options), std::move(token)))
{
    httplib::Server& server = impl_->server;
    server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
    // In bytes; the timeouts below are in seconds.
    server.set_payload_max_length(kMostRequestBytes);
    server.set_read_timeout(5);
    server.set_write_timeout(5);
    server.set_keep_alive_max_count(100);
    server.set_default_headers(kSafetyHeaders);
    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        return impl_->Gate(req, res);
    });
    // The library calls this for error statuses, those set by Gate and Answer included. Only an
    // empty body is filled, so their messages are kept, while an error the library raised itself,
    // such as 413 for a body over 4096 bytes, also becomes JSON.
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            SendError(res, res.status, "the request was not understood");
        }
    });
    impl_->Routes();
}

ViewServer::~ViewServer() { Stop(); }

void ViewServer::Start()
{
    Impl& impl = *impl_;
    // Port 0 lets the system choose a free port, and bind_to_any_port returns it, or a negative
    // number on failure. Binding here and not in the thread lets the caller get the exception.
    const bool bound = impl.options.port == 0
                           ? (impl.port = impl.server.bind_to_any_port(impl.options.listen)) > 0
                           : impl.server.bind_to_port(impl.options.listen, impl.options.port);
    if (!bound) {
        throw UsageError("cannot listen on " + impl.options.listen + " port " +
                         std::to_string(impl.options.port) +
                         ": not an address of this machine, or the port is taken");
    }
    // Must be set before the thread starts: Gate compares each Host header with it, and that
    // thread's requests read it without a lock.
    if (impl.options.port != 0) {
        impl.port = impl.options.port;
    }
    impl.thread = std::thread([&impl] { impl.server.listen_after_bind(); });
}

void ViewServer::Stop()
{
    // Ending the streams first wakes each waiting Take at once, so the providers finish and their
    // threads are free when the server shuts down. EndAll is permanent: a later server on the same
    // hub would answer 503 to every event stream.
    impl_->hub.EndAll();
    impl_->server.stop();
    // False before Start and after an earlier Stop, so the destructor can call Stop again.
    if (impl_->thread.joinable()) {
        impl_->thread.join();
    }
}

int ViewServer::Port() const { return impl_->port; }

std::string ViewServer::Url() const
{
    std::string address = impl_->options.listen;
    // The wildcard addresses mean "every interface" when listening but name no host to open, so
    // the loopback address of the same family takes their place.
    if (address == "0.0.0.0") {
        address = "127.0.0.1";
    } else if (address == "::") {
        address = "::1";
    }
    // A colon also separates the port, so an IPv6 address needs brackets: "::" became "::1" above
    // and is written "[::1]". HostAllowed accepts that form.
    if (address.find(':') != std::string::npos) {
        address = "[" + address + "]";
    }
    return "http://" + address + ":" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

} // namespace kelvara::tool::view
