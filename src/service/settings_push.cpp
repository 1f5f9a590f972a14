// What the facade answers alike for every backend: the window's settings
// upload (the session's token and the service client's background push),
// and the chip unit.

#include "service/api.h"
#include "service/backend_api.h"

namespace brisquel::service {

void BackendApi::push_settings(const config::Settings& doc) { api::push_settings(token(), doc); }

double BackendApi::get_chip_unit() const {
  const auto d = get_chip_denoms();
  return d.empty() ? 1.0 : d.front();
}

}  // namespace brisquel::service
