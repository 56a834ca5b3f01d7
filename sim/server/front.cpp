/*
 * Serves the simulator's REST, Telegram and WebSocket traffic on one port, with TLS when a
 * certificate is set. Each accepted socket gets its own strand and an HttpSession that loops over
 * header, body and answer; an upgrade on a stream path moves the socket into a WsSession. REST
 * requests run under sim.mu, and events come back through sim.publish and Publish, which posts
 * them to the strands of the subscribed sessions. Pending handlers hold the shared_ptr that keeps
 * a session alive. Listen must come before Run, which accepts on the acceptor that Listen opens.
 */
#include "front.h"

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "http_front.h"
#include "streams/control.h"
#include "streams/stream_name.h"

namespace sim::server {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;
using Text = std::shared_ptr<const std::string>;
using streams::StreamPath;

namespace {

// The limits the earlier front end had: longer targets get 414.
constexpr size_t kMaxTargetLength = 8192;
// Must stay well above kMaxTargetLength: a target of 9000 bytes has to get through the parser for
// OnHeader to answer it with 414.
constexpr size_t kHeaderLimit = 64 * 1024;
constexpr uint64_t kBodyLimit = 64 * 1024 * 1024;
constexpr auto kIdleTimeout = std::chrono::seconds(kKeepAliveSeconds);
// Used for the TLS handshake and, through Beast's timeout option, for opening and closing a
// WebSocket.
constexpr auto kHandshakeTimeout = std::chrono::seconds(30);
// Counted afresh for each HTTP answer, see WriteRaw.
constexpr auto kWriteTimeout = std::chrono::seconds(30);
// A subscriber this far behind is cut off rather than buffered without end.
constexpr size_t kMaxQueuedMessages = 100000;

std::string Lower(std::string s) {
  // The cast to unsigned char is needed because tolower is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Methods the HTTP layer knows; the REST layer answers GET, POST, PUT, DELETE
// and HEAD, other known ones get a bare 404 and unknown ones 400.
bool KnownMethod(std::string_view m) {
  // The match is case-sensitive, so "get" is unknown and gets 400.
  static const std::set<std::string_view> kKnown = {
      "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};
  return kKnown.count(m) > 0;
}

// Narrower than KnownMethod: PATCH passes that one in OnHeader and is answered 404 in OnRequest,
// once its body has been read.
bool RestMethod(std::string_view m) {
  return m == "GET" || m == "HEAD" || m == "POST" || m == "PUT" || m == "DELETE";
}

// Reaches the TCP socket under whatever TLS and WebSocket layers lie on top, so both session
// templates can close it directly in the same way.
template <class Stream>
tcp::socket& Socket(Stream& stream) {
  return beast::get_lowest_layer(stream).socket();
}

}  // namespace

// ------------------------------------------------------------------ shared state

class WsSessionBase {
 public:
  // The subscriber map works through this base, so it need not know whether a session runs over
  // plain TCP or TLS.
  virtual ~WsSessionBase() = default;
  // From any thread: the event of one stream, in raw and combined form.
  virtual void Deliver(const Text& raw, const Text& combined) = 0;
};

// Sessions point at it plainly: it outlives them, since its io_context
// destroys them.
struct Front::Impl {
  Impl(Simulator& s, const FrontOptions& o) : sim(s), options(o) {}

  Simulator& sim;
  FrontOptions options;
  // Declared before the acceptor and so destroyed after it, since the acceptor needs its context
  // until it is gone.
  net::io_context ioc;
  // Empty means plain HTTP; Accept picks the session type by it.
  std::optional<net::ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  // Only the extra workers; the thread that calls Run is one more.
  std::vector<std::thread> threads;

  // Who listens to which stream. Locked after sim.mu where both are held.
  std::mutex subscribersMu;
  // Weak pointers, so that a listing here does not keep a finished session alive.
  std::map<std::string, std::vector<std::weak_ptr<WsSessionBase>>> subscribers;

  // Under sim.mu (the feed's sink): hands one event to every subscriber.
  void Publish(const std::string& stream, const std::string& payload) {
    std::lock_guard lock(subscribersMu);
    auto it = subscribers.find(stream);
    // Leaves before any text is built when nobody listens.
    if (it == subscribers.end() || it->second.empty()) return;
    // Both forms are built once and shared by all sessions, which pick one on their own strand.
    // The payload is pasted in as it is and so has to be JSON already: stream "a@trade" with
    // payload {"p":"1"} becomes {"stream":"a@trade","data":{"p":"1"}}.
    auto raw = std::make_shared<const std::string>(payload);
    auto combined = std::make_shared<const std::string>("{\"stream\":\"" + stream +
                                                        "\",\"data\":" + payload + "}");
    for (const auto& weak : it->second) {
      if (auto session = weak.lock()) session->Deliver(raw, combined);
    }
  }

  // Starts (or joins) the streams for a session; under sim.mu.
  void Subscribe(const std::shared_ptr<WsSessionBase>& session, const std::string& name) {
    auto parsed = streams::ParseStreamName(name);
    // A name that does not parse is passed over without an error.
    if (!parsed) return;
    // Done before subscribersMu is taken. Publish locks that same mutex, which is not recursive,
    // so holding it while calling into the feed would risk a deadlock.
    sim.feed.Add(*parsed, sim.engine, sim.rest.ExchangeTime(Simulator::WallMs()));
    std::lock_guard lock(subscribersMu);
    subscribers[name].push_back(session);
  }

  // Call with sim.mu held, and once per name a session has subscribed: both callers go by the
  // session's own set, which keeps Remove paired with Add.
  void Unsubscribe(const WsSessionBase* session, const std::string& name) {
    sim.feed.Remove(name);
    std::lock_guard lock(subscribersMu);
    auto it = subscribers.find(name);
    if (it == subscribers.end()) return;
    // Also sweeps out entries whose session is already gone. The plain pointer is only compared,
    // never followed.
    std::erase_if(it->second, [session](const std::weak_ptr<WsSessionBase>& w) {
      auto s = w.lock();
      return !s || s.get() == session;
    });
    if (it->second.empty()) subscribers.erase(it);
  }

  void Accept();
};

namespace {

// ------------------------------------------------------------------ WebSocket

template <class Stream>
class WsSession : public WsSessionBase, public std::enable_shared_from_this<WsSession<Stream>> {
 public:
  // The member order matters: timer_ takes its executor from ws_, and combined_ is read from
  // path_, because the parameter has been moved from by then.
  WsSession(Front::Impl* front, Stream&& stream, StreamPath path)
      : front_(front),
        ws_(std::move(stream)),
        timer_(ws_.get_executor()),
        path_(std::move(path)),
        combined_(path_.combined) {}

  void Start(http::request<http::string_body> req) {
    // The WebSocket layer has its own timeouts, and the TCP stream's timer must not run beside
    // them.
    beast::get_lowest_layer(ws_).expires_never();
    // No idle timeout and no automatic pings: OnTimer sends the pings and judges the pongs itself.
    ws_.set_option(
        websocket::stream_base::timeout{kHandshakeTimeout, websocket::stream_base::none(), false});
    ws_.read_message_max(64 * 1024);
    // Captures a plain `this` because the callback is stored inside ws_; a shared_ptr there would
    // make the session keep itself alive for ever.
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      OnControl(kind, payload);
    });
    ws_.async_accept(req,
                     beast::bind_front_handler(&WsSession::OnAccept, this->shared_from_this()));
  }

  // Publish calls this with sim.mu and subscribersMu held. Posting never runs the work on the
  // spot, so the locks are held only briefly, and queue_ and combined_ are touched on the strand
  // alone.
  void Deliver(const Text& raw, const Text& combined) override {
    net::post(ws_.get_executor(), [self = this->shared_from_this(), raw, combined] {
      self->Enqueue(Item{self->combined_ ? combined : raw});
    });
  }

 private:
  struct Item {
    // The message, the ping payload or the close reason, depending on kind. Shared, so one event
    // can wait in many queues without being copied.
    Text text;
    enum Kind { kText, kPing, kClose } kind = kText;
    websocket::close_code code = websocket::close_code::normal;
  };

  const StreamLimits& Limits() const { return front_->sim.streamLimits; }

  void OnAccept(beast::error_code ec) {
    if (ec) return;
    const auto now = Clock::now();
    // The connection itself counts as a first pong, so the pong timeout starts from here.
    connectedAt_ = lastPong_ = now;
    nextPing_ = now + std::chrono::milliseconds(Limits().pingIntervalMs);
    {
      std::lock_guard lock(front_->sim.mu);
      for (const std::string& name : path_.streams) {
        // A path that names a stream twice subscribes to it once.
        if (subscribed_.insert(name).second) front_->Subscribe(this->shared_from_this(), name);
      }
    }
    ArmTimer();
    Read();
  }

  // Beast handles incoming pings, pongs and close frames only while a read is pending, so one is
  // kept going even for clients that never send a message.
  void Read() {
    ws_.async_read(buffer_,
                   beast::bind_front_handler(&WsSession::OnRead, this->shared_from_this()));
  }

  void OnRead(beast::error_code ec, size_t) {
    if (ec) {
      Finish();
      return;
    }
    const std::string text = beast::buffers_to_string(buffer_.data());
    // Without this the next message would be appended to the one just read.
    buffer_.consume(buffer_.size());
    if (!CountIncoming()) {
      Close(websocket::close_code::policy_error, "Too many requests");
    } else {
      Answer(text);
    }
    // Reading goes on after Close as well; the read that finally fails leads to Finish.
    Read();
  }

  // Counts one incoming message against the per-second budget; past it the
  // exchange closes the connection with 1008.
  bool CountIncoming() {
    const auto now = Clock::now();
    if (now - windowStart_ >= std::chrono::seconds(1)) {
      windowStart_ = now;
      windowCount_ = 0;
    }
    // A fixed window: with a limit of 5, the sixth message or control frame within a second of the
    // window's start returns false. OnControl draws on the same budget as OnRead.
    return ++windowCount_ <= Limits().maxIncomingPerSecond;
  }

  void OnControl(websocket::frame_type kind, beast::string_view payload) {
    if (kind == websocket::frame_type::close) return;
    if (!CountIncoming()) {
      // This runs inside the read; the close starts from the strand.
      net::post(ws_.get_executor(), [self = this->shared_from_this()] {
        self->Close(websocket::close_code::policy_error, "Too many requests");
      });
      return;
    }
    // Only a pong that answers our ping keeps the connection; unsolicited ones
    // are allowed but do not count.
    if (kind == websocket::frame_type::pong && !lastPingPayload_.empty() &&
        payload == lastPingPayload_) {
      // The timer already set is left alone. If it fires at the old deadline, OnTimer finds
      // nothing due and sets a later one.
      lastPong_ = Clock::now();
    }
  }

  void Answer(const std::string& text) {
    auto parsed = streams::ParseControl(text);
    if (auto* error = std::get_if<streams::ControlError>(&parsed)) {
      Enqueue(Item{std::make_shared<const std::string>(streams::ErrorText(*error))});
      return;
    }
    const auto& r = std::get<streams::ControlRequest>(parsed);
    // Stays null for subscribe, unsubscribe and set-property, so their answer carries a null
    // result with the request's id.
    nlohmann::ordered_json result;
    switch (r.method) {
      case streams::ControlMethod::kSubscribe: {
        size_t fresh = 0;
        // Names already held do not count again. With a limit of 3 and a, b held, a request for b,
        // c makes 3 and passes; one for c, d makes 4 and is refused as a whole before anything is
        // subscribed.
        for (const std::string& name : r.streams) fresh += subscribed_.count(name) ? 0 : 1;
        if (subscribed_.size() + fresh > static_cast<size_t>(Limits().maxStreamsPerConnection)) {
          Enqueue(Item{std::make_shared<const std::string>(streams::ErrorText(
              {2,
               "Invalid request: too many streams, at most " +
                   std::to_string(Limits().maxStreamsPerConnection) + " per connection",
               r.id}))});
          return;
        }
        // Events published from here on are posted to this strand, which is busy with this call,
        // so the answer below is queued ahead of the new streams' first events.
        std::lock_guard lock(front_->sim.mu);
        for (const std::string& name : r.streams) {
          if (subscribed_.insert(name).second) front_->Subscribe(this->shared_from_this(), name);
        }
        break;
      }
      case streams::ControlMethod::kUnsubscribe: {
        std::lock_guard lock(front_->sim.mu);
        for (const std::string& name : r.streams) {
          // Names that are not held are skipped and the request still succeeds.
          if (subscribed_.erase(name)) front_->Unsubscribe(this, name);
        }
        break;
      }
      case streams::ControlMethod::kList:
        result = nlohmann::ordered_json::array();
        for (const std::string& name : subscribed_) result.push_back(name);
        break;
      case streams::ControlMethod::kSetProperty:
        // Takes effect for events not yet queued; those already in queue_ keep the form they were
        // given.
        combined_ = r.combined;
        break;
      case streams::ControlMethod::kGetProperty:
        result = combined_;
        break;
    }
    Enqueue(Item{std::make_shared<const std::string>(streams::ResultText(result, r.id))});
  }

  // Waits for the earliest of next ping, pong deadline and end of life. With pings every 20 s and
  // a pong timeout of 60 s, a client that never answers wakes it at 20, 40 and 60 s, and the last
  // one closes it.
  void ArmTimer() {
    auto due = std::min(nextPing_, lastPong_ + std::chrono::milliseconds(Limits().pongTimeoutMs));
    due = std::min(due, connectedAt_ + std::chrono::milliseconds(Limits().maxLifetimeMs));
    timer_.expires_at(due);
    // Moving or cancelling the timer ends the old wait with an error, which is ignored here.
    timer_.async_wait([self = this->shared_from_this()](beast::error_code ec) {
      if (!ec) self->OnTimer();
    });
  }

  // Lifetime and pong timeout are tested before the ping, so a connection that is due to close
  // gets no further ping. After Close the timer is not set again.
  void OnTimer() {
    if (closing_) return;
    const auto now = Clock::now();
    if (now - connectedAt_ >= std::chrono::milliseconds(Limits().maxLifetimeMs)) {
      Close(websocket::close_code::normal, "");
      return;
    }
    if (now - lastPong_ >= std::chrono::milliseconds(Limits().pongTimeoutMs)) {
      Close(websocket::close_code::policy_error, "Pong timeout");
      return;
    }
    if (now >= nextPing_) {
      // Kept for OnControl to compare with. Only the latest payload is held, so a pong to an
      // earlier ping no longer counts.
      lastPingPayload_ = std::to_string(Simulator::WallMs());
      Enqueue(Item{std::make_shared<const std::string>(lastPingPayload_), Item::kPing});
      nextPing_ = now + std::chrono::milliseconds(Limits().pingIntervalMs);
    }
    ArmTimer();
  }

  // Drops what waits to be written; the frame being written stays first.
  void DropQueued() {
    // The running write still reads from the front item's text, and OnWrite pops that item when it
    // is done, so it must not be removed here.
    queue_.erase(writing_ && !queue_.empty() ? queue_.begin() + 1 : queue_.begin(), queue_.end());
  }

  // closing_ is set first, so Enqueue lets nothing but the close frame in; it goes out right after
  // the frame now being written. Later calls do nothing.
  void Close(websocket::close_code code, const std::string& reason) {
    if (closing_) return;
    closing_ = true;
    timer_.cancel();
    DropQueued();
    Enqueue(Item{std::make_shared<const std::string>(reason), Item::kClose, code});
  }

  // Runs on the strand only. Once the session is finished, events that were still on their way are
  // discarded here.
  void Enqueue(Item item) {
    if (finished_) return;
    if (closing_ && item.kind != Item::kClose) return;
    if (queue_.size() >= kMaxQueuedMessages) {
      // Too slow a reader: let it go rather than hold its backlog.
      beast::error_code ignored;
      // No close frame, since the queue in front of it is not moving. Closing the socket makes the
      // pending operations fail, and they lead to Finish.
      Socket(ws_).close(ignored);
      return;
    }
    queue_.push_back(std::move(item));
    // Beast allows one message write at a time, so a new one starts only when none is running;
    // otherwise OnWrite goes on with the queue.
    if (!writing_) WriteNext();
  }

  void WriteNext() {
    if (queue_.empty()) {
      writing_ = false;
      return;
    }
    writing_ = true;
    // The item stays at the front while it is written, which keeps its text alive; OnWrite removes
    // it.
    const Item& item = queue_.front();
    auto self = this->shared_from_this();
    switch (item.kind) {
      case Item::kText:
        ws_.text(true);
        ws_.async_write(net::buffer(*item.text),
                        [self](beast::error_code ec, size_t) { self->OnWrite(ec); });
        break;
      case Item::kPing:
        ws_.async_ping(websocket::ping_data(item.text->c_str()),
                       [self](beast::error_code ec) { self->OnWrite(ec); });
        break;
      case Item::kClose:
        ws_.async_close(websocket::close_reason(item.code, *item.text),
                        [self](beast::error_code ec) { self->OnWrite(ec); });
        break;
    }
  }

  void OnWrite(beast::error_code ec) {
    if (ec) {
      Finish();
      beast::error_code ignored;
      Socket(ws_).close(ignored);
      return;
    }
    if (!queue_.empty()) queue_.pop_front();
    WriteNext();
  }

  // The connection is over: leave every stream.
  void Finish() {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    DropQueued();
    std::lock_guard lock(front_->sim.mu);
    for (const std::string& name : subscribed_) front_->Unsubscribe(this, name);
    subscribed_.clear();
  }

  Front::Impl* front_;
  websocket::stream<Stream> ws_;
  net::steady_timer timer_;
  StreamPath path_;
  beast::flat_buffer buffer_;
  std::deque<Item> queue_;
  // What this session has subscribed in front_, used to keep Subscribe and Unsubscribe calls in
  // pairs.
  std::set<std::string> subscribed_;
  bool combined_ = false;
  bool writing_ = false;
  bool closing_ = false;
  bool finished_ = false;
  Clock::time_point connectedAt_, lastPong_, nextPing_, windowStart_;
  int windowCount_ = 0;
  // Empty until the first ping, and until then OnControl accepts no pong as an answer.
  std::string lastPingPayload_;
};

// ------------------------------------------------------------------ HTTP

template <class Stream>
class HttpSession : public std::enable_shared_from_this<HttpSession<Stream>> {
 public:
  HttpSession(Front::Impl* front, Stream&& stream)
      : front_(front), stream_(std::move(stream)), timer_(stream_.get_executor()) {}

