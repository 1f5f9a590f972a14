#pragma once
// A fake DevTools endpoint on loopback: /json, /json/version and page
// sockets whose behaviour each test scripts.

#include <atomic>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "browser/devtools.h"
#include "support/browser/loopback_server.h"

namespace brisquel::testing {

struct FakeEndpoint {
  using json = nlohmann::json;
  // Set these before the client runs; the server threads only read them.
  std::function<void(const HttpRequest&, WsPeer&)> on_socket;
  std::function<std::optional<HttpReply>(const HttpRequest&)> gate;

  // Written once here, not per request: a test's oversized list would cost
  // every fetch the writing of megabytes.
  void set_list(const json& l) {
    std::string text = l.dump();
    std::lock_guard g(m);
    list = std::move(text);
  }
  // /json answers this text as it is.
  void set_list_body(std::string body) {
    std::lock_guard g(m);
    list_body = std::move(body);
  }
  std::optional<HttpRequest> last_upgrade() {
    std::lock_guard g(m);
    return upgrade;
  }

  // /json closes the connection without an answer (a browser that breaks
  // off), instead of answering the list.
  std::atomic<bool> drop_list{false};

  std::mutex m;
  std::string list = "[]";
  std::string list_body;
  std::optional<HttpRequest> upgrade;

  LoopbackServer server{
      [this](const HttpRequest& r) {
        if (r.path == "/json") {
          if (drop_list) return HttpReply{200, "application/json", "", 0, true};
          std::lock_guard g(m);
          return HttpReply{200, "application/json", list_body.empty() ? list : list_body};
        }
        if (r.path == "/json/version")
          return HttpReply{200, "application/json",
                           json{{"Browser", "fake"}, {"webSocketDebuggerUrl", ws("/devtools/browser/b")}}.dump()};
        return HttpReply{404, "text/plain", "not found"};
      },
      [this](const HttpRequest& r, WsPeer& p) {
        if (on_socket) on_socket(r, p);
      },
      [this](const HttpRequest& r) -> std::optional<HttpReply> {
        {
          std::lock_guard g(m);
          upgrade = r;
        }
        return gate ? gate(r) : std::nullopt;
      }};

  std::string ws(const std::string& path) const { return "ws://127.0.0.1:" + std::to_string(server.port()) + path; }
  chrome::DevToolsTarget page(const std::string& id, const std::string& url = "http://x.test/") const {
    return {id, "page", url, ws("/devtools/page/" + id), ""};
  }
  json target_json(const chrome::DevToolsTarget& t) const {
    json j = {{"id", t.id}, {"type", t.type}, {"url", t.url}};
    if (!t.web_socket_debugger_url.empty()) j["webSocketDebuggerUrl"] = t.web_socket_debugger_url;
    if (!t.parent_id.empty()) j["parentId"] = t.parent_id;
    return j;
  }
};

}  // namespace brisquel::testing
