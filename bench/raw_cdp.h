#pragma once
// A bare DevTools client for the benchmarks: one socket, hand-written
// commands, read until the reply with our id; none of our layers, so a
// measure beside it shows what those layers cost or buy.

#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace bench_cdp {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

class RawSocket {
 public:
  explicit RawSocket(const std::string& ws_url) : ws_(ioc_) {
    std::string rest = ws_url.substr(5);  // "ws://"
    std::string authority = rest.substr(0, rest.find('/'));
    std::string path = rest.substr(rest.find('/'));
    std::string host = authority.substr(0, authority.rfind(':'));
    std::string port = authority.substr(authority.rfind(':') + 1);
    tcp::resolver r(ioc_);
    asio::connect(ws_.next_layer(), r.resolve(host, port));
    ws_.handshake(authority, path);
    ws_.text(true);
  }
  // Closes as our client does: the socket shut, no closing handshake.
  void close() {
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  }
  // The reply to one command, as the browser wrote it.
  std::string command(const std::string& method, const std::string& params_json) {
    std::string id = std::to_string(++id_);
    std::string cmd = "{\"id\":" + id + ",\"method\":\"" + method + "\",\"params\":" + params_json + "}";
    ws_.write(asio::buffer(cmd));
    const std::string mark = "\"id\":" + id + ",";
    while (true) {
      buf_.clear();
      ws_.read(buf_);
      std::string msg = beast::buffers_to_string(buf_.data());
      if (msg.find(mark) != std::string::npos) return msg;
    }
  }
  std::string evaluate(const std::string& expr_json) {
    return command("Runtime.evaluate",
                   "{\"expression\":" + expr_json + ",\"returnByValue\":true,\"awaitPromise\":true}");
  }

 private:
  asio::io_context ioc_;
  beast::websocket::stream<tcp::socket> ws_;
  beast::flat_buffer buf_;
  long id_ = 0;
};

}  // namespace bench_cdp
