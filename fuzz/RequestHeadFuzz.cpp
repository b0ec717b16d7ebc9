// Bytes from a client through a server connection's own reading of a request head, over a real
// socket (one end of a Unix stream pair, which the session reads as it reads a TCP one): the
// session frames the head (empty lines before the request line skipped, a line ended by LF alone
// answered 400 at once, 431 past 16 KiB of head, 414 past 16 KiB without a line break), parses
// it, and answers 400, 505, 414, 501 or the WebSocket refusals before a handler that answers 200
// sees it. A model built on support/HttpHeadModel.h says which final status each input must get
// (or that none comes, for a head or body that is not complete yet), and whether "100 Continue"
// comes first; every final response but 101 carries Date.
//
// An input is three control bytes and the bytes sent: the first picks the size of the pieces
// they are sent in, each read by the session before the next is sent (so that a head's end or a
// CR LF falls between two reads); the second asks for up to 31 KiB of filler ("a") and the third
// says where it goes among the bytes, so that the limits are reached with small inputs.
#include "support/HttpHeadModel.h"

#include "tessaron/net/websocket/SessionStream.h"
#include "tessaron/net/websocket/WebSocketServerSession.h"

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace tessaron;
using namespace tessaron::websocket;

constexpr std::size_t headLimit = 16384;
constexpr std::size_t targetLimit = 8192;
constexpr std::uint64_t wholeBodyLimit = 52428800;
// No final response: the session still waits for the rest of the head or body.
constexpr int noResponse = 0;

void check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Expected {
    std::set<int> finals;
    bool interimContinue = false;
};

bool contains(const std::string& text, std::string_view word) {
    return fuzzmodel::asciiLower(text).find(word) != std::string::npos;
}

// What the session must answer a head the parser's model reads as request.
Expected answerTo(const fuzzmodel::ModelRequest& request, std::size_t bodyBytes) {
    const auto field = [&request](std::string_view name) -> const std::string* {
        for (const auto& [key, value] : request.fields) {
            if (fuzzmodel::asciiLower(key) == name) {
                return &value;
            }
        }
        return nullptr;
    };
    if (request.version != "HTTP/1.1" && request.version != "HTTP/1.0") {
        return {{505}};
    }
    if (request.target.size() > targetLimit) {
        return {{414}};
    }
    if (request.version == "HTTP/1.1" && field("host") == nullptr) {
        return {{400}};
    }
    if (request.chunked && fuzzmodel::listElements(*field("transfer-encoding")) != std::vector<std::string>{"chunked"}) {
        return {{501}};
    }
    const bool hasBody = request.contentLength > 0 || request.chunked;
    const std::string* upgrade = field("upgrade");
    const std::string* connection = field("connection");
    if (request.method == "GET" && !hasBody && upgrade != nullptr && connection != nullptr &&
        contains(*upgrade, "websocket") && contains(*connection, "upgrade")) {
        const std::string* key = field("sec-websocket-key");
        const bool validKey = key != nullptr && key->size() == 24 && key->substr(22) == "==" &&
                              std::all_of(key->begin(), key->begin() + 22, [](char c) {
                                  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                         c == '+' || c == '/';
                              });
        if (!validKey) {
            return {{400}};
        }
        const std::string* version = field("sec-websocket-version");
        return {{version != nullptr && *version == "13" ? 101 : 426}};
    }
    if (!hasBody || request.method == "GET" || request.method == "HEAD" || request.method == "OPTIONS") {
        return {{200}};
    }
    const std::string* expect = field("expect");
    Expected expected;
    expected.interimContinue =
        request.version != "HTTP/1.0" && expect != nullptr && fuzzmodel::asciiLower(*expect) == "100-continue";
    // A chunked body and one too large to read whole are handed to the handler from the head;
    // one read whole is answered once it is all there.
    const bool answeredFromHead = request.chunked || request.contentLength > wholeBodyLimit;
    expected.finals = {answeredFromHead || bodyBytes >= request.contentLength ? 200 : noResponse};
    return expected;
}

Expected expectedFor(std::string_view sent) {
    std::size_t start = 0;
    while (sent.substr(start, 2) == "\r\n") {
        start += 2;
    }
    const std::size_t end = sent.find("\r\n\r\n", start);
    const std::size_t headEnd = end == std::string_view::npos ? sent.size() : end + 4;
    const std::size_t firstLineFeed = sent.find('\n');
    // The head as far as it is examined for bare line feeds.
    for (std::size_t at = sent.find('\n'); at < headEnd; at = sent.find('\n', at + 1)) {
        if (at == 0 || sent[at - 1] != '\r') {
            if (at <= headLimit) {
                return {{400}};
            }
            // Past the limit the size may be judged first, on the bytes read so far.
            return {{400, 431, 414}};
        }
    }
    if (end == std::string_view::npos || headEnd > headLimit) {
        if (sent.size() <= headLimit) {
            return {{noResponse}};
        }
        // Judged once more than the limit has been read: 414 while no line has ended, else 431.
        // A first line break past the limit may or may not have been read by then.
        if (firstLineFeed == std::string_view::npos) {
            return {{414}};
        }
        return firstLineFeed <= headLimit ? Expected{{431}} : Expected{{414, 431}};
    }
    const fuzzmodel::ModelHead model = fuzzmodel::readHead(sent.substr(0, headEnd));
    if (model.verdict != fuzzmodel::HeadVerdict::Parsed) {
        return {{400}};
    }
    return answerTo(model.request, sent.size() - headEnd);
}

