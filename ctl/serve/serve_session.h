// One connection of serve, over a plain or a TLS stream: its requests read in order within their
// bounds, answered on the network thread or, when they wait on the switch, on the pool; or an
// event stream written as its client takes it.
#pragma once

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "serve_net.h"

namespace ctl::serve {

namespace beast = boost::beast;
using ErrorCode = boost::system::error_code;

// The answer to a request that could not be read whole; empty when there is none to give (the
// client went, or was too slow).
std::optional<Response> FailureAnswer(const ErrorCode& ec);
// An event stream's answer header, every header line of the answers there.
std::string EventsHead(unsigned version);
// The answer as it goes on the wire, in one piece: one write for it all.
std::string Wire(const Response& res);
// `text` as one chunk of a chunked body.
std::string Chunk(const std::string& text);

// What is read and dropped at most after the end of an answer that closes the connection.
inline constexpr std::size_t kDrainBytes = std::size_t{64} * 1024;

template <class Stream>
class Session : public Closable, public std::enable_shared_from_this<Session<Stream>> {
  public:
    Session(Stream stream, Shared& shared, std::shared_ptr<void> slot, std::string address)
        : stream_(std::move(stream)),
          shared_(shared),
          slot_(std::move(slot)),
          address_(std::move(address)) {
        ++shared_.open;
    }
    ~Session() override {
        if (events_) {
            shared_.hub.Close(events_);
        }
        --shared_.open;
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void Run() {
        shared_.Register(this->weak_from_this());
        ReadHeader();
    }

    void Close() override {
        if (state_ == State::Reading || state_ == State::Ending) {
            Lowest().close();
        }
    }

  private:
    enum class State { Reading, Handling, Writing, Streaming, Ending };

    beast::tcp_stream& Lowest() { return beast::get_lowest_layer(stream_); }

    void ReadHeader() {
        if (shared_.stopping) {
            return;
        }
        state_ = State::Reading;
        parser_.emplace();
        parser_->header_limit(Bounds::kHeaderBytes);
        parser_->body_limit(Bounds::kBodyBytes);
        // For the whole request, not for each read: a byte now and then does not keep it open.
        Lowest().expires_after(Bounds::kRequestTime);
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](ErrorCode ec, std::size_t) { self->OnHeader(ec); });
    }

