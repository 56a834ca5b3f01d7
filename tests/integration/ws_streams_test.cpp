// exchange-sim's market streams over real WebSocket connections on the API
// port, read by Boost.Beast's client: raw and combined streams, the control
// messages, diff depth kept in step with REST depth, and the connection rules.
// Every wait is for an event, bounded by the socket's read time-out.
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>

#include "rest/signature.h"
#include "sim_process.h"

namespace vantrel::testing {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using Json = nlohmann::json;

constexpr const char* kKey = "vantrelDemoKey00000000000000000000000000000000000000000000000001";
constexpr const char* kSecret = "vantrelDemoSecret00000000000000000000000000000000000000000000002";

int PortOf(const std::string& url) {
  return std::stoi(url.substr(url.rfind(':') + 1));
}

constexpr auto kEventBound = std::chrono::seconds(20);

tcp::socket Connect(net::io_context& ioc, int port) {
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), static_cast<uint16_t>(port)));
  return socket;
}

// Reads one message within the bound: a missing event fails the test instead
// of hanging it.
template <class Ws>
beast::error_code ReadWithin(net::io_context& ioc, Ws& ws, beast::flat_buffer& buffer) {
  std::optional<beast::error_code> result;
  ws.async_read(buffer, [&](beast::error_code ec, size_t) { result = ec; });
  ioc.restart();
  ioc.run_for(kEventBound);
  if (!result) {
    beast::get_lowest_layer(ws).close();
    ioc.restart();
    ioc.run();
    ADD_FAILURE() << "no message within the bound";
    return net::error::timed_out;
  }
  return *result;
}

class WsClient {
 public:
  WsClient(int port, const std::string& target) : ws_(Connect(ioc_, port)) {
    ws_.handshake("127.0.0.1:" + std::to_string(port), target);
  }
  void Send(const std::string& text) { ws_.write(net::buffer(text)); }
  Json Read() {
    beast::flat_buffer buffer;
    const beast::error_code ec = ReadWithin(ioc_, ws_, buffer);
    if (ec) throw std::runtime_error("read: " + ec.message());
    return Json::parse(beast::buffers_to_string(buffer.data()));
  }
  // The next message that satisfies `want`, skipping others.
  template <class Want>
  Json ReadUntil(Want want) {
    for (;;) {
      Json j = Read();
      if (want(j)) return j;
    }
  }
  // Reads until the server closes; its close code.
  int ReadToClose() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (!ec) {
      ec = ReadWithin(ioc_, ws_, buffer);
      buffer.consume(buffer.size());
    }
    EXPECT_EQ(ec, websocket::error::closed) << ec.message();
    return ws_.reason().code;
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
};

// One request on its own connection; the sim answers REST at once.
HttpAnswer Rest(int port, http::verb method, const std::string& target,
                const std::string& body = "") {
  net::io_context ioc;
  tcp::socket socket = Connect(ioc, port);
  http::request<http::string_body> req(method, target, 11);
  req.set(http::field::host, "127.0.0.1");
  req.set("X-MBX-APIKEY", kKey);
  if (!body.empty()) {
    req.set(http::field::content_type, "application/x-www-form-urlencoded");
    req.body() = body;
  }
  req.prepare_payload();
  http::write(socket, req);
  beast::flat_buffer buffer;
  http::response<http::string_body> res;
  http::read(socket, buffer, res);
  return {static_cast<int>(res.result_int()), res.body()};
}

std::string SignedOrder(const std::string& side, const std::string& price, const std::string& qty) {
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  std::string q = "symbol=BTCUSDT&side=" + side + "&type=LIMIT&timeInForce=GTC&quantity=" + qty +
                  "&price=" + price + "&timestamp=" + std::to_string(now);
  return q + "&signature=" + sim::HmacSha256Hex(kSecret, q);
}

using Levels = std::map<std::string, std::string>;  // price → quantity, as sent

void Apply(Levels& side, const Json& changes) {
  for (const Json& level : changes) {
    if (std::stod(level[1].get<std::string>()) == 0) {
      side.erase(level[0]);
    } else {
      side[level[0]] = level[1];
    }
  }
}

Levels SideOf(const Json& levels) {
  Levels out;
  for (const Json& level : levels) out[level[0]] = level[1];
  return out;
}

