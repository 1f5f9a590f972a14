#pragma once
// An in-process stand-in for the Brisquel service on 127.0.0.1: plain HTTP,
// or HTTPS with a certificate from a test authority made at start. Each
// path answers what the test scripted: JSON, HTML, any status, after a
// delay, or by dropping the connection. Every request is logged.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/service/test_ca.h"

namespace brisquel::testing {

struct FakeRequest {
  std::string method;
  std::string target;  // path as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  nlohmann::json json;  // the body parsed; null when it is no JSON
  double at = 0;        // core::clock().now() when it arrived
};

struct FakeResponse {
  int status = 200;
  std::string body = R"({"ok":true})";
  std::string content_type = "application/json";
  double delay = 0;   // real seconds before the answer
  bool drop = false;  // close the connection without an answer
  // Body pacing: bytes per second of core::clock() (a fake clock makes a slow
  // download instant); 0 sends it at once.
  double rate = 0;
  // Closes the connection after this many body bytes (the header still
  // announces the whole body); a negative value sends all.
  long long cut_after = -1;
  // The Content-Length announced: -1 the body's own, -2 none (the body then
  // ends when the connection closes), any other value that many bytes.
  long long announce = -1;
  // The body sent over and over until this many bytes went out (0: once).
  std::size_t stream_total = 0;

  static FakeResponse json(const nlohmann::json& j, int status = 200);
  static FakeResponse html(int status, std::string body = "<html><body>denied</body></html>");
  static FakeResponse dropped();
  // Any bytes (an archive, a page), answered to GET as a file.
  static FakeResponse bytes(std::string body);
  FakeResponse& paced(double bytes_per_second) {
    rate = bytes_per_second;
    return *this;
  }
  FakeResponse& cut(long long after_bytes) {
    cut_after = after_bytes;
    return *this;
  }
  FakeResponse& announcing(long long content_length) {
    announce = content_length;
    return *this;
  }
  FakeResponse& repeated_to(std::size_t total_bytes) {
    stream_total = total_bytes;
    return *this;
  }
  FakeResponse& after(double seconds) {
    delay = seconds;
    return *this;
  }
};

// One accepted WebSocket on /ws (text frames), used on its own thread.
class FakeWsConn {
 public:
  virtual ~FakeWsConn() = default;
  // The next text frame; nothing once the link is closed or broken.
  virtual std::optional<std::string> read() = 0;
  virtual bool write(const std::string& text) = 0;
  virtual bool write_binary(const std::string& bytes) = 0;
  virtual void close() = 0;
  // The upgrade request (its headers carry the client's User-Agent).
  const FakeRequest& request() const { return req_; }

 protected:
  FakeRequest req_;
};

class FakeService {
 public:
  using Handler = std::function<FakeResponse(const FakeRequest&)>;
  using WsHandler = std::function<void(FakeWsConn&)>;

  struct Options {
    bool tls = false;
  };

  FakeService();
  explicit FakeService(Options opt);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // "http://127.0.0.1:<port>" (or https), no trailing "/".
  std::string url() const;
  // TLS only: the authority that signed this server's certificate.
  const std::filesystem::path& ca_file() const;
  // TLS only: this server's own certificate (PEM).
  const std::filesystem::path& cert_file() const;

  // Fixed answer, or a handler run on the connection's thread.
  void on(const std::string& path, FakeResponse r);
  void on(const std::string& path, Handler h);
  // Answer for paths nobody scripted (default 404 with a JSON refusal).
  void otherwise(FakeResponse r);
  // Accepts WebSocket upgrades on `path` and runs `h` for each link until it
  // returns (then the link closes). Without one, upgrades get a 404.
  void on_ws(const std::string& path, WsHandler h);

  // Cuts every open WebSocket link at the socket (both directions), as a
  // broken network would; the handlers' reads fail.
  void drop_ws();

  std::vector<FakeRequest> requests(const std::string& path = "") const;
  std::size_t count(const std::string& path = "") const;
  // Waits (real time) until `path` saw at least `n` requests.
  bool wait_for(const std::string& path, std::size_t n, double seconds = 10) const;
  // The JSON bodies of `path`'s requests in the order their page stamped
  // them (`key`: a click number or a page time); two requests can overtake
  // each other on a busy machine. Unstamped ones keep their arrival order.
  std::vector<nlohmann::json> in_page_order(const std::string& path, const char* key) const;
  void clear_log();

  // An address where nothing listens (connection refused at once).
  static std::string unreachable_url();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace brisquel::testing
