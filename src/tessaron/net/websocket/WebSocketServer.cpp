#include "tessaron/net/websocket/WebSocketServer.h"

#include "tessaron/core/DeferredWork.h"
#include "tessaron/core/InstanceLogger.h"
#include "tessaron/core/LogSafeText.h"
#include "tessaron/net/tls/TlsLibrary.h"
#include "tessaron/net/websocket/BufferBudget.h"
#include "tessaron/net/websocket/ConnectionAdmission.h"
#include "tessaron/net/websocket/FrameCodec.h"
#include "tessaron/net/websocket/SessionStream.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <asio/error.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/ip/v6_only.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tessaron::websocket {
namespace {

// After an accept error (such as running out of file descriptors) the loop waits this long, so
// that a persistent error does not spin the io thread.
constexpr std::chrono::milliseconds acceptRetryDelay{100};
// TCP keepalive on accepted connections, in seconds and probes.
constexpr int keepAliveIdle = 60;
constexpr int keepAliveInterval = 10;
constexpr int keepAliveProbes = 6;
// stop lets the io thread write the Close frames it queued for at most this long.
constexpr std::chrono::milliseconds closeFlushTime{1000};
// Refused connections are logged once per burst: again only after this long without one.
constexpr std::chrono::seconds refusalQuietTime{10};

// The address a per-address cap counts: an IPv4 peer reached over IPv6 counts as itself.
std::string peerAddressOf(const asio::ip::tcp::socket& socket) {
    asio::error_code error;
    asio::ip::address address = socket.remote_endpoint(error).address();
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
    }
    return error ? std::string() : address.to_string();
}

int openReserveDescriptor() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

using SessionPointer = std::shared_ptr<WebSocketServerSession>;

WebSocketServerOptions makeOptions(const std::string& host, int port, const std::string& certificateChainFile,
                                   const std::string& privateKeyFile) {
    WebSocketServerOptions options;
    options.host = host;
    options.port = port;
    options.certificateChainFile = certificateChainFile;
    options.privateKeyFile = privateKeyFile;
    return options;
}

} // namespace

// Threads: the owner calls the public operations; the io thread runs the accept loop and every
// connection, and may call stop (it then only begins it). sessionMutex guards the table (accept
// with the session handler call, removal, getSession, broadcast, closeAllSessions) and is never
// held while a session is destroyed; stopMutex guards the beginning of the stop.
struct WebSocketServer::Impl {
    explicit Impl(const WebSocketServerOptions& options);
    ~Impl();

    void doAccept();
    void onAcceptError(const asio::error_code& error);
    void refuseWithReserve();
    void acceptConnection(asio::ip::tcp::socket socket);
    bool admit(const std::string& address);
    void removeSession(std::uint32_t sessionId);
    std::vector<SessionPointer> takeAllSessions();
    std::vector<SessionPointer> closeAllSessions();
    void runIo();
    void stopWhenFlushed(const std::vector<SessionPointer>& closing, std::chrono::steady_clock::time_point deadline);
    bool isIoThread() const { return ioThreadId.load() == std::this_thread::get_id(); }
    bool hasStopBegun();
    void beginStop();
    void stop();

    // Set before start, read on the io thread.
    SessionHandler sessionHandler = [](WebSocketSession&) {};
    http::Router router;
    PathValidator pathValidator;
    UpgradeValidator upgradeValidator;
    std::shared_ptr<const http::HostCheck> hostCheck;
    const bool useSsl;
    const std::chrono::milliseconds requestTimeout;
    const std::chrono::milliseconds drainTimeout;
    const std::chrono::milliseconds bodyTimeout;
    const std::uint64_t minimumBytesPerWindow;
    const std::uint64_t maxMessageSize;
    // Set when serving TLS.
    std::shared_ptr<tls::TlsContext> tlsContext;
    ConnectionAdmission admission;
    const std::shared_ptr<BufferBudget> bufferBudget;

    // Declared after what the sessions use, so that it is destroyed (with the sessions its
    // pending operations still hold) before them.
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetryTimer{io};
    // Accepts that failed since the last one that succeeded. Io thread.
    int failedAccepts = 0;
    // Held open so that, when no descriptor is left, one can be freed to accept the connections
    // that wait and close them at once: their peers learn now, not after their own timeouts.
    // -1 while it could not be opened again. Io thread.
    int reserveDescriptor = -1;
    // Connections refused by the caps in the current burst, and when the last was. Io thread.
    std::size_t refusedInBurst = 0;
    std::chrono::steady_clock::time_point lastRefusal;
    asio::steady_timer stopTimer{io};

