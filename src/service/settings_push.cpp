// The window's settings upload through the facade: the session's token and
// the service client's background push.

#include "service/api.h"
#include "service/backend_api.h"

namespace brisquel::service {

void BackendApi::push_settings(const config::Settings& doc) { api::push_settings(token(), doc); }

}  // namespace brisquel::service