  // Plain connections start reading at once, TLS ones after the handshake. If that fails nothing
  // more is started, and the session goes away with its handler.
  void Start() {
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      Read();
    } else {
      beast::get_lowest_layer(stream_).expires_after(kHandshakeTimeout);
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->Read();
                              });
    }
  }

 private:
  void Read() {
    // A Beast parser reads one message only, so each request gets a new one. buffer_ is kept,
    // because it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    parser_->body_limit(kBodyLimit);
    // Not set again before the body is read, so waiting for the request, its header and its body
    // share this one limit.
    beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
  }

  // Reads the header on its own so that method and target are checked before any body is taken.
  // The category test separates parser errors from socket errors and timeouts; the two codes it
  // excludes belong to the parser too but mean that the client hung up.
  void OnHeader(beast::error_code ec) {
    if (ec) {
      // A request the parser cannot read gets the bare 400 it always got;
      // a connection that ends or idles out just ends.
      const bool malformed =
          ec.category() == http::make_error_code(http::error::bad_method).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (malformed) {
        WriteRaw(WriteHttpAnswer(HttpAnswer{400, {}, "", ""}, false, true), true);
      } else {
        Drop();
      }
      return;
    }
    auto& req = parser_->get();
    const std::string method(req.method_string());
    if (!KnownMethod(method)) {
      WriteRaw(WriteHttpAnswer(HttpAnswer{400, {}, "", ""}, false, true), true);
      return;
    }
    if (req.target().size() > kMaxTargetLength) {
      WriteRaw(WriteHttpAnswer(HttpAnswer{414, {}, "", ""}, false, true), true);
      return;
    }
    auto expect = req.find(http::field::expect);
    if (expect != req.end() && Lower(std::string(expect->value())) == "100-continue") {
      // A client that sent this header may hold its body back until it gets this line. The text is
      // captured by the handler because the write needs it until it completes.
      auto text = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
      net::async_write(stream_, net::buffer(*text),
                       [self = this->shared_from_this(), text](beast::error_code e, size_t) {
                         if (e) return self->Drop();
                         self->ReadBody();
                       });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(
        stream_, buffer_, *parser_,
        [self = this->shared_from_this()](beast::error_code ec, size_t) { self->OnRequest(ec); });
  }

  void OnRequest(beast::error_code ec) {
    if (ec) {
      Drop();
      return;
    }
    // Moves the message out; the parser is not used again until Read replaces it.
    http::request<http::string_body> req = parser_->release();
    const std::string target(req.target());
    // An upgrade on a path that is not a stream path falls through and is answered like an
    // ordinary request.
    if (websocket::is_upgrade(req)) {
      if (auto path = streams::ParseStreamPath(target)) {
        beast::get_lowest_layer(stream_).expires_never();
        // stream_ has been moved from after this, so nothing here may touch it. No handler of this
        // session is left pending, and it ends on return.
        std::make_shared<WsSession<Stream>>(front_, std::move(stream_), std::move(*path))
            ->Start(std::move(req));
        return;
      }
    }

    const std::string method(req.method_string());
    const bool head = method == "HEAD";
    // HTTP/1.0 and "Connection: close" end the connection after the answer.
    const auto connection = req.find(http::field::connection);
    const bool askedToClose =
        connection != req.end() && Lower(std::string(connection->value())) == "close";
    // Version 11 stands for HTTP/1.1, so a 1.0 request, version 10, is closed after its answer.
    closeAfter_ = askedToClose || req.version() < 11;
    keepAliveHeader_ = !askedToClose;
    if (!RestMethod(method)) {
      Send(HttpAnswer{404, {}, "", ""}, head);
      return;
    }
    // Compiled once. The whole path has to match, and the part between "/bot" and the next slash
    // is handed on as the token.
    static const std::regex kTelegram("/bot([^/]+)/sendMessage");
    const size_t q = target.find('?');
    const std::string path = target.substr(0, q);
    const std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    std::smatch m;
    if (std::regex_match(path, m, kTelegram)) {
      const auto type = req.find(http::field::content_type);
      TelegramRequest t{query, req.body(),
                        type == req.end() ? std::string() : std::string(type->value())};
      Send(HandleTelegram(front_->sim, m[1].str(), t), head);
      return;
    }

    RestRequest rr;
    rr.method = method;
    rr.path = path;
    rr.query = query;
    rr.body = req.body();
    for (const auto& field : req) {
      // Names are stored in lower case so that lookups need not care how the client wrote them. If
      // a header is repeated, the last value stays.
      rr.headers[Lower(std::string(field.name_string()))] = std::string(field.value());
    }
    beast::error_code addrError;
    // Fails if the client has already gone; the address is then left at its default.
    const auto remote = Socket(stream_).remote_endpoint(addrError);
    if (!addrError) rr.remoteAddress = remote.address().to_string();

    RestResponse answer;
    {
      Simulator& sim = front_->sim;
      // Held for handling the request only. Writing happens outside, so a slow client does not
      // block the simulator.
      std::lock_guard lock(sim.mu);
      answer = sim.rest.Handle(rr, Simulator::WallMs());
      sim.AfterChange();
    }
    // Handle has already run, so whatever the request changed stays changed; the client just gets
    // no answer.
    if (answer.dropConnection) {
      Drop();
      return;
    }
    HttpAnswer out{answer.status, {}, "application/json;charset=UTF-8", std::move(answer.body)};
    for (auto& [name, value] : answer.headers) {
      // Replaces the default type instead of joining the list, so the header is not sent twice.
      if (Lower(name) == "content-type") {
        out.contentType = value;
      } else {
        out.headers.emplace_back(name, value);
      }
    }
    if (answer.delayMs <= 0) {
      Send(out, head);
      return;
    }
    // Held answers wait on a timer: the other connections go on being served.
    timer_.expires_after(std::chrono::milliseconds(answer.delayMs));
    // The request has taken effect already and only its answer is late. After the wait the
    // connection is dropped if the simulator is stopping.
    timer_.async_wait(
        [self = this->shared_from_this(), out = std::move(out), head](beast::error_code e) {
          if (e || self->front_->sim.Stopping()) return self->Drop();
          self->Send(out, head);
        });
  }

  // Uses the two flags OnRequest set for this request, which are members so that a held answer
  // still finds them. The early errors in OnHeader come before those flags are set and go to
  // WriteRaw directly.
  void Send(const HttpAnswer& answer, bool head) {
    WriteRaw(WriteHttpAnswer(answer, head, keepAliveHeader_), closeAfter_);
  }

  void WriteRaw(std::string bytes, bool thenClose) {
    // A client that stops reading does not hold its connection for ever.
    beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
    // Shared with the handler, because the buffer must live until the write completes.
    auto text = std::make_shared<std::string>(std::move(bytes));
    net::async_write(
        stream_, net::buffer(*text),
        [self = this->shared_from_this(), text, thenClose](beast::error_code ec, size_t) {
          if (ec || thenClose) return self->Drop();
          // The next request is read only after this answer is out, so answers to pipelined
          // requests keep their order.
          self->Read();
        });
  }

  // Ends the connection without a word (and without TLS's close_notify).
  void Drop() {
    beast::error_code ignored;
    // Errors are ignored, as the client may have closed first.
    Socket(stream_).shutdown(tcp::socket::shutdown_both, ignored);
    Socket(stream_).close(ignored);
  }

  Front::Impl* front_;
  Stream stream_;
  net::steady_timer timer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  bool closeAfter_ = false;
  bool keepAliveHeader_ = true;
};

}  // namespace

