#pragma once
// What the sign-up screen decides, without widgets: the typed values as
// they are compared and sent, and the message for each refusal reason of
// the service. Everything else about an account is the service's to judge.

#include <string>
#include <string_view>

namespace brisquel::app::signup {

struct Form {
  std::string id, pw, pw2, email, ref;
};

// Every field without its surrounding blanks.
Form trimmed(const Form& typed);

// The message key of a refusal reason; a server failure reads "svc_error",
// another unknown reason as a failed sign-in ("login_fail").
std::string reason_key(std::string_view reason);

}  // namespace brisquel::app::signup
