#pragma once
// The Pragmatic blackjack pages of the browser programs, over HTTPS on a
// provider host of their own (neither the casino's nor Evolution's; its
// certificate comes from the test authority that the test browser trusts):
// the seven-seat room /desktop/blackjack3/, the ONE room
// /desktop/oneblackjack2/, the provider's expired-session page and its
// lobby page. The rooms report every trusted press to /ledger.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/fileio.h"
#include "core/jsonx.h"
#include "support/browser/test_browser.h"
#include "support/service/fake_service.h"
#include "support/service/test_ca.h"
#include "support/build_paths.h"

namespace brisquel::testing {

inline constexpr const char* PPBJ_HOST = "ppbjgame.test";

class PpBjSite {
 public:
  PpBjSite() : site_(FakeService::Options{true}) {
    const auto room =
        core::read_file(std::filesystem::path(brisquel::build_paths::fixtures_dir) / "casino" / "ppbj" / "room.html").value_or("");
    site_.on("/desktop/blackjack3/", FakeResponse::html(200, room));
    site_.on("/desktop/oneblackjack2/", FakeResponse::html(200, room));
    site_.on("/gs2c/expired", FakeResponse::html(200,
                                                 "<html><body><h2>Your session has expired.</h2>"
                                                 "<p>Please open the game again.</p></body></html>"));
    site_.on("/gs2c/lobby/", FakeResponse::html(200, "<html><body><h2>Blackjack lobby</h2></body></html>"));
    site_.on("/ledger", FakeResponse::json(nlohmann::json::object()));
  }
  // https://ppbjgame.test:<port>
  std::string origin(const char* host = PPBJ_HOST) const {
    const std::string u = site_.url();
    return std::string("https://") + host + u.substr(u.rfind(':'));
  }
  // host:port, as the launch address names it
  std::string netloc() const { return origin().substr(8); }
  // What the room's ledger got, in click order: "seat:2", "chip:5", "spot:2:5", ...
  std::vector<std::string> ledger() const {
    std::vector<std::string> out;
    for (const auto& r : site_.in_page_order("/ledger", "t")) out.push_back(core::jsonx::text(r, "what"));
    return out;
  }
  FakeService& server() { return site_; }

 private:
  FakeService site_;
};

// The program's one provider site; its certificate is trusted by the
// program's browser, so this runs before the browser starts.
inline PpBjSite& ppbj_site() {
  static PpBjSite* s = [] {
    auto* made = new PpBjSite();  // lives to the end: the browser reaches it until exit
    add_test_browser_switches(
        {"--host-resolver-rules=MAP * 127.0.0.1",
         "--ignore-certificate-errors-spki-list=" + spki_hash(made->server().cert_file().string())});
    return made;
  }();
  return *s;
}

}  // namespace brisquel::testing
