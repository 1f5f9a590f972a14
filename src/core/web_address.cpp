/*
 * Extracts the host from an absolute address and compares hosts by name. web_host checks scheme
 * and characters first, then narrows the address to its authority and drops the port. on_host
 * normalises the wanted host in the same way and goes by the first scheme web_host accepts.
 */
#include "core/web_address.h"

#include "core/text.h"

namespace brisquel::core {

std::optional<std::string> web_host(std::string_view address, std::string_view scheme) {
  const std::string head = std::string(scheme) + "://";
  if (address.size() <= head.size() || lower_ascii(address.substr(0, head.size())) != lower_ascii(head))
    return std::nullopt;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`') return std::nullopt;
  const std::string_view rest = address.substr(head.size());
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (authority.empty() || authority.find('@') != std::string_view::npos || authority.front() == ':' ||
      authority.front() == '.')
    return std::nullopt;
  // The port goes; a bracketed IPv6 host keeps its own colons.
  const std::size_t colon = authority.rfind(':');
  // The last colon starts a port only when no ']' follows it: "[::1]:80" becomes "[::1]", and
  // "[::1]" stays whole.
  const bool port = colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos;
  return lower_ascii(port ? authority.substr(0, colon) : authority);
}

bool on_host(std::string_view address, std::string_view host) {
  std::string want = lower_ascii(host);
  if (const auto colon = want.rfind(':'); colon != std::string::npos && want.find(']', colon) == std::string::npos)
    want.resize(colon);
  while (!want.empty() && want.back() == '.') want.pop_back();
  if (want.empty()) return false;
  for (std::string_view scheme : {"https", "http", "wss", "ws"}) {
    const auto got = web_host(address, scheme);
    if (!got) continue;
    // The added dot keeps the match on a label boundary: "a.b.com" is on "b.com", "ab.com" is not.
    return *got == want || (got->size() > want.size() && got->ends_with("." + want));
  }
  return false;
}

}  // namespace brisquel::core
