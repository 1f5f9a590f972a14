#pragma once
// What the sign-in action decides, without widgets: the message of a
// refusal, what the remember box stores, and which editing values a merged
// settings document replaces. SignIn::_do_login (login_action.cpp)
// runs the service calls on a worker and applies these on the UI thread.

#include <optional>
#include <string>
#include <string_view>

#include "app/window_rules.h"
#include "core/config.h"
#include "service/backend_api.h"

namespace brisquel::app {

// What the sign-in worker hands back: the service's answer, the settings
// it stores (pulled only after a success) and what was chosen on the card.
struct LoginOutcome {
  service::LoginResult result;
  std::optional<config::Settings> pulled;
  std::string site, game, route;
  std::string user;          // the typed id, trimmed
  bool remember = false;
  std::string sealed_pw;     // encrypt() of the password when remember is ticked; never the clear text
};

// A refusal that is the service's own failure (an answer with a 5xx
// status and no reason of its own), not a verdict on what was typed.
bool server_failed(std::string_view reason);

namespace signin {

// The message key of a refused sign-in: a server failure reads "svc_error".
std::string reason_key(std::string_view reason);

// The remember box: ticked stores the id and the protected password (none
// when protecting failed); unticked removes both. `remember` follows the box.
// A clear session token an older version left goes either way.
void remember_into(config::Settings& s, bool remember, const std::string& id, const std::string& sealed_pw);

// After the merge: `site_addr` is this computer's. Puts `local` (the value
// before the merge; nothing when absent) back when the merge changed it; a
// local value that was no map is removed. True when the document changed.
bool keep_local_site_addr(config::Settings& s, const std::optional<nlohmann::ordered_json>& local);

}  // namespace signin

}  // namespace brisquel::app
