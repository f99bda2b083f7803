/*
 * Serves the editor's page and a small HTTP interface to one Editor object, and blocks until a
 * signal or a server failure ends it. A request first passes the pre-routing check, then reaches a
 * static page or an /api/ handler, which reads its fields through Fields and runs inside guarded,
 * so that an exception turns into a JSON error with a status. Requests that draw or describe a
 * picture share askedView. The handlers hold references to locals of serve, so these must live
 * until listening ends. Signals are blocked before the editor, the server and the stopper thread
 * exist, because sigwait needs them blocked.
 */
#include "host/serve.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <thread>

#include <httplib.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/editor.h"
#include "host/error.h"
#include "host/json.h"
#include "host/text.h"
#include "host/viewargs.h"
#include "host/webpage.h"

namespace qvhost {

// host/serve_absent.cpp defines this function and serve too, so a build links one of the two
// files, not both.
const char *serverMissing() { return nullptr; }

namespace {

// In bytes: 65536. The server answers a longer body with status 413, which the error handler below
// puts into words.
constexpr std::size_t kMaxBody = 64 * 1024;

// jsonString supplies the quotes around the message, as the literal text here has none. The filled
// body also tells the error handler to leave the answer alone.
void sendError(httplib::Response &res, int status, const std::string &message) {
    res.status = status;
    res.set_content("{\"error\": " + jsonString(message) + "}\n", "application/json");
}

// A form field of the request: from the query, or from a form body.
class Fields {
public:
    // A prefix test, so that a type followed by "; charset=UTF-8" counts as a form too. With
    // another type the body is ignored and just the query counts.
    explicit Fields(const httplib::Request &req) : req_(req) {
        const std::string type = req.get_header_value("Content-Type");
        if (type.rfind("application/x-www-form-urlencoded", 0) == 0) parse(req.body);
    }
    // The query wins over the body when both hold the name. A field in neither is the client's
    // mistake and ends the request with status 400.
    std::string get(const std::string &name) const {
        if (req_.has_param(name.c_str())) return req_.get_param_value(name.c_str());
        const auto it = body_.find(name);
        if (it == body_.end()) throw EditorError(400, "the request lacks \"" + name + "\"");
        return it->second;
    }
    // The default stands in for an absent field, not for an empty one: "size=" yields "", which
    // parseSize then refuses.
    std::string get(const std::string &name, const std::string &otherwise) const {
        if (!req_.has_param(name.c_str()) && body_.find(name) == body_.end()) return otherwise;
        return get(name);
    }

private:
    // Undoes form encoding: "a%2Cb+c" becomes "a,b c". A '%' without two hexadecimal digits after
    // it stays as it is, so "100%" comes through unchanged.
    static std::string decode(std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            const auto hex = [](char c) -> int {
                if (c >= '0' && c <= '9') return c - '0';
                if (c >= 'a' && c <= 'f') return c - 'a' + 10;
                if (c >= 'A' && c <= 'F') return c - 'A' + 10;
                return -1;
            };
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%' && i + 2 < s.size() + 0 && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
                // For "%2C" this is 2 * 16 + 12 = 44, the comma. The loop's own step then passes
                // the '%', and the line below passes the digits.
                out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    }
    // Splits before decoding, so that an encoded "%26" or "%3D" stays part of a name or value. Of
    // a repeated name the first value stays: "a=1&b&a=2" gives a = "1" and b = "".
    void parse(std::string_view body) {
        for (const std::string_view pair : split(body, '&')) {
            if (pair.empty()) continue;
            // The first '=' divides the pair, so later ones belong to the value: "x=1=2" gives x
            // the value "1=2".
            const std::size_t eq = pair.find('=');
            const std::string key = decode(pair.substr(0, eq));
            if (body_.count(key) == 0) body_[key] = eq == std::string_view::npos ? "" : decode(pair.substr(eq + 1));
        }
    }