    mutable std::mutex sessionMutex;
    std::unordered_map<std::uint32_t, SessionPointer> sessions;
    // The peer address each session in the table was admitted for.
    std::unordered_map<std::uint32_t, std::string> sessionAddresses;
    std::atomic<std::uint32_t> nextSessionId{0};

    // Set by the io thread itself before it runs anything, cleared once it is joined.
    std::atomic<std::thread::id> ioThreadId{};
    std::mutex stopMutex;
    // Under stopMutex: whether the stop has begun, and the connections it closed (abandoned once
    // the io thread is joined).
    bool stopBegun = false;
    std::vector<SessionPointer> closedByStop;

    // Owner thread only.
    std::thread ioThread;
    bool started = false;
    bool joined = false;
    int boundPort = 0;
    std::string boundAddress;
};

WebSocketServer::Impl::Impl(const WebSocketServerOptions& options)
    : useSsl(!options.certificateChainFile.empty()),
      requestTimeout(options.requestTimeout),
      drainTimeout(options.drainTimeout),
      bodyTimeout(options.bodyTimeout),
      minimumBytesPerWindow(options.minimumBytesPerWindow),
      maxMessageSize(std::min(options.maxMessageSize, websocket::maxMessageSize)),
      admission(options.maxConnections, options.maxConnectionsPerAddress),
      bufferBudget(std::make_shared<BufferBudget>(options.maxBufferedBytes)) {
    ConnectionAdmission::raiseDescriptorLimit();
    if (useSsl) {
        tls::TlsSettings settings;
        settings.isServer = true;
        settings.certificateChainFile = options.certificateChainFile;
        settings.privateKeyFile = options.privateKeyFile;
        tlsContext = tls::TlsLibrary::createContext(settings);
    }
    const std::string bindHost = WebSocketServer::bindAddressOf(options.host);
    asio::ip::tcp::resolver resolver(io);
    const auto results = resolver.resolve(bindHost, std::to_string(options.port));
    const asio::ip::tcp::endpoint endpoint = results.begin()->endpoint();
    acceptor.open(endpoint.protocol());
    if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
        // "::" serves IPv4 too, whatever the system's default: what a client's listeners may reach
        // (ListenerReach) counts on it.
        acceptor.set_option(asio::ip::v6_only(false));
    }
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(endpoint);
    acceptor.listen(asio::socket_base::max_listen_connections);
    boundPort = acceptor.local_endpoint().port();
    boundAddress = acceptor.local_endpoint().address().to_string();
    reserveDescriptor = openReserveDescriptor();
}

WebSocketServer::Impl::~Impl() {
    stop();
    if (reserveDescriptor >= 0) {
        ::close(reserveDescriptor);
    }
}

void WebSocketServer::Impl::doAccept() {
    acceptor.async_accept([this](const asio::error_code& error, asio::ip::tcp::socket socket) {
        if (error == asio::error::operation_aborted) {
            return;
        }
        if (error) {
            onAcceptError(error);
            return;
        }
        if (failedAccepts > 0) {
            networkLogger.warning("[WebSocketServer] Accepting again after " + std::to_string(failedAccepts) +
                                  " failed attempts");
            failedAccepts = 0;
        }
        try {
            acceptConnection(std::move(socket));
        } catch (const std::exception& exception) {
            networkLogger.error("[WebSocketServer] Could not set up a connection: " + logSafe(exception.what()));
        }
        doAccept();
    });
}

void WebSocketServer::Impl::onAcceptError(const asio::error_code& error) {
    // Once per burst: while descriptors are exhausted every retry fails alike.
    if (failedAccepts++ == 0) {
        networkLogger.error("[WebSocketServer] Accept error: " + error.message() +
                            " (retried every 100 ms, the connections waiting meanwhile closed at once; not "
                            "logged again until an accept succeeds)");
    }
    const bool outOfDescriptors = error == asio::error::no_descriptors || error.value() == ENFILE;
    if (outOfDescriptors) {
        // Without a descriptor an accept fails whether or not a connection waits: the ones that
        // wait are closed now, and the next try comes after the pause.
        refuseWithReserve();
    }
    acceptRetryTimer.expires_after(acceptRetryDelay);
    acceptRetryTimer.async_wait([this](const asio::error_code& waitError) {
        if (!waitError) {
            if (reserveDescriptor < 0) {
                reserveDescriptor = openReserveDescriptor();
            }
            doAccept();
        }
    });
}

