// What the facade answers alike for every backend: the window's settings
// upload (the session's token and the service client's background push),
// the chip unit and the bet plan.

#include <algorithm>

#include "core/cfgmap.h"
#include "core/jsonx.h"
#include "service/api.h"
#include "service/backend_api.h"

namespace brisquel::service {

void BackendApi::push_settings(const config::Settings& doc) { api::push_settings(token(), doc); }

double BackendApi::get_chip_unit() const {
  const auto d = get_chip_denoms();
  return d.empty() ? 1.0 : d.front();
}

std::vector<double> BackendApi::planned_amounts(const config::Settings& s) const {
  std::vector<double> out;
  try {
    const auto cfg = cfgmap::build(s);
    const auto& fa = cfg["fixed_amounts"];
    if (fa.is_array())
      for (const auto& v : fa)
        if (auto d = core::jsonx::as_num(v)) out.push_back(*d);
  } catch (...) {  // a plan that cannot be built plans nothing
    out.clear();
  }
  return out;
}

}  // namespace brisquel::service
