#pragma once
// Common ground of the service tests: a temporary base folder, a fake clock,
// no address variables, and the built-in addresses pointed at fakes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "core/clock.h"
#include "platform/protect.h"
#include "service/api.h"
#include "support/env.h"
#include "support/service/fake_service.h"
#include "support/temp_dir.h"

namespace brisquel::testing {

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    brisquel::testing::unset_env("BRISQUEL_SERVER");
    brisquel::testing::unset_env("VELMORA_SERVER");
    // The fakes are never behind a proxy, whatever the machine sets.
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      brisquel::testing::unset_env(v);
    brisquel::testing::set_env("NO_PROXY", "127.0.0.1,localhost");
    brisquel::testing::set_env("no_proxy", "127.0.0.1,localhost");
    clock = std::make_shared<core::FakeClock>();
    core::set_clock(clock);
    platform::set_protect_key_file(keys.path() / "protect.key");
    service::api::set_ca_file("");
    service::api::reset_active();
    point_at(fake.url(), FakeService::unreachable_url());
  }
  void TearDown() override {
    service::api::wait_async_idle(10);
    core::set_clock(nullptr);
    platform::set_protect_key_file({});
    service::api::reset_active();
    brisquel::testing::unset_env("BRISQUEL_SERVER");
    brisquel::testing::unset_env("VELMORA_SERVER");
  }
  static void point_at(const std::string& def, const std::string& fb) {
    service::api::set_builtin_servers(def, fb);
  }

  ScopedBase base;
  TempDir keys;
  std::shared_ptr<core::FakeClock> clock;
  FakeService fake;
};

}  // namespace brisquel::testing
