// An engine built without its provider's table modules never crashes: it
// answers its status with the reason and refuses to start.

#include <gtest/gtest.h>

#include "bj_fixture.h"
#include "blackjack/bj_engine.h"

namespace brisquel::testing {

using nlohmann::json;
namespace bj = brisquel::blackjack;

TEST(EdgesBjEngine, BuiltWithoutTableModulesItNeitherCrashesNorStarts) {
  auto clock = std::make_shared<ScriptClock>();
  FakeBjCasino casino(clock, {});
  auto full = casino.modules();
  struct Case {
    const char* name;
    json cfg;
    bj::BJModules evo, pp;
  } cases[] = {
      {"no modules at all", {{"provider", "evolution"}}, {}, {}},
      {"only the other provider's", {{"provider", "evolution"}}, {}, full},
      {"no table driver", {{"provider", "pragmatic"}}, full, {nullptr, full.A, full.L}},
      {"no lobby reader", {{"provider", "evolution"}}, {full.R, full.A, nullptr}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedBase base;
    bj::BJEngine eng(c.cfg, c.evo, c.pp, clock);
    json s = eng.status();
    EXPECT_EQ(s["error"], bj::BJEngine::NO_MODULES);
    EXPECT_EQ(s["running"], false);
    EXPECT_FALSE(eng.start());
    EXPECT_FALSE(eng.running());
    EXPECT_TRUE(eng.events().empty());
  }
}

}  // namespace brisquel::testing