void Front::Impl::Accept() {
  // Each connection gets a strand, so its handlers never run at the same time and session members
  // need no lock however many threads serve the io_context.
  acceptor->async_accept(net::make_strand(ioc), [self = this](beast::error_code ec,
                                                              tcp::socket socket) {
    // Ends the accept loop when the acceptor is closed. Other errors cost just that one
    // connection, and the loop goes on.
    if (ec == net::error::operation_aborted || !self->acceptor->is_open()) return;
    if (!ec) {
      // Sends small messages at once instead of letting TCP gather them. A failure here is not
      // acted on.
      socket.set_option(tcp::no_delay(true), ec);
      if (self->tls) {
        std::make_shared<HttpSession<beast::ssl_stream<beast::tcp_stream>>>(
            self, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *self->tls))
            ->Start();
      } else {
        std::make_shared<HttpSession<beast::tcp_stream>>(self, beast::tcp_stream(std::move(socket)))
            ->Start();
      }
    }
    self->Accept();
  });
}

Front::Front(Simulator& sim, const FrontOptions& options)
    : impl_(std::make_shared<Impl>(sim, options)) {
  if (!options.tlsCert.empty()) {
    try {
      impl_->tls.emplace(net::ssl::context::tls_server);
      impl_->tls->set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                              net::ssl::context::no_sslv3);
      impl_->tls->use_certificate_chain_file(options.tlsCert);
      impl_->tls->use_private_key_file(options.tlsKey, net::ssl::context::pem);
    } catch (const std::exception&) {
      throw std::invalid_argument("cannot use TLS certificate '" + options.tlsCert +
                                  "' with key '" + options.tlsKey + "'");
    }
  }
  // Weak, because the simulator keeps this callback: it must not hold Impl alive after the Front
  // is gone, and a late event then does nothing.
  std::weak_ptr<Impl> weak = impl_;
  sim.publish = [weak](const std::string& stream, const std::string& payload) {
    if (auto impl = weak.lock()) impl->Publish(stream, payload);
  };
}

