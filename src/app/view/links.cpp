#include "app/view/links.h"

#include "core/text.h"

namespace brisquel::view {

bool openable_link(std::string_view address) {
  constexpr std::string_view scheme = "https://";
  if (address.size() <= scheme.size() || core::lower_ascii(std::string(address.substr(0, scheme.size()))) != scheme)
    return false;
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>' || c == '\\' || c == '`') return false;
  const std::string_view rest = address.substr(scheme.size());
  const std::string_view host = rest.substr(0, rest.find_first_of("/?#"));
  return !host.empty() && host.find('@') == std::string_view::npos && host.front() != ':' && host.front() != '.';
}

}  // namespace brisquel::view