// No descriptor is left: the reserve one is freed to accept the connections that wait, which are
// closed at once (their peers learn now instead of after their own timeout), and taken again.
void WebSocketServer::Impl::refuseWithReserve() {
    if (reserveDescriptor < 0) {
        return;
    }
    ::close(reserveDescriptor);
    for (;;) {
        const int refused = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (refused < 0) {
            break;
        }
        ::close(refused);
    }
    reserveDescriptor = openReserveDescriptor();
}

// Io thread. A connection past a cap is closed at once; one warning per burst of them.
bool WebSocketServer::Impl::admit(const std::string& address) {
    const ConnectionAdmission::Verdict verdict = admission.admit(address);
    if (verdict == ConnectionAdmission::Verdict::Admitted) {
        return true;
    }
    const auto now = std::chrono::steady_clock::now();
    if (refusedInBurst == 0 || now - lastRefusal >= refusalQuietTime) {
        refusedInBurst = 0;
        const bool serverFull = verdict == ConnectionAdmission::Verdict::ServerFull;
        networkLogger.warning(
            "[WebSocketServer] Connection from " + address + " refused: " +
            (serverFull ? std::to_string(admission.getMaxConnections()) + " connections are open (maxConnections)"
                        : std::to_string(admission.getMaxPerAddress()) +
                              " connections from that address are open (maxConnectionsPerAddress)") +
            "; further refusals are not logged until 10 s pass without one");
    }
    ++refusedInBurst;
    lastRefusal = now;
    return false;
}

void WebSocketServer::Impl::acceptConnection(asio::ip::tcp::socket socket) {
    asio::error_code ignored;
    const std::string address = peerAddressOf(socket);
    if (!admit(address)) {
        socket.close(ignored);
        return;
    }
    networkLogger.info("[WebSocketServer] Accept: " + endpointText(socket.remote_endpoint(ignored)));
    // Each message goes out in whole frames: waiting for the peer's ACK of an earlier one (Nagle)
    // would hold back every reply queued behind it.
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    // A peer whose link vanished sends no reset: the system probes a connection idle for a minute
    // six times, 10 s apart, and ends it when none is answered (2 minutes in all), whatever
    // the connection waits for.
    socket.set_option(asio::socket_base::keep_alive(true), ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPIDLE>(keepAliveIdle), ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPINTVL>(keepAliveInterval), ignored);
    socket.set_option(asio::detail::socket_option::integer<IPPROTO_TCP, TCP_KEEPCNT>(keepAliveProbes), ignored);
    const std::uint32_t sessionId = nextSessionId.fetch_add(1);

    WebSocketServerSession::Settings settings;
    settings.sessionId = sessionId;
    settings.onDisconnect = [this](std::uint32_t id) { removeSession(id); };
    // The router is read when a request comes, so routes added later apply.
    settings.httpHandler = [this](const http::HttpRequest& request, http::HttpResponse& response) {
        router.dispatch(request, response);
    };
    settings.bodyCheck = [this](const http::HttpRequest& head, http::HttpResponse& refusal) {
        return router.acceptsBody(head, refusal);
    };
    settings.pathValidator = pathValidator;
    settings.upgradeValidator = upgradeValidator;
    settings.hostCheck = hostCheck;
    settings.requestTimeout = requestTimeout;
    settings.drainTimeout = drainTimeout;
    settings.bodyTimeout = bodyTimeout;
    settings.minimumBytesPerWindow = minimumBytesPerWindow;
    settings.maxMessageSize = maxMessageSize;
    settings.bufferBudget = bufferBudget;
    auto session = useSsl ? std::make_shared<WebSocketServerSession>(SessionStream(std::move(socket), *tlsContext),
                                                                     std::move(settings))
                          : std::make_shared<WebSocketServerSession>(SessionStream(std::move(socket)),
                                                                     std::move(settings));
    try {
        std::lock_guard<std::mutex> lock(sessionMutex);
        sessions[sessionId] = session;
        sessionAddresses[sessionId] = address;
        sessionHandler(*session);
    } catch (const std::exception& exception) {
        networkLogger.error("[WebSocketServer] Session handler failed: " + logSafe(exception.what()));
        {
            std::lock_guard<std::mutex> lock(sessionMutex);
            sessions.erase(sessionId);
            sessionAddresses.erase(sessionId);
        }
        admission.release(address);
        session->abandon();
        return;
    }
    session->start();
}