// What a socket of the pair has sent that its peer has not read yet.
int unreadBySocketsPeer(int socket) {
    int count = 0;
    return ::ioctl(socket, SIOCOUTQ, &count) == 0 ? count : 0;
}

// The session on one end of a connected pair of Unix stream sockets, whose bytes reach the peer
// as they are sent: the harness knows when the session has read them all, and no port, address
// or TIME_WAIT is involved. The session reads the socket as it reads a TCP one.
class Connection {
public:
    explicit Connection(asio::io_context& io) : io(io) {
        int sockets[2] = {-1, -1};
        check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0);
        client = sockets[0];
        ::fcntl(client, F_SETFL, O_NONBLOCK);
        asio::ip::tcp::socket accepted(io);
        accepted.assign(asio::ip::tcp::v4(), sockets[1]);

        WebSocketServerSession::Settings settings;
        settings.onDisconnect = [this](std::uint32_t) { closed = true; };
        settings.httpHandler = [](const http::HttpRequest&, http::HttpResponse& response) {
            response = http::makeOkResponse("ok", "text/plain");
        };
        session = std::make_shared<WebSocketServerSession>(SessionStream(std::move(accepted)), std::move(settings));
        io.restart();
        session->start();
        settle();
    }

    ~Connection() {
        ::close(client);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (!closed && std::chrono::steady_clock::now() < deadline) {
            io.restart();
            io.run_one_for(std::chrono::milliseconds(1));
        }
        check(closed);
        const std::weak_ptr<WebSocketServerSession> released = session;
        session.reset();
        for (int turn = 0; turn < 100 && !released.expired(); ++turn) {
            io.restart();
            io.poll();
        }
        check(released.expired());
    }

    // Sends the bytes and lets the session read all of them.
    void send(std::string_view bytes) {
        while (!bytes.empty() && !closed) {
            const ssize_t sent = ::send(client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(sent));
            } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
                return;  // the session closed
            } else {
                io.restart();
                io.run_one_for(std::chrono::milliseconds(1));
            }
        }
        settle();
    }

    std::string received() {
        std::string bytes;
        std::array<char, 65536> buffer{};
        for (;;) {
            const ssize_t count = ::recv(client, buffer.data(), buffer.size(), 0);
            if (count <= 0) {
                return bytes;
            }
            bytes.append(buffer.data(), static_cast<std::size_t>(count));
        }
    }

private:
    // Until the session has read what was sent and has nothing left to run (what it writes is
    // in the client's socket once written).
    void settle() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (std::chrono::steady_clock::now() < deadline) {
            // Out of work (the session closed), the context stops until restarted.
            io.restart();
            if (io.poll() == 0 && (closed || unreadBySocketsPeer(client) == 0)) {
                return;
            }
        }
        std::abort();  // the session neither read nor answered
    }

    asio::io_context& io;
    int client = -1;
    bool closed = false;
    std::shared_ptr<WebSocketServerSession> session;
};

struct Response {
    bool interimContinue = false;
    int status = noResponse;
};

Response readResponse(std::string_view bytes) {
    Response response;
    constexpr std::string_view interim = "HTTP/1.1 100 Continue\r\n\r\n";
    if (bytes.substr(0, interim.size()) == interim) {
        response.interimContinue = true;
        bytes.remove_prefix(interim.size());
    }
    if (bytes.empty()) {
        return response;
    }
    const std::size_t headEnd = bytes.find("\r\n\r\n");
    check(headEnd != std::string_view::npos && bytes.substr(0, 9) == "HTTP/1.1 " && bytes.size() > 12 &&
          bytes[12] == ' ');
    for (std::size_t i = 9; i < 12; ++i) {
        check(bytes[i] >= '0' && bytes[i] <= '9');
        response.status = response.status * 10 + (bytes[i] - '0');
    }
    if (response.status != 101) {
        check(bytes.substr(0, headEnd + 2).find("\r\nDate: ") != std::string_view::npos);
    }
    return response;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    static constexpr std::array<std::size_t, 8> pieceSizes = {0, 1, 2, 3, 5, 8, 64, 4095};
    const std::size_t pieceSize = pieceSizes[data[0] % pieceSizes.size()];
    const std::size_t filler = std::size_t{data[1] % 32u} * 1024;
    std::string sent(reinterpret_cast<const char*>(data) + 3, size - 3);
    sent.insert(std::min<std::size_t>(data[2], sent.size()), filler, 'a');

    static asio::io_context io;
    const Expected expected = expectedFor(sent);
    Connection connection(io);
    // Piece by piece at first, then the rest at once: small pieces through a large filler would
    // only cost time.
    std::string_view rest = sent;
    for (int piece = 0; piece < 64 && pieceSize > 0 && rest.size() > pieceSize; ++piece) {
        connection.send(rest.substr(0, pieceSize));
        rest.remove_prefix(pieceSize);
    }
    connection.send(rest);
    const Response response = readResponse(connection.received());
    check(expected.finals.count(response.status) == 1);
    check(response.interimContinue == expected.interimContinue);
    return 0;
}
