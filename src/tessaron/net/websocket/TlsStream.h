#pragma once

// Internal header: it names asio types, so it is not installed.

#include "tessaron/net/tls/TlsEngine.h"
#include "tessaron/net/tls/TlsLibrary.h"

#include <asio/buffer.hpp>
#include <asio/compose.hpp>
#include <asio/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessaron::websocket {

// A TLS stream over a socket (or a reference to one), driving a TlsEngine of the TLS library:
// received ciphertext goes into the engine, what it gives back goes out on the socket. All asio
// code stays on this side of the library boundary. Like asio's own TLS stream it allows one read
// and one write under way at a time, on the socket's io thread; a read that needs input while
// another operation reads the socket waits for that read, and output is written in order.
template <typename NextLayer>
class TlsStream {
public:
    using next_layer_type = std::remove_reference_t<NextLayer>;
    using executor_type = typename next_layer_type::executor_type;

    TlsStream(NextLayer layer, std::unique_ptr<tls::TlsEngine> engine)
        : next(std::forward<NextLayer>(layer)), core(std::make_unique<Core>(next.get_executor(), std::move(engine))) {}

    executor_type get_executor() { return next.get_executor(); }
    next_layer_type& next_layer() { return next; }
    const next_layer_type& next_layer() const { return next; }

    template <typename Handler>
    auto async_handshake(Handler&& handler) {
        return start<void(asio::error_code)>(
            [](tls::TlsEngine& engine, std::size_t& transferred) {
                transferred = 0;
                return engine.handshake();
            },
            std::forward<Handler>(handler));
    }

    template <typename MutableBuffers, typename Handler>
    auto async_read_some(const MutableBuffers& buffers, Handler&& handler) {
        return start<void(asio::error_code, std::size_t)>(
            [buffers](tls::TlsEngine& engine, std::size_t& transferred) {
                for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
                    const asio::mutable_buffer buffer(*it);
                    if (buffer.size() > 0) {
                        return engine.read(buffer.data(), buffer.size(), transferred);
                    }
                }
                transferred = 0;
                return tls::TlsEngine::Status::Done;
            },
            std::forward<Handler>(handler));
    }

    // Every buffer goes into the engine and the ciphertext out in one socket write.
    template <typename ConstBuffers, typename Handler>
    auto async_write_some(const ConstBuffers& buffers, Handler&& handler) {
        return start<void(asio::error_code, std::size_t)>(
            [buffers](tls::TlsEngine& engine, std::size_t& transferred) {
                transferred = 0;
                for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
                    const asio::const_buffer buffer(*it);
                    std::size_t written = 0;
                    if (buffer.size() == 0) {
                        continue;
                    }
                    if (const auto status = engine.write(buffer.data(), buffer.size(), written);
                        status != tls::TlsEngine::Status::Done) {
                        return transferred > 0 ? tls::TlsEngine::Status::Done : status;
                    }
                    transferred += written;
                }
                return tls::TlsEngine::Status::Done;
            },
            std::forward<Handler>(handler));
    }

private:
    using Status = tls::TlsEngine::Status;

    struct Core {
        Core(const executor_type& executor, std::unique_ptr<tls::TlsEngine> tlsEngine)
            : engine(std::move(tlsEngine)), socketRead(executor), socketWrite(executor) {
            socketRead.expires_at(asio::steady_timer::time_point::min());
            socketWrite.expires_at(asio::steady_timer::time_point::min());
        }

        std::unique_ptr<tls::TlsEngine> engine;
        // Expire at the end of time while a socket read or write is under way; other operations
        // wait on them and wake when they are set back.
        asio::steady_timer socketRead;
        asio::steady_timer socketWrite;
        std::array<std::uint8_t, 17 * 1024> input{};
        std::vector<std::uint8_t> output;
    };

    static bool isBusy(const asio::steady_timer& timer) {
        return timer.expiry() == asio::steady_timer::time_point::max();
    }

    template <typename Signature, typename Operation>
    struct Io {
        enum class Step { Run, Flush, Wrote, ReadInput };

        next_layer_type* next;
        Core* core;
        Operation operation;
        Step step = Step::Run;
        Status status = Status::Done;
        std::size_t transferred = 0;
        bool hasOutput = false;

        template <typename Self>
        void operator()(Self& self, asio::error_code error = {}, std::size_t bytes = 0) {
            if (step == Step::Wrote) {
                core->socketWrite.expires_at(asio::steady_timer::time_point::min());
                if (error) {
                    return finish(self, error);
                }
                step = Step::Flush;
            } else if (step == Step::ReadInput) {
                core->socketRead.expires_at(asio::steady_timer::time_point::min());
                if (error) {
                    return finish(self, error);
                }
                core->engine->putInput(core->input.data(), bytes);
                step = Step::Run;
            }
            if (step == Step::Run) {
                status = operation(*core->engine, transferred);
                hasOutput = core->engine->pendingOutput() > 0;
                step = Step::Flush;
            }
            // Our output leaves before we complete or wait for input; a write under way goes first.
            if (hasOutput) {
                if (isBusy(core->socketWrite)) {
                    return core->socketWrite.async_wait(std::move(self));
                }
                if (const std::size_t pending = core->engine->pendingOutput(); pending > 0) {
                    core->output.resize(pending);
                    core->output.resize(core->engine->takeOutput(core->output.data(), pending));
                    core->socketWrite.expires_at(asio::steady_timer::time_point::max());
                    step = Step::Wrote;
                    return asio::async_write(*next, asio::buffer(core->output), std::move(self));
                }
            }
            switch (status) {
            case Status::Done:
                return finish(self, asio::error_code{});
            case Status::Closed:
                return finish(self, asio::error::eof);
            case Status::Failed:
                return finish(self, asio::error_code(core->engine->errorCode(), tls::TlsLibrary::errorCategory()));
            case Status::WantInput:
                break;
            }
            hasOutput = false;
            step = Step::Run;
            if (isBusy(core->socketRead)) {
                return core->socketRead.async_wait(std::move(self));
            }
            core->socketRead.expires_at(asio::steady_timer::time_point::max());
            step = Step::ReadInput;
            next->async_read_some(asio::buffer(core->input), std::move(self));
        }

        template <typename Self>
        void finish(Self& self, const asio::error_code& error) {
            if constexpr (std::is_same_v<Signature, void(asio::error_code)>) {
                self.complete(error);
            } else {
                self.complete(error, error ? 0 : transferred);
            }
        }
    };

    template <typename Signature, typename Operation, typename Handler>
    auto start(Operation operation, Handler&& handler) {
        return asio::async_compose<Handler, Signature>(Io<Signature, Operation>{&next, core.get(), std::move(operation)},
                                                       handler, next);
    }

    NextLayer next;
    std::unique_ptr<Core> core;
};

} // namespace tessaron::websocket