void WebSocketServer::Impl::removeSession(std::uint32_t sessionId) {
    SessionPointer removed;
    std::string address;
    {
        std::lock_guard<std::mutex> lock(sessionMutex);
        const auto found = sessions.find(sessionId);
        if (found != sessions.end()) {
            removed = std::move(found->second);
            sessions.erase(found);
            address = std::move(sessionAddresses[sessionId]);
            sessionAddresses.erase(sessionId);
        }
    }
    if (removed) {
        admission.release(address);
    }
    networkLogger.debug("[WebSocketServer] Session disconnected and removed - session ID: " +
                        std::to_string(sessionId));
    // removed is released here, after the mutex.
}

std::vector<SessionPointer> WebSocketServer::Impl::takeAllSessions() {
    std::vector<SessionPointer> taken;
    std::lock_guard<std::mutex> lock(sessionMutex);
    taken.reserve(sessions.size());
    for (auto& entry : sessions) {
        taken.push_back(std::move(entry.second));
    }
    sessions.clear();
    for (const auto& entry : sessionAddresses) {
        admission.release(entry.second);
    }
    sessionAddresses.clear();
    return taken;
}

std::vector<SessionPointer> WebSocketServer::Impl::closeAllSessions() {
    auto taken = takeAllSessions();
    for (const auto& session : taken) {
        if (session->isUpgraded()) {
            // Going away: the peer learns that the server stops, not that something failed.
            session->close(closePayload(closeGoingAway));
        } else {
            // A plain HTTP connection (or one still upgrading) never gets frame bytes.
            session->requestCloseConnection();
        }
    }
    return taken;
}

void WebSocketServer::Impl::runIo() {
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception& exception) {
            // The connections guard their own steps; this keeps the io thread alive regardless.
            networkLogger.error("[WebSocketServer] Exception on the io thread: " + logSafe(exception.what()));
        }
    }
}

// Io thread: the io context stops once every closing session has written what it queued (its
// Close frame first of all), or when the time is up.
void WebSocketServer::Impl::stopWhenFlushed(const std::vector<SessionPointer>& closing,
                                            std::chrono::steady_clock::time_point deadline) {
    const bool flushed = std::all_of(closing.begin(), closing.end(),
                                     [](const SessionPointer& session) { return !session->isWriting(); });
    if (flushed || std::chrono::steady_clock::now() >= deadline) {
        io.stop();
        return;
    }
    stopTimer.expires_after(std::chrono::milliseconds(5));
    stopTimer.async_wait([this, closing, deadline](const asio::error_code&) { stopWhenFlushed(closing, deadline); });
}

bool WebSocketServer::Impl::hasStopBegun() {
    const std::lock_guard<std::mutex> lock(stopMutex);
    return stopBegun;
}

// Once, from the owner or the io thread: closes the connections and has the io thread stop when
// their Close frames are written.
void WebSocketServer::Impl::beginStop() {
    {
        const std::lock_guard<std::mutex> lock(stopMutex);
        if (stopBegun) {
            return;
        }
        stopBegun = true;
    }
    auto closing = closeAllSessions();
    // Only a started server has an io thread, which is also the only other caller.
    if (started) {
        asio::post(io, [this, closing] {
            asio::error_code ignored;
            acceptor.close(ignored);
            stopWhenFlushed(closing, std::chrono::steady_clock::now() + closeFlushTime);
        });
    } else {
        io.stop();
    }
    const std::lock_guard<std::mutex> lock(stopMutex);
    closedByStop = std::move(closing);
}

void WebSocketServer::Impl::stop() {
    beginStop();
    // A thread cannot join itself: the owner's stop or destruction finishes the stop.
    if (isIoThread() || joined) {
        return;
    }
    joined = true;
    if (ioThread.joinable()) {
        ioThread.join();
    }
    // A later thread may be given the same ID.
    ioThreadId.store(std::thread::id());
    std::vector<SessionPointer> closing;
    {
        const std::lock_guard<std::mutex> lock(stopMutex);
        closing = std::move(closedByStop);
    }
    // Connections accepted while stopping, then everything: no thread may post to the io
    // context any more, and the peers see their connections end now.
    auto late = takeAllSessions();
    closing.insert(closing.end(), late.begin(), late.end());
    for (const auto& session : closing) {
        session->abandon();
    }
    asio::error_code ignored;
    acceptor.close(ignored);
}