    // Borrowed, so a Fields object must not outlive its request; the strings that get returns are
    // copies.
    const httplib::Request &req_;
    std::map<std::string, std::string> body_;
};

// Runs a handler; whatever it throws becomes an answer with a status, and
// the server goes on.
void guarded(httplib::Response &res, const std::function<void()> &handler) {
    // The first matching clause wins, so the particular types stand before std::exception;
    // bad_alloc derives from it and would otherwise answer 500 instead of 503. Something thrown
    // that is not a std::exception passes through to the server's exception handler.
    try {
        handler();
    } catch (const EditorError &e) {
        sendError(res, e.status(), e.what());
    } catch (const UsageError &e) {
        sendError(res, 400, e.what());
    } catch (const std::bad_alloc &) {
        sendError(res, 503, "out of memory");
    } catch (const std::exception &e) {
        sendError(res, 500, e.what());
    }
}

// What a picture request asks for, apart from its session.
struct Asked {
    std::string texture;
    int variant = 0;
    View view;
};

// Reads the fields that /api/render and /api/command have in common, so that both accept the same
// requests. Only the texture is required; the other fields fall back to the defaults of View or to
// 0 and 1. Bad values throw EditorError or UsageError, and guarded answers 400 for the latter.
Asked askedView(const Fields &f) {
    Asked a;
    a.texture = f.get("texture");
    const auto variant = parseInteger(f.get("variant", "0"), 0, 1 << 20);
    if (!variant) throw EditorError(400, "variant takes a variant number 0, 1, 2 ...");
    a.variant = static_cast<int>(*variant);
    const View defaults;
    parseSize(f.get("size", std::to_string(defaults.width) + "x" + std::to_string(defaults.height)), &a.view.width,
              &a.view.height, "size");
    // An empty window counts as absent and keeps the full repeat, 0,0 to 16383,16383, that View
    // starts with.
    const std::string window = f.get("window", "");
    if (!window.empty()) parseWindow(window, &a.view, "window");
    a.view.plane = parsePlane(f.get("plane", planeName(defaults.plane)), "plane");
    const auto depth = parseInteger(f.get("depth", "0"), -32768, 32767);
    if (!depth) throw EditorError(400, "depth takes a whole number from -32768 to 32767");
    a.view.depth = static_cast<int>(*depth);
    const auto samples = parseInteger(f.get("samples", "1"), 1, kMaxSamples);
    if (!samples) throw EditorError(400, "samples takes a whole number from 1 to " + std::to_string(kMaxSamples));
    a.view.samples = static_cast<int>(*samples);
    return a;
}

// Compares the spelling and looks nothing up. The result decides whether the Host and Origin
// checks below apply.
bool loopback(const std::string &address) {
    return address == "127.0.0.1" || address == "::1" || address == "localhost";
}

} // namespace

int serve(const Library &library, const ServeOptions &options) {
    // Signals wait for a thread of their own, which stops the server: every
    // thread started from here on blocks them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a connection that the client has closed then fails with an error instead of
    // ending the whole process.
    std::signal(SIGPIPE, SIG_IGN);

    EditorOptions eo;
    eo.dirs = options.dirs;
    eo.libraryArgument = options.libraryArgument;
    eo.threads = options.threads;
    eo.timeout = std::chrono::seconds(options.sessionTimeout);
    // Declared before the server, so that it is destroyed after it: the handlers refer to it.
    Editor editor(library, eo);

    httplib::Server server;
    server.set_payload_max_length(kMaxBody);
    // Not the library's default, which shares the port with any other
    // server on it (SO_REUSEPORT): a port in use is an error.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    // The handler below takes this by reference, because it is registered before the port is
    // known. Binding fills it in before the first request is handled, also when a free port was
    // asked for.
    int port = 0;

    // On the loopback only requests that name it: no page of another site
    // reaches the editor through a name that resolves to this machine.
    server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &res) {
        if (!loopback(options.listen)) return httplib::Server::HandlerResponse::Unhandled;
        const std::string host = req.get_header_value("Host");
        const std::string p = ":" + std::to_string(port);
        // The port is part of the comparison: on port 8741, "localhost:8741" passes and
        // "localhost" alone does not.
        if (host != "127.0.0.1" + p && host != "localhost" + p && host != "[::1]" + p) {
            sendError(res, 403, "this editor answers requests for 127.0.0.1" + p + " and localhost" + p + " only");
            return httplib::Server::HandlerResponse::Handled;
        }
        const std::string origin = req.get_header_value("Origin");
        if (!origin.empty() && origin != "null" && origin != "http://" + host) {
            sendError(res, 403, "requests from other sites' pages are refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // The library calls this for error statuses, those set by sendError included; an answer that
    // already has a body keeps its message.
    server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        if (!res.body.empty()) return;
        if (res.status == 413) return sendError(res, 413, "the request's body is larger than " + std::to_string(kMaxBody) + " bytes");
        if (res.status == 404) return sendError(res, 404, "no such page or request: " + req.method + " " + req.path);
        sendError(res, res.status, "the request cannot be served");
    });
    // Reached by what guarded does not catch, and by failures in handlers that run without it,
    // such as those of the static files.
    server.set_exception_handler([](const httplib::Request &, httplib::Response &res, std::exception_ptr) {
        sendError(res, 500, "the request failed");
    });

    for (const WebFile &file : webFiles()) {
        // The start page answers at "/", not at "/index.html"; another file answers under its own
        // name, as "/editor.js".
        const std::string path = std::string("/") + (std::strcmp(file.name, "index.html") == 0 ? "" : file.name);
        // Captures the list's element itself, not a copy, so the list from webFiles must outlive
        // the server.
        server.Get(path, [&file](const httplib::Request &, httplib::Response &res) {
            // The browser may keep a copy but must ask again before using it, so a newer qvhost is
            // not shown with an older page.
            res.set_header("Cache-Control", "no-cache");
            res.set_content(std::string(file.data, file.size), file.type);
        });
    }
    const auto json = [](httplib::Response &res, const std::string &body) { res.set_content(body, "application/json"); };
    server.Get("/api/catalog", [&](const httplib::Request &, httplib::Response &res) {
        guarded(res, [&] { json(res, editor.catalog()); });
    });
    server.Post("/api/session", [&](const httplib::Request &, httplib::Response &res) {
        guarded(res, [&] { json(res, editor.openSession()); });
    });
    server.Post("/api/close", [&](const httplib::Request &req, httplib::Response &res) {
        guarded(res, [&] {
            editor.closeSession(Fields(req).get("session"));
            json(res, "{}");
        });
    });
    server.Post("/api/ping", [&](const httplib::Request &req, httplib::Response &res) {
        guarded(res, [&] {
            editor.touch(Fields(req).get("session"));
            json(res, "{}");
        });
    });
    server.Get("/api/form", [&](const httplib::Request &req, httplib::Response &res) {
        guarded(res, [&] {
            const Fields f(req);
            // Read ahead of the call because C++ leaves the order of evaluating arguments open: a
            // request lacking both fields is thus told about the session first.
            const std::string session = f.get("session");
            json(res, editor.form(session, f.get("texture")));
        });
    });
    server.Post("/api/edit", [&](const httplib::Request &req, httplib::Response &res) {
        guarded(res, [&] {
            const Fields f(req);
            const std::string session = f.get("session"), texture = f.get("texture");
            const std::string label = f.get("label"), value = f.get("value");
            json(res, editor.edit(session, texture, label, value));
        });
    });
    server.Get("/api/render", [&](const httplib::Request &req, httplib::Response &res) {
        guarded(res, [&] {
            const Fields f(req);
            const Asked a = askedView(f);
            const std::string png = editor.renderPng(f.get("session"), a.texture, a.variant, a.view);
            // The address carries none of the values sent to /api/edit, so the same address can
            // stand for another picture after an edit.
            res.set_header("Cache-Control", "no-store");
            // Makes the browser save the picture under a file name; otherwise it may show it in
            // the page.
            if (f.get("download", "") == "1") {
                const TextureInfo *t = findTexture(a.texture);
                res.set_header("Content-Disposition",
                               "attachment; filename=\"" + pictureName(*t, a.variant) + "\"");
            }
            res.set_content(png, "image/png");
        });
    });
    server.Get("/api/command", [&](const httplib::Request &req, httplib::Response &res) {
        guarded(res, [&] {
            const Fields f(req);
            const Asked a = askedView(f);
            res.set_content(editor.commandLine(f.get("session"), a.texture, a.variant, a.view) + "\n", "text/plain");
        });
    });

    // The two calls report differently, a port number here and a success flag below; both end up
    // as a port, or as -1 on failure.
    if (options.port == 0) {
        port = server.bind_to_any_port(options.listen);
    } else {
        port = server.bind_to_port(options.listen, options.port) ? options.port : -1;
    }
    if (port <= 0) {
        throw Failure("cannot listen on " + options.listen + " port " + std::to_string(options.port) + ": " +
                      std::strerror(errno));
    }
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1"
    // becomes "[::1]".
    const std::string host = options.listen.find(':') != std::string::npos ? "[" + options.listen + "]" : options.listen;
    // Printed after binding, so that it shows the real port even when 0 was asked for. The flush
    // matters when stdout is a pipe, which is buffered and would hold the line back from a waiting
    // program.
    std::printf("http://%s:%d/\n", host.c_str(), port);
    std::fflush(stdout);
    if (!options.quiet) std::fprintf(stderr, "qvhost: the editor is at http://%s:%d/ (Ctrl-C stops it)\n", host.c_str(), port);

    std::atomic<bool> signalled{false};
    // Sleeps in sigwait until one of the blocked signals arrives, then makes listen_after_bind
    // return in the main thread.
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        // SIGUSR1 is the wake-up from below and no request to stop. The flag is set before stop,
        // so the main thread sees it once listening has ended.
        if (sig != SIGUSR1) signalled = true;
        server.stop();
    });
    const bool listened = server.listen_after_bind();
    // Wakes the stopper when the server ended by itself.
    if (!signalled) kill(getpid(), SIGUSR1);
    stopper.join();
    // Ending without a stop signal counts as a failure, even when the server reports that it
    // listened properly.
    if (!signalled) throw Failure(std::string("the server stopped") + (listened ? "" : " listening"));
    if (!options.quiet) std::fprintf(stderr, "qvhost: the editor stopped\n");
    return 0;
}

} // namespace qvhost
