// The fake service's WebSocket room, ready for the service link.
#include "support/service/fake_service.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
using brisquel::testing::FakeService;
using brisquel::testing::FakeWsConn;
using nlohmann::json;

namespace {

// Drives the fake service with a real Beast client over loopback TCP. One test registers a room,
// upgrades into it, trades one JSON frame each way and then meets the close; the other registers
// none and expects the handshake to fail.
TEST(FakeServiceWs, AnswersFramesOnTheUpgradedLink) {
  FakeService svc;
  svc.on_ws("/ws", [](FakeWsConn& c) {
    auto first = c.read();
    if (!first) return;
    json m = json::parse(*first);
    c.write(json{{"t", "auth"}, {"ok", m["token"] == "tok"}, {"ua", c.request().headers.at("user-agent")}}.dump());
    c.close();
  });
  std::string url = svc.url();
  std::string port = url.substr(url.rfind(':') + 1);

  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
  // Set before the handshake, because the decorator edits the upgrade request as it is built; the
  // room echoes this header back as "ua".
  ws.set_option(beast::websocket::stream_base::decorator(
      [](beast::websocket::request_type& req) { req.set(beast::http::field::user_agent, "Brisquel/1.0.168 (Windows)"); }));
  ws.handshake("127.0.0.1:" + port, "/ws");
  ws.write(asio::buffer(json{{"t", "auth"}, {"token", "tok"}}.dump()));
  beast::flat_buffer buf;
  ws.read(buf);
  json reply = json::parse(beast::buffers_to_string(buf.data()));
  EXPECT_EQ(reply, (json{{"t", "auth"}, {"ok", true}, {"ua", "Brisquel/1.0.168 (Windows)"}}));
  beast::error_code ec;
  // The error_code overload reports the close as a value instead of throwing.
  ws.read(buf, ec);  // the fake closed the link
  EXPECT_EQ(ec, beast::websocket::error::closed);
}

TEST(FakeServiceWs, UpgradesWithoutARoomAreRefused) {
  FakeService svc;
  std::string url = svc.url();
  std::string port = url.substr(url.rfind(':') + 1);
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::websocket::stream<asio::ip::tcp::socket> ws(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
  // The TCP connect above throws on failure, so an error here comes from the upgrade itself.
  beast::error_code ec;
  ws.handshake("127.0.0.1:" + port, "/ws", ec);
  EXPECT_TRUE(ec);
}

}  // namespace