    void OnHeader(const ErrorCode& ec) {
        if (ec) {
            return Failed(ec);
        }
        Response refusal;
        route_ = Check(shared_.site, parser_->get().base(), refusal);
        if (route_ == Route::Refused) {
            return Write(std::move(refusal));
        }
        if (parser_->is_done()) {
            return Dispatch();
        }
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](ErrorCode e, std::size_t) {
                             if (e) {
                                 return self->Failed(e);
                             }
                             self->Dispatch();
                         });
    }

    void Failed(const ErrorCode& ec) {
        if (auto answer = FailureAnswer(ec)) {
            Write(std::move(*answer));
        }
    }

    void Dispatch() {
        if (route_ == Route::Events) {
            return StartEvents();
        }
        if (route_ == Route::Answer) {
            return Write(Respond(shared_.site, shared_.worker, parser_->get(), address_));
        }
        state_ = State::Handling;
        auto request = std::make_shared<Request>(parser_->release());
        auto self = this->shared_from_this();
        const bool taken = shared_.pool.Post([self, request] {
            auto answer = std::make_shared<Response>(
                Respond(self->shared_.site, self->shared_.worker, *request, self->address_));
            asio::post(self->shared_.io, [self, answer] { self->Write(std::move(*answer)); });
        });
        if (!taken) {
            Write(ErrorResponse(503, ErrorText(503)));
        }
    }

    void Write(Response res) {
        state_ = State::Writing;
        keepAlive_ = res.keep_alive() && !shared_.stopping;
        res.keep_alive(keepAlive_);
        answer_ = Wire(res);
        Lowest().expires_after(Bounds::kWriteTime);
        asio::async_write(stream_, asio::buffer(answer_),
                          [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
                              if (ec) {
                                  return;
                              }
                              self->answer_.clear();
                              if (self->keepAlive_) {
                                  return self->ReadHeader();
                              }
                              self->Shut();
                          });
    }

    // The end of what is sent; what the client still sends is read and dropped for a moment, so
    // that the answer reaches it before the connection closes.
    void Shut() {
        ErrorCode ignored;
        Lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
        if (shared_.stopping) {
            return;
        }
        state_ = State::Ending;
        Lowest().expires_after(std::chrono::seconds(1));
        Drain(0);
    }

    void Drain(std::size_t done) {
        if (done > kDrainBytes) {
            return;
        }
        Lowest().async_read_some(asio::buffer(drain_), [self = this->shared_from_this(), done](
                                                           ErrorCode ec, std::size_t n) {
            if (!ec) {
                self->Drain(done + n);
            }
        });
    }

    void StartEvents() {
        streamSlot_ = shared_.streams.Take(address_, Bounds::kStreamsPerAddress);
        if (!streamSlot_) {
            return Write(ErrorResponse(503, "too many event streams from this address",
                                       parser_->get().version()));
        }
        events_ = shared_.hub.Open();
        if (!events_) {
            return Write(
                ErrorResponse(503, "too many event streams open", parser_->get().version()));
        }
        state_ = State::Streaming;
        chunked_ = parser_->get().version() >= 11;
        out_ = EventsHead(parser_->get().version());
        // A client that stops reading fills this soon, and its writes then stop.
        ErrorCode ignored;
        Lowest().socket().set_option(asio::socket_base::send_buffer_size(16 * 1024), ignored);
        std::weak_ptr<Session> weak = this->shared_from_this();
        asio::io_context& io = shared_.io;
        events_->OnReady([weak, &io] {
            asio::post(io, [weak] {
                if (auto self = weak.lock()) {
                    self->Pump();
                }
            });
        });
        WatchClient();
        Pump();
    }

    void Pump() {
        if (writing_ || ended_) {
            return;
        }
        std::string text;
        if (!events_->Take(text)) {
            return EndStream();  // the server stops, or the client fell too far behind
        }
        out_ += chunked_ ? (text.empty() ? "" : Chunk(text)) : text;
        if (out_.empty()) {
            return;
        }
        writing_ = true;
        Lowest().expires_after(Bounds::kWriteTime);
        asio::async_write(stream_, asio::buffer(out_),
                          [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
                              self->writing_ = false;
                              self->out_.clear();
                              if (ec) {
                                  return self->EndStream();  // gone, or not reading in time
                              }
                              self->Pump();
                          });
    }

    // A read that ends when the client goes: the stream then ends at once, not at its next
    // event. It holds the connection meanwhile.
    void WatchClient() {
        Lowest().socket().async_read_some(
            asio::buffer(drain_), [self = this->shared_from_this()](ErrorCode ec, std::size_t) {
                if (!ec && !self->ended_) {
                    return self->WatchClient();
                }
                self->EndStream();
            });
    }

    void EndStream() {
        if (!ended_) {
            ended_ = true;
            events_->OnReady(nullptr);
            Lowest().close();
        }
    }

    Stream stream_;
    Shared& shared_;
    std::shared_ptr<void> slot_;
    std::string address_;
    beast::flat_buffer buffer_{2 * Bounds::kHeaderBytes};
    std::optional<http::request_parser<http::string_body>> parser_;
    std::string answer_;
    State state_ = State::Reading;
    Route route_ = Route::Refused;
    bool keepAlive_ = false;
    std::array<char, 4096> drain_{};

    std::shared_ptr<void> streamSlot_;
    std::shared_ptr<EventStream> events_;
    std::string out_;
    bool chunked_ = true;
    bool writing_ = false;
    bool ended_ = false;
};

}  // namespace ctl::serve