TEST(WsStreams, RawAndCombinedStreamsBesideRestOnOnePort) {
  SimProcess sim;
  const int port = PortOf(sim.apiUrl());
  WsClient raw(port, "/ws/btcusdt@bookTicker");
  WsClient combined(port, "/stream?streams=btcusdt@trade");

  combined.Send(R"({"method":"SUBSCRIBE","params":["btcusdt@bookTicker"],"id":1})");
  EXPECT_EQ(combined.Read(), Json::parse(R"({"result":null,"id":1})"));
  combined.Send(R"({"method":"LIST_SUBSCRIPTIONS","id":"two"})");
  EXPECT_EQ(combined.Read(),
            Json::parse(R"({"result":["btcusdt@bookTicker","btcusdt@trade"],"id":"two"})"));

  sim.Admin("POST", "/admin/price", R"({"price":"30100"})");
  const Json top = raw.Read();
  EXPECT_EQ(top["s"], "BTCUSDT");
  EXPECT_EQ(top["b"], "30100.00000000");
  EXPECT_EQ(top["a"], "30100.01000000");
  // Nothing moved since: REST depth shows the same update id.
  const Json depth =
      Json::parse(Rest(port, http::verb::get, "/api/v3/depth?symbol=BTCUSDT&limit=1").body);
  EXPECT_EQ(top["u"], depth["lastUpdateId"]);
  const Json wrapped = combined.Read();
  EXPECT_EQ(wrapped["stream"], "btcusdt@bookTicker");
  EXPECT_EQ(wrapped["data"], top);

  // A buy that takes the ask prints a trade with the buyer as taker.
  const HttpAnswer placed =
      Rest(port, http::verb::post, "/api/v3/order", SignedOrder("BUY", "30200", "0.001"));
  ASSERT_EQ(placed.status, 200) << placed.body;
  const Json trade =
      combined.ReadUntil([](const Json& j) { return j["stream"] == "btcusdt@trade"; });
  EXPECT_EQ(trade["data"]["e"], "trade");
  EXPECT_EQ(trade["data"]["p"], "30100.01000000");
  EXPECT_EQ(trade["data"]["q"], "0.00100000");
  EXPECT_EQ(trade["data"]["m"], false);
  EXPECT_EQ(trade["data"]["t"], Json::parse(placed.body)["fills"][0]["tradeId"]);

  // Raw connections can switch to the combined envelope.
  raw.Send(R"({"method":"SET_PROPERTY","params":["combined",true],"id":3})");
  EXPECT_EQ(raw.ReadUntil([](const Json& j) { return j.contains("id"); }),
            Json::parse(R"({"result":null,"id":3})"));
  raw.Send(R"({"method":"GET_PROPERTY","params":["combined"],"id":4})");
  EXPECT_EQ(raw.ReadUntil([](const Json& j) { return j.contains("id"); }),
            Json::parse(R"({"result":true,"id":4})"));
}

TEST(WsStreams, DiffDepthKeepsABookInStepWithRestDepth) {
  SimProcess sim;
  const int port = PortOf(sim.apiUrl());
  WsClient stream(port, "/ws/btcusdt@depth@100ms");
  // The documented way: open the stream, then take the snapshot; events the
  // snapshot covers are dropped, the rest applied in order.
  // The snapshot covers the levels the stream follows (1000 a side).
  sim.Admin("POST", "/admin/price", R"({"price":"30003"})");
  ASSERT_EQ(
      Rest(port, http::verb::post, "/api/v3/order", SignedOrder("BUY", "30000", "0.02")).status,
      200);
  const Json snapshot =
      Json::parse(Rest(port, http::verb::get, "/api/v3/depth?symbol=BTCUSDT&limit=1000").body);
  for (const char* price : {"30001", "30002.5", "29999.5", "30002"}) {
    sim.Admin("POST", "/admin/price", std::string(R"({"price":")") + price + "\"}");
  }
  const Json last =
      Json::parse(Rest(port, http::verb::get, "/api/v3/depth?symbol=BTCUSDT&limit=100").body);
  const int64_t lastId = last["lastUpdateId"];

  Levels bids = SideOf(snapshot["bids"]), asks = SideOf(snapshot["asks"]);
  int64_t bookId = snapshot["lastUpdateId"];
  bool first = true;
  while (bookId < lastId) {
    const Json e = stream.Read();
    ASSERT_EQ(e["e"], "depthUpdate");
    const int64_t U = e["U"], u = e["u"];
    if (u <= bookId) continue;
    if (first) {
      ASSERT_LE(U, bookId + 1);
      first = false;
    } else {
      ASSERT_EQ(U, bookId + 1) << "a gap in the update ids";
    }
    Apply(bids, e["b"]);
    Apply(asks, e["a"]);
    bookId = u;
  }
  EXPECT_EQ(bookId, lastId);
  // The order at 30000 was filled on the way down: its level is back to the
  // plain depth. Compare the top 100 levels a side.
  Levels wantBids = SideOf(last["bids"]), wantAsks = SideOf(last["asks"]);
  Levels gotBids, gotAsks;
  for (const auto& [p, q] : bids)
    if (std::stod(p) >= std::stod(last["bids"].back()[0].get<std::string>())) gotBids[p] = q;
  for (const auto& [p, q] : asks)
    if (std::stod(p) <= std::stod(last["asks"].back()[0].get<std::string>())) gotAsks[p] = q;
  EXPECT_EQ(gotBids, wantBids);
  EXPECT_EQ(gotAsks, wantAsks);
}

