// What the run tab tells of the service link: the bet records still waiting
// (and whether their upload is failing), and the records an earlier run
// left in the outbox going out once the user signs in.
#include <gtest/gtest.h>

#include <memory>

#include "core/config.h"
#include "core/fileio.h"
#include "service/backend.h"
#include "service/outbox.h"
#include "support/fast_clock.h"
#include "service_env.h"

namespace brisquel::testing {
namespace {

using nlohmann::json;

json bet(int n) { return {{"ts", "2026-12-17 01:00:0" + std::to_string(n)}, {"room", "Speed Baccarat A"}, {"amount", n}}; }

class LinkShown : public ServiceTest {};

TEST_F(LinkShown, WaitingRecordsAreCountedAndAFailingUploadIsTold) {
  // Each attempt's answer in turn, and what the window reads after it.
  struct Step {
    const char* what;
    bool accept;
    std::size_t waiting;
    bool failing;
  };
  const Step steps[] = {
      {"refused", false, 2, true},
      {"refused again", false, 2, true},
      {"accepted", true, 0, false},
  };
  std::size_t call = 0;
  service::BetOutbox::Options o;
  o.run_thread = false;
  o.post = [&](const json&, double) { return json{{"ok", steps[call++].accept}}; };
  auto box = std::make_unique<service::BetOutbox>([] { return std::string("tok"); }, o);
  box->push(bet(1));
  box->push(bet(2));
  EXPECT_EQ(box->waiting(), 2u);
  EXPECT_EQ(box->failures(), 0) << "nothing failed before the first attempt";
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    box->send_head("tok");
    EXPECT_EQ(box->waiting(), s.waiting);
    EXPECT_EQ(box->failures() > 0, s.failing);
  }
}

TEST_F(LinkShown, LeftoverRecordsGoOutOnceAfterSignIn) {
  // A killed run left three records; this run starts no engine at all.
  core::atomic_write(config::data_path("bets_outbox.json"), json::array({bet(1), bet(2), bet(3)}).dump());
  auto fast = std::make_shared<FastClock>(100);
  core::set_clock(fast);
  fake.on("/api/login", FakeResponse::json({{"ok", true}, {"token", "tok-1"}, {"user", {{"user_id", "kim"}}}}));
  fake.on("/api/bets", FakeResponse::json({{"ok", true}}));
  service::Backend::Options opt;
  opt.clock = fast.get();
  opt.service_threads = false;
  opt.board_loop = false;
  auto backend = std::make_unique<service::Backend>(service::BackendWiring{}, opt);
  ASSERT_TRUE(backend->login("kim", "pw").ok);
  ASSERT_TRUE(fake.wait_for("/api/bets", 1, 30)) << "the leftover records were not sent after sign-in";
  const auto sent = fake.requests("/api/bets");
  const json& body = sent.at(0).json;
  EXPECT_EQ(body.at("token"), "tok-1");
  EXPECT_EQ(body.at("bets"), json::array({bet(1), bet(2), bet(3)}));
  // Accepted: the file is gone and nothing is sent twice.
  for (int i = 0; i < 100 && core::read_file(config::data_path("bets_outbox.json")); ++i) fast->sleep_for(core::Seconds(1), nullptr);
  EXPECT_FALSE(core::read_file(config::data_path("bets_outbox.json")));
  fast->sleep_for(core::Seconds(20), nullptr);
  EXPECT_EQ(fake.count("/api/bets"), 1u);
  EXPECT_EQ(backend->bets_waiting().count, 0u);
  backend.reset();
}

}  // namespace
}  // namespace brisquel::testing
