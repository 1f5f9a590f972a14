// Round trips to one real headless Chromium: our Page::eval and
// eval_in_frames against the same Runtime.evaluate over a bare WebSocket
// with none of our layers, measured in the same run and interleaved so that
// both see the same browser load. Besides calls on an open connection, a
// call as a table module makes it: the tab looked up, a connection opened,
// one evaluate, the connection closed; against a bare socket that connects,
// evaluates and closes. Last line:
//   cdp_roundtrip eval_us=<median> raw_us=<median> ratio=<eval/raw>
//     eval_p99_us=<p99> raw_p99_us=<p99> ratio_p99=<eval p99/raw p99>
//     call_us=<median, a module's call> raw_call_us=<median, bare>
//     call_ratio=<median of the paired calls' ratios> call_median_ratio=<call_us/raw_call_us>
//     call_p99_us=.. raw_call_p99_us=.. call_ratio_p99=..
//     fetched_call_us=<median, a module's call with the tab list fetched>
//     raw_fetched_call_us=<median, bare GET /json, connect, evaluate, close>
//     fetched_call_ratio=<median of the paired ratios> fetched_median_ratio=<fetched/raw_fetched>
// A module that asks less often than the list is kept (0.4 s) fetches the
// list on every call: the fetched pair measures that call, against a bare
// client that keeps one HTTP connection for its GETs.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "browser/chrome.h"
#include "browser/devtools.h"
#include "browser/tabs.h"
#include "support/browser/test_browser.h"
#include "raw_cdp.h"

using namespace brisquel;
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using steady = std::chrono::steady_clock;
using bench_cdp::RawSocket;

namespace {

double us_since(steady::time_point t0) {
  return std::chrono::duration<double, std::micro>(steady::now() - t0).count();
}

// Times this thread has gone to sleep so far (each wait that really waited).
long long sleeps() {
  std::ifstream status("/proc/thread-self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoll(line.substr(24));
  return 0;
}

double pct(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  size_t i = std::min(v.size() - 1, static_cast<size_t>(p * (v.size() - 1) + 0.5));
  return v[i];
}

// The bare target lookup: GET /json over one kept connection (opened again
// when the browser closed it), the body parsed.
class RawList {
 public:
  explicit RawList(int port) : sock_(ioc_), port_(port) {}
  nlohmann::json get() {
    for (int attempt = 0; attempt < 2; ++attempt) {
      beast::error_code ec;
      if (!sock_.is_open()) sock_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port_), ec);
      if (!ec) {
        beast::http::request<beast::http::empty_body> req{beast::http::verb::get, "/json", 11};
        req.set(beast::http::field::host, "127.0.0.1:" + std::to_string(port_));
        beast::http::write(sock_, req, ec);
      }
      beast::http::response<beast::http::string_body> res;
      if (!ec) beast::http::read(sock_, buf_, res, ec);
      if (!ec) {
        if (!res.keep_alive()) sock_.close(ec);
        return nlohmann::json::parse(res.body());
      }
      sock_.close(ec);
      buf_.clear();
    }
    throw std::runtime_error("bare GET /json failed");
  }

 private:
  asio::io_context ioc_;
  tcp::socket sock_;
  beast::flat_buffer buf_;
  unsigned short port_;
};

}  // namespace

