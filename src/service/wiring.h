#pragma once
// The composition root of the backend: every seam of BackendWiring linked
// to the real module (cfgmap, site_adapter, the rule interpreter). The
// window gets its backend from make_backend() (backend_api.h), which uses
// this; tests build theirs with fakes.

#include "engine/rule_seam.h"
#include "service/backend.h"

namespace brisquel::service {

BackendWiring default_wiring();

}  // namespace brisquel::service