WebSocketServer::WebSocketServer(int port) : WebSocketServer(makeOptions("", port, "", "")) {}

WebSocketServer::WebSocketServer(const std::string& host, int port) : WebSocketServer(makeOptions(host, port, "", "")) {}

WebSocketServer::WebSocketServer(int port, const std::string& certificateChainFile, const std::string& privateKeyFile)
    : WebSocketServer(makeOptions("", port, certificateChainFile, privateKeyFile)) {}

WebSocketServer::WebSocketServer(const std::string& host, int port, const std::string& certificateChainFile,
                                 const std::string& privateKeyFile)
    : WebSocketServer(makeOptions(host, port, certificateChainFile, privateKeyFile)) {}

WebSocketServer::WebSocketServer(const WebSocketServerOptions& options) : impl(std::make_unique<Impl>(options)) {}

WebSocketServer::~WebSocketServer() {
    if (!impl->isIoThread()) {
        return;  // the state's destruction stops the server and joins its io thread
    }
    // Destroyed from one of its own callbacks: the io thread cannot join itself, and what it runs
    // (that callback's connection, the io context) must outlive the callback. It stops once the
    // callback has returned; the library's hand-off thread joins it and frees the state, so the
    // join has an owner that finishes it before the statics go at exit.
    networkLogger.warning("[WebSocketServer] Destroyed on its own io thread: stopped and freed on another thread");
    impl->beginStop();
    Impl* const state = impl.release();
    try {
        DeferredWork::handOff([state] { delete state; });
    } catch (const std::exception&) {
        // No thread or memory to be had: the state is left to the process's end rather than freed
        // under the io thread.
        networkLogger.error("[WebSocketServer] No thread could free a server destroyed on its own io thread");
    }
}

void WebSocketServer::start() {
    if (impl->started || impl->hasStopBegun()) {
        networkLogger.debug("[WebSocketServer] Start ignored: the server is already running or was stopped");
        return;
    }
    impl->started = true;
    impl->doAccept();
    impl->ioThread = std::thread([state = impl.get()] {
        state->ioThreadId.store(std::this_thread::get_id());
        state->runIo();
    });
}

void WebSocketServer::stop() {
    impl->stop();
}

bool WebSocketServer::isRunning() const {
    return !impl->io.stopped();
}

int WebSocketServer::getPort() const {
    return impl->boundPort;
}

std::string WebSocketServer::bindAddressOf(const std::string& host) {
    return host.empty() || host == "*" ? "0.0.0.0" : host;
}

std::string WebSocketServer::getAddress() const {
    return impl->boundAddress;
}

std::shared_ptr<WebSocketSession> WebSocketServer::getSession(std::uint32_t sessionId) const {
    std::lock_guard<std::mutex> lock(impl->sessionMutex);
    const auto found = impl->sessions.find(sessionId);
    return found == impl->sessions.end() ? nullptr : found->second;
}

void WebSocketServer::setSessionHandler(SessionHandler handler) {
    impl->sessionHandler = handler ? std::move(handler) : SessionHandler([](WebSocketSession&) {});
}

void WebSocketServer::addRoute(http::HttpMethod method, const std::string& pattern, http::RouteHandler handler,
                               http::BodyCheck bodyCheck) {
    impl->router.addRoute(method, pattern, std::move(handler), std::move(bodyCheck));
}

void WebSocketServer::setPathValidator(PathValidator validator) {
    impl->pathValidator = std::move(validator);
}

void WebSocketServer::setUpgradeValidator(UpgradeValidator validator) {
    impl->upgradeValidator = std::move(validator);
}

void WebSocketServer::checkHost(const std::vector<std::string>& names) {
    impl->hostCheck = std::make_shared<const http::HostCheck>(impl->boundPort, names);
}

void WebSocketServer::broadcast(const std::vector<std::uint8_t>& payload, bool isText) {
    std::lock_guard<std::mutex> lock(impl->sessionMutex);
    for (const auto& entry : impl->sessions) {
        if (entry.second->isUpgraded()) {
            entry.second->send(payload, isText, maxFragmentSize);
        }
    }
}

} // namespace tessaron::websocket