int main() {
  try {
    auto& rig = testing::TestBrowser::get();
    rig.reset_tabs();
    auto frames_page = rig.open(rig.stake("bench/three.html"));
    auto blank = chrome::pick_tab([&](const chrome::DevToolsTarget& t) { return t.id != frames_page.id; });

    chrome::Page page(blank);
    RawSocket raw(blank->web_socket_debugger_url);
    chrome::Page frames(frames_page);

    // Warm both paths.
    for (int i = 0; i < 200; ++i) {
      page.eval("1+1");
      raw.evaluate("\"1+1\"");
    }
    std::vector<double> eval_us, raw_us, frames_us;
    const int rounds = 40, batch = 50;
    long long eval_sleeps = 0, raw_sleeps = 0;
    for (int r = 0; r < rounds; ++r) {
      long long s0 = sleeps();
      for (int i = 0; i < batch; ++i) {
        auto t0 = steady::now();
        auto v = page.eval("1+1");
        eval_us.push_back(us_since(t0));
        if (v != 2) throw std::runtime_error("eval gave " + v.dump());
      }
      eval_sleeps += sleeps() - s0;
      s0 = sleeps();
      for (int i = 0; i < batch; ++i) {
        auto t0 = steady::now();
        raw.evaluate("\"1+1\"");
        raw_us.push_back(us_since(t0));
      }
      raw_sleeps += sleeps() - s0;
    }
    std::printf("sleeps per call: Page::eval %.2f, bare WebSocket %.2f\n",
                static_cast<double>(eval_sleeps) / (rounds * batch), static_cast<double>(raw_sleeps) / (rounds * batch));
    const std::string script = "document.title === 'child' && location.search === '?n=2' ? 2 : 0";
    for (int i = 0; i < 300; ++i) {
      auto t0 = steady::now();
      auto v = chrome::eval_in_frames(frames, script);
      frames_us.push_back(us_since(t0));
      if (!v || *v != 2) throw std::runtime_error("eval_in_frames found nothing");
    }
    // A call as a module makes it, against a bare connect, evaluate, close;
    // then the same with the list fetched on every call, against a bare GET.
    // The two run in pairs, one right after the other and the order swapped
    // every pair, so both calls of a pair see the same machine load; the
    // ratio is the median of the pairs' ratios.
    const std::string blank_id = blank->id;
    RawList raw_list(chrome::port());
    auto module_call = [&](bool fetched) {
      if (fetched) chrome::forget_targets_cache();
      auto t0 = steady::now();
      {
        chrome::Page p(chrome::pick_tab([&](const chrome::DevToolsTarget& t) { return t.id == blank_id; }));
        if (p.eval("1+1") != 2) throw std::runtime_error("a module's call gave no 2");
      }
      return us_since(t0);
    };
    auto bare_call = [&](bool fetched) {
      auto t0 = steady::now();
      std::string url = blank->web_socket_debugger_url;
      if (fetched)
        for (const auto& t : raw_list.get())
          if (t.value("id", "") == blank_id) url = t.value("webSocketDebuggerUrl", "");
      RawSocket once(url);
      once.evaluate("\"1+1\"");
      once.close();
      return us_since(t0);
    };
    // Fewer pairs left the median wandering by several percent between runs
    // on a busy machine.
    const int PAIRS = 1000;
    auto paired = [&](bool fetched, std::vector<double>& mine, std::vector<double>& bare, std::vector<double>& ratios) {
      for (int i = 0; i < PAIRS; ++i) {
        double m = 0, b = 0;
        if (i % 2 == 0) {
          m = module_call(fetched);
          b = bare_call(fetched);
        } else {
          b = bare_call(fetched);
          m = module_call(fetched);
        }
        mine.push_back(m);
        bare.push_back(b);
        ratios.push_back(m / b);
      }
    };
    std::vector<double> call_us, raw_call_us, call_ratios, fetched_us, raw_fetched_us, fetched_ratios;
    paired(false, call_us, raw_call_us, call_ratios);
    paired(true, fetched_us, raw_fetched_us, fetched_ratios);
    std::vector<double> first(frames_us.begin(), frames_us.begin() + 100), last(frames_us.end() - 100, frames_us.end());
    std::printf("eval_in_frames first 100 median %.1f us, last 100 median %.1f us\n", pct(first, 0.5), pct(last, 0.5));
    std::printf("Page::eval(\"1+1\")       median %8.1f us  p99 %8.1f us  (%zu runs)\n", pct(eval_us, 0.5),
                pct(eval_us, 0.99), eval_us.size());
    std::printf("bare WebSocket evaluate  median %8.1f us  p99 %8.1f us  (%zu runs)\n", pct(raw_us, 0.5),
                pct(raw_us, 0.99), raw_us.size());
    std::printf("eval_in_frames, 3 frames median %8.1f us  p99 %8.1f us  (%zu runs)\n", pct(frames_us, 0.5),
                pct(frames_us, 0.99), frames_us.size());
    const double e = pct(eval_us, 0.5), w = pct(raw_us, 0.5);
    const double e99 = pct(eval_us, 0.99), w99 = pct(raw_us, 0.99);
    std::printf("module call (lookup, connect, evaluate, close) median %8.1f us  p99 %8.1f us  (%zu runs)\n",
                pct(call_us, 0.5), pct(call_us, 0.99), call_us.size());
    std::printf("bare connect, evaluate, close              median %8.1f us  p99 %8.1f us  (%zu runs)\n",
                pct(raw_call_us, 0.5), pct(raw_call_us, 0.99), raw_call_us.size());
    std::printf("module call, list fetched                  median %8.1f us  p99 %8.1f us  (%zu runs)\n",
                pct(fetched_us, 0.5), pct(fetched_us, 0.99), fetched_us.size());
    std::printf("bare GET /json, connect, evaluate, close   median %8.1f us  p99 %8.1f us  (%zu runs)\n",
                pct(raw_fetched_us, 0.5), pct(raw_fetched_us, 0.99), raw_fetched_us.size());
    std::printf("paired ratio median: module call %.3f, list fetched %.3f\n", pct(call_ratios, 0.5),
                pct(fetched_ratios, 0.5));
    const double c = pct(call_us, 0.5), rc = pct(raw_call_us, 0.5);
    const double f = pct(fetched_us, 0.5), rf = pct(raw_fetched_us, 0.5);
    const double c99 = pct(call_us, 0.99), rc99 = pct(raw_call_us, 0.99);
    std::printf("cdp_roundtrip eval_us=%.1f raw_us=%.1f ratio=%.3f eval_p99_us=%.1f raw_p99_us=%.1f ratio_p99=%.3f"
                " call_us=%.1f raw_call_us=%.1f call_ratio=%.3f call_median_ratio=%.3f call_p99_us=%.1f"
                " raw_call_p99_us=%.1f call_ratio_p99=%.3f fetched_call_us=%.1f raw_fetched_call_us=%.1f"
                " fetched_call_ratio=%.3f fetched_median_ratio=%.3f\n",
                e, w, e / w, e99, w99, e99 / w99, c, rc, pct(call_ratios, 0.5), c / rc, c99, rc99, c99 / rc99, f, rf,
                pct(fetched_ratios, 0.5), f / rf);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "cdp_roundtrip failed: %s\n", e.what());
    return 1;
  }
}
