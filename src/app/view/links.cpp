/*
 * Lets an address through only when core::web_host finds an https host.
 */
#include "app/view/links.h"

#include "core/web_address.h"

namespace brisquel::view {

bool openable_link(std::string_view address) { return core::web_host(address, "https").has_value(); }

}  // namespace brisquel::view