Front::~Front() {
  // Has to come before the joins, which would otherwise wait for workers that are still running.
  Stop();
  for (std::thread& t : impl_->threads) {
    if (t.joinable()) t.join();
  }
}

int Front::Listen(const std::string& host, int port) {
  try {
    // Takes a numeric address only; a host name such as "localhost" throws and ends in the error
    // below.
    tcp::endpoint endpoint(net::ip::make_address(host), static_cast<unsigned short>(port));
    impl_->acceptor.emplace(impl_->ioc);
    impl_->acceptor->open(endpoint.protocol());
    // Lets a restarted process bind while connections of the last run are still in TIME_WAIT.
    impl_->acceptor->set_option(net::socket_base::reuse_address(true));
    impl_->acceptor->bind(endpoint);
    impl_->acceptor->listen(4096);
    // With port 0 the system chooses a free one, and this returns the real number.
    return impl_->acceptor->local_endpoint().port();
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + " (API)");
  }
}

void Front::Run() {
  // Queued before any thread runs the context, since run() returns at once when there is no work.
  impl_->Accept();
  // Starts at 1 because the caller is a worker too: with threads = 4 three are started here. Run
  // blocks until Stop.
  for (int i = 1; i < impl_->options.threads; ++i) {
    impl_->threads.emplace_back([impl = impl_] { impl->ioc.run(); });
  }
  impl_->ioc.run();
}

void Front::Stop() {
  // Can be called from any thread. Handlers already running finish, those still pending are not
  // run, and this does not wait for either.
  impl_->ioc.stop();
}

}  // namespace sim::server