TEST(WsStreams, BadMessagesAreAnsweredAndFloodsClosed) {
  SimProcess sim;
  const int port = PortOf(sim.apiUrl());
  WsClient client(port, "/ws");
  client.Send("{\"method\":");
  EXPECT_EQ(
      client.Read(),
      Json::parse(
          R"({"error":{"code":3,"msg":"Invalid JSON: expected value at line 1 column 10"},"id":null})"));
  client.Send(R"({"method":"SUBSCRIBE","params":["BTCUSDT@trade"],"id":9})");
  EXPECT_EQ(client.Read()["error"]["code"], 2);
  // Five messages a second are allowed; the sixth closes the connection.
  for (int i = 0; i < 4; ++i) client.Send(R"({"method":"LIST_SUBSCRIPTIONS","id":1})");
  EXPECT_EQ(client.ReadToClose(), 1008);

  // A path name that is no stream opens the connection without it.
  WsClient unnamed(port, "/ws/0/BTCUSDT@trade");
  unnamed.Send(R"({"method":"LIST_SUBSCRIPTIONS","id":1})");
  EXPECT_EQ(unnamed.Read(), Json::parse(R"({"result":[],"id":1})"));
}

TEST(WsStreams, PingsComeOnTimeAndSilenceIsClosed) {
  const auto config = std::filesystem::temp_directory_path() /
                      ("vantrel-streams-" + std::to_string(getpid()) + ".json");
  // Pongs count as incoming messages: 4 pings a second stay within the 5.
  std::ofstream(config) << R"({"streams":{"pingIntervalMs":250,"pongTimeoutMs":800}})";
  SimProcess sim({"--config", config.string()});
  std::filesystem::remove(config);
  const int port = PortOf(sim.apiUrl());

  // A client that answers pings stays; a stream at 100 ms gives it reads.
  WsClient alive(port, "/ws/btcusdt@depth5@100ms");
  // One that never reads never answers, and is closed for it.
  net::io_context ioc;
  websocket::stream<tcp::socket> silent(Connect(ioc, port));
  silent.handshake("127.0.0.1", "/ws");

  int events = 0;
  alive.ReadUntil([&](const Json&) { return ++events >= 20; });  // 2 s of events
  // By now the silent one is past its pong time-out: reading shows the
  // pings it ignored, then the close.
  beast::flat_buffer buffer;
  int ignoredPings = 0;
  silent.control_callback([&](websocket::frame_type kind, beast::string_view) {
    if (kind == websocket::frame_type::ping) ++ignoredPings;
  });
  beast::error_code ec;
  while (!ec) ec = ReadWithin(ioc, silent, buffer);
  EXPECT_EQ(ec, websocket::error::closed) << ec.message();
  EXPECT_EQ(silent.reason().code, 1008);
  EXPECT_GE(ignoredPings, 2);
  // The one that answered is still served.
  EXPECT_TRUE(alive.Read().contains("lastUpdateId"));
}

}  // namespace
}  // namespace vantrel::testing
