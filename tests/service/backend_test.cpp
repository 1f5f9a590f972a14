// The backend's sign-in, sign-up, referral and site choice against the fake service.
#include "service/backend.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/settings_store.h"
#include "core/sites.h"
#include "service_env.h"

namespace api = brisquel::service::api;
using brisquel::config::Settings;
using brisquel::service::Backend;
using brisquel::service::BackendWiring;
using brisquel::testing::FakeResponse;
using brisquel::testing::ServiceTest;
using nlohmann::json;

namespace {

// One pick has just an English name and the other just a Korean one. The tests compare the whole
// array, so picks must pass through sign-in without fields being added, dropped or renamed.
const json PICKS = json::array({{{"no", 1}, {"name_en", "Streak"}, {"rule", {{"kind", "streak"}}}},
                                {{"no", 2}, {"name_ko", "퐁당"}, {"rule", {{"kind", "chop"}}}}});

// Keys in extra are added at the top level and replace those already there, so passing a user
// would swap the whole user object.
json login_ok(json extra = json::object()) {
  json r = {{"ok", true}, {"token", "tok-1"}, {"user", {{"user_id", "kim"}, {"no", 7}}}};
  r.update(extra);
  return r;
}

// Records what sign-in hands to the pick rules and supplies options under which bets leave only
// when a test sends them. The hook captures this, so a Backend built from the wiring has to be
// gone before the fixture is; each test keeps its own as a local.
class BackendTest : public ServiceTest {
 protected:
  BackendTest() {
    wiring.set_pick_rules = [this](const json& picks) { registry.push_back(picks); };
  }
  Backend::Options by_hand() {
    Backend::Options o;
    // With the thread running, queued bets could leave between a push and the check that follows
    // it.
    o.outbox.run_thread = false;
    return o;
  }
  std::vector<json> registry;  // every hand-over to the pick-rule registry
  BackendWiring wiring;
};

TEST_F(BackendTest, SignInTakesOverSessionPicksAndSiteAddresses) {
  fake.on("/api/login", FakeResponse::json(login_ok(
                            {{"picks", PICKS},
                             {"latest_version", "1.0.170"},
                             {"sites", {{"kaiyun", {{"main", "https://k-login.example.com"}}}}}})));
  Backend be(wiring, by_hand());
  auto r = be.login("kim", "비밀");
  ASSERT_TRUE(r.ok) << r.reason;
  EXPECT_EQ(r.user_id, "kim");
  // The number stands inside the user object of the reply and not beside the token, so server has
  // to hold the user's record.
  EXPECT_EQ(r.server["no"], 7);
  EXPECT_EQ(r.latest_version, "1.0.170");
  EXPECT_EQ(be.token(), "tok-1");
  EXPECT_EQ(be.user()["user_id"], "kim");
  EXPECT_EQ(json(be.get_picks()), PICKS);
  // One sign-in makes exactly one hand-over; a second would mean that the rules were installed
  // twice.
  ASSERT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry[0], PICKS);
  // The reply maps a site to named addresses, here main, and they come back as a plain list. That
  // list is kept outside the Backend and can outlive it.
  EXPECT_EQ(brisquel::sites::server_urls("kaiyun"), std::vector<std::string>{"https://k-login.example.com"});

  auto req = fake.requests("/api/login").at(0).json;
  // Compared as a whole, so any further field sent with a sign-in fails here. The version goes
  // without the product name that the user agent puts in front.
  EXPECT_EQ(req, (json{{"user_id", "kim"}, {"pw", "비밀"}, {"ver", "1.0.168"}}));
}

// The first sign-in fills the picks so that the second has something to clear; starting from an
// empty Backend, the checks would pass even if nothing were replaced.
TEST_F(BackendTest, ASignInWithoutPicksEmptiesTheRegistryAndBadSitesAreIgnored) {
  Backend be(wiring, by_hand());
  fake.on("/api/login", FakeResponse::json(login_ok({{"picks", PICKS}})));
  ASSERT_TRUE(be.login("kim", "pw").ok);
  // Site addresses are shared by the whole process and may have been set by an earlier test, so
  // the later check compares with this value and not with an empty list.
  auto before = brisquel::sites::server_urls("ayx");
  fake.on("/api/login", FakeResponse::json(login_ok({{"sites", "not a map"}})));
  ASSERT_TRUE(be.login("kim", "pw").ok);
  EXPECT_TRUE(be.get_picks().empty());
  ASSERT_EQ(registry.size(), 2u);
  // The registry is told about the empty list explicitly. Skipping the call when a reply has no
  // picks would leave the rules of the previous sign-in in force.
  EXPECT_EQ(registry[1], json::array());
  EXPECT_EQ(brisquel::sites::server_urls("ayx"), before);
}

TEST_F(BackendTest, FailedSignInsKeepTheSessionAndSayWhy) {
  struct Case {
    const char* name;
    std::optional<FakeResponse> reply;  // nothing: service unreachable
    std::string reason;
    std::string version;
  };
  // Reasons come from three places. The service's own text passes through; a bare refusal leaves
  // post() without a reason and the sign-in fills in bad_login; and a success that lacks the token
  // or the user becomes bad_reply. A 502 page with no fallback to reach ends as offline, because
  // the last address decides.
  const Case cases[] = {
      {"update required", FakeResponse::json({{"ok", false}, {"reason", "update_required"}, {"latest_version", "1.0.200"}}, 426),
       "update_required", "1.0.200"},
      {"blocked", FakeResponse::json({{"ok", false}, {"reason", "blocked"}}), "blocked", ""},
      {"refusal without a reason", FakeResponse::json({{"ok", false}}, 401), "bad_login", ""},
      {"service away", std::nullopt, "offline", ""},
      {"gateway page, fallback away", FakeResponse::html(502), "offline", ""},
      {"success without a token", FakeResponse::json({{"ok", true}, {"user", {{"user_id", "kim"}}}}), "bad_reply", ""},
      {"success without a user", FakeResponse::json({{"ok", true}, {"token", "t"}}), "bad_reply", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row without a session, so an empty token and a null user afterwards show that
    // the failed reply stored nothing, not even the token or user it did carry.
    Backend be(wiring, by_hand());
    if (c.reply) {
      fake.on("/api/login", *c.reply);
      // Set again in every row with a reply, since the row with the service away has pointed both
      // addresses elsewhere.
      point_at(fake.url(), brisquel::testing::FakeService::unreachable_url());
    } else {
      point_at(brisquel::testing::FakeService::unreachable_url(), brisquel::testing::FakeService::unreachable_url());
    }
    auto r = be.login("kim", "pw");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.reason, c.reason);
    // The version is passed on with a refusal too, so the caller can name the release that an
    // update_required asks for.
    EXPECT_EQ(r.latest_version, c.version);
    EXPECT_EQ(be.token(), "");
    EXPECT_TRUE(be.user().is_null());
  }
  // A failed sign-in does not touch the registry at all, not even with an empty list.
  EXPECT_TRUE(registry.empty());
}

// One thread reads while another signs in ten times. Each getter is checked by itself: a token and
// a user read one after the other may belong to different moments, so callers must not take them
// as a matching pair.
TEST_F(BackendTest, WorkersReadTheSessionWhileSignInReplacesIt) {
  fake.on("/api/login", FakeResponse::json(login_ok({{"picks", PICKS}})));
  Backend be(wiring, by_hand());
  std::atomic<bool> done{false};
  // A plain counter is enough, because the main thread reads it after join().
  std::size_t seen = 0;
  std::thread reader([&] {
    while (!done.load()) {
      std::string t = be.token();
      auto picks = be.get_picks();
      json u = be.user();
      // Each value is whole: the old one or the new one.
      EXPECT_TRUE(t.empty() || t == "tok-1");
      EXPECT_TRUE(picks.empty() || json(picks) == PICKS);
      EXPECT_TRUE(u.is_null() || u["user_id"] == "kim");
      ++seen;
    }
  });
  for (int i = 0; i < 10; ++i) {
    ASSERT_TRUE(be.login("kim", "pw").ok);
    // Clearing the token makes each round a real change between empty and tok-1; without it,
    // sign-ins after the first would write the same value again.
    be.set_token("");
  }
  done = true;
  reader.join();
  EXPECT_GT(seen, 0u);
}

TEST_F(BackendTest, EmptyInputMakesNoRequest) {
  Backend be(wiring, by_hand());
  EXPECT_EQ(be.login("kim", "").reason, "empty");
  EXPECT_EQ(be.login("", "pw").reason, "empty");
  // Without a path the count covers all requests, so the empty fields must have been caught before
  // anything was sent.
  EXPECT_EQ(fake.count(), 0u);
}

// Walks through the order that matters: sign in, save the local keys, pull, merge, push. The push
// comes last so that it carries the merged language, and the local keys are already in the store
// by then, which gives the filter something to remove.
TEST_F(BackendTest, SignInFlowUploadsNoLocalOnlyKey) {
  fake.on("/api/login", FakeResponse::json(login_ok()));
  // The settings travel as JSON text inside a string. The saved_pw in it is a trap: merging it
  // would overwrite the local password entry.
  fake.on("/api/settings/get", FakeResponse::json({{"ok", true}, {"data", R"({"lang":"en","saved_pw":"x"})"}}));
  brisquel::core::SettingsStore store;
  Backend be(wiring, by_hand());
  ASSERT_TRUE(be.login("kim", "pw").ok);
  // What the window does after a remembered sign-in.
  store.update([&](Settings& d) {
    d["saved_id"] = "kim";
    d["saved_pw"] = api::encrypt("pw");
    d["remember"] = true;
  });
  api::store_token(store, be.token());
  // With no pulled settings the merge is skipped and the store stays as it is; the push still
  // follows.
  if (auto pulled = api::pull_settings(be.token())) api::merge_pulled_into(store, *pulled);
  api::push_settings(be.token(), store.get());
  // The push runs in the background, so the requests can be read only after it has finished.
  ASSERT_TRUE(api::wait_async_idle(10));

  // Decrypting gives back pw, so the x from the service did not replace the local entry.
  EXPECT_EQ(api::decrypt(store.get()["saved_pw"].get<std::string>()), "pw");
  EXPECT_EQ(store.get()["lang"], "en");
  auto puts = fake.requests("/api/settings/put");
  ASSERT_EQ(puts.size(), 1u);
  // Needs a second parse, as data is a string within the request's JSON.
  Settings sent = Settings::parse(puts[0].json["data"].get<std::string>());
  EXPECT_EQ(sent["lang"], "en");
  for (const char* k : {"token", "remember", "saved_id", "saved_pw", "saved_token"}) EXPECT_FALSE(sent.contains(k)) << k;
}

// The id from the service wins over the typed one, kim2 over kim, and the typed one is used if the
// reply has none. ref_used repeats the code that was submitted, since the reply does not carry it.
TEST_F(BackendTest, SignUpResults) {
  Backend be(wiring, by_hand());
  fake.on("/api/signup", FakeResponse::json({{"ok", true}, {"user_id", "kim2"}, {"no", 42}}));
  auto r = be.signup("kim", "pw", "k@example.com", "n0007");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.user_id, "kim2");
  EXPECT_EQ(r.no, json(42));
  EXPECT_EQ(r.ref_used, "n0007");
  EXPECT_EQ(fake.requests("/api/signup").at(0).json,
            (json{{"user_id", "kim"}, {"pw", "pw"}, {"email", "k@example.com"}, {"ref_code", "n0007"}}));

  fake.on("/api/signup", FakeResponse::json({{"ok", true}}));
  r = be.signup("kim", "pw", "k@example.com");
  EXPECT_EQ(r.user_id, "kim");
  EXPECT_FALSE(r.no.has_value());
  EXPECT_FALSE(r.ref_used.has_value());

  fake.on("/api/signup", FakeResponse::json({{"ok", false}, {"reason", "dup_id"}}, 409));
  EXPECT_EQ(be.signup("kim", "pw", "e").reason, "dup_id");
  fake.on("/api/signup", FakeResponse::json({{"ok", false}}));
  // A refusal without a reason reads error here, while the same reply to a sign-in reads
  // bad_login.
  EXPECT_EQ(be.signup("kim", "pw", "e").reason, "error");
  EXPECT_EQ(be.token(), "");  // a sign-up does not sign in
}

// A code is the letter n and the number padded to at least four digits: 7 gives n0007, and 10023
// keeps its five digits. Checking ignores case and outer blanks but not missing padding, so n234
// is refused.
TEST(BackendRefCodes, MadeAndChecked) {
  EXPECT_EQ(Backend::make_ref_code(7), "n0007");
  EXPECT_EQ(Backend::make_ref_code(234), "n0234");
  EXPECT_EQ(Backend::make_ref_code(10023), "n10023");
  EXPECT_EQ(Backend::make_ref_code("42"), "n0042");
  const std::pair<const char*, bool> checks[] = {
      {" N0234 ", true}, {"n0234", true}, {"n10023", true}, {"n234", false},
      {"x0234", false},  {"n02a4", false}, {"", false},      {"n", false},
  };
  for (const auto& [code, ok] : checks) EXPECT_EQ(Backend::check_ref_code(code), ok) << code;
  // The result fits a sum of code points weighted by position: 1 * 97 + 2 * 98 = 293, and the
  // remainder by 9999 plus 1 gives 294. The added 1 keeps the number between 1 and 9999.
  EXPECT_EQ(Backend::user_no("ab"), 294);
  EXPECT_EQ(Backend::user_no(""), Backend::user_no("user"));
  EXPECT_EQ(Backend::user_no("김"), 0xAE40 % 9999 + 1);  // code points, not bytes
}

TEST_F(BackendTest, ReferralFromTheServiceOrMadeLocally) {
  Backend be(wiring, by_hand());
  fake.on("/api/wallet", FakeResponse::json({{"ok", true}}));
  EXPECT_TRUE(be.set_payout_wallet("  TXabc  "));
  // The token is empty because nobody has signed in; the request is sent all the same, with the
  // blanks around the address removed.
  EXPECT_EQ(fake.requests("/api/wallet").at(0).json, (json{{"token", ""}, {"address", "TXabc"}}));

  fake.on("/api/referral", FakeResponse::json({{"ok", true}, {"ref_code", "n0500"}, {"no", 500}, {"count", 3},
                                               {"earned", 12.5}, {"payout_wallet", "TXsrv"}}));
  auto r = be.get_referral("ab");
  EXPECT_EQ(r.code, "n0500");
  EXPECT_EQ(r.no, 500);
  EXPECT_EQ(r.count, 3);
  EXPECT_EQ(r.earned, 12.5);
  // The reply has no rate, so 20 is the client's own value, and it stays the same when the service
  // fails below.
  EXPECT_EQ(r.rate, 20);
  EXPECT_EQ(r.wallet, "TXsrv");

  fake.on("/api/referral", FakeResponse::html(503));
  // The code is now made from the user id: ab gives 294 and so n0294. The wallet is TXabc again,
  // which shows that the TXsrv of the earlier reply did not replace the one kept locally.
  r = be.get_referral("ab");
  EXPECT_EQ(r.code, "n0294");
  EXPECT_EQ(r.no, 294);
  EXPECT_EQ(r.count, 0);
  EXPECT_EQ(r.earned, 0);
  EXPECT_EQ(r.rate, 20);
  EXPECT_EQ(r.wallet, "TXabc");
}

TEST_F(BackendTest, PayoutWalletReportsWhetherTheServiceTookIt) {
  Backend be(wiring, by_hand());
  fake.on("/api/wallet", FakeResponse::json({{"ok", false}, {"reason", "bad_address"}}));
  EXPECT_FALSE(be.set_payout_wallet("junk"));
  EXPECT_EQ(be.wallet(), "junk");  // kept locally all the same
  point_at(brisquel::testing::FakeService::unreachable_url(), brisquel::testing::FakeService::unreachable_url());
  // A refusal and an unreachable service both give false, so the result alone does not tell the
  // caller which of them happened.
  EXPECT_FALSE(be.set_payout_wallet("TX1"));
}

TEST_F(BackendTest, ChangingSiteOrGameForgetsWhatWasReadThere) {
  Backend be(wiring, by_hand());
  // Puts a value in each field that a change should clear, plus a keep entry in live that must
  // survive.
  auto fill = [&] {
    Backend::CasinoView v;
    v.chips_seen = {1, 5, 25};
    v.chips_cur = v.currency = "USD";
    v.symbol = "$";
    v.board_rows = {json{{"name", "Speed Baccarat A"}}};
    v.live = json{{"rooms", 3}, {"lobby_ready", true}, {"room_now", "x"}, {"balance", 10}, {"db_counts", 1}, {"keep", 1}};
    be.set_casino_view(v);
  };
  EXPECT_EQ(be.set_site("stake", "evo_baccarat"), "evolution");
  fill();
  be.set_site("stake", "evo_baccarat");  // the same pair clears nothing
  EXPECT_EQ(be.casino_view().chips_seen.size(), 3u);

  EXPECT_EQ(be.set_site("stake", "pp_baccarat"), "pragmatic");  // same site, other game
  auto v = be.casino_view();
  EXPECT_TRUE(v.chips_seen.empty());
  EXPECT_EQ(v.currency, "");
  EXPECT_EQ(v.symbol, "");
  EXPECT_TRUE(v.board_rows.empty());
  // Just the entries tied to the casino go; clearing live as a whole would also lose values that
  // have nothing to do with the site.
  EXPECT_EQ(*v.live, (json{{"keep", 1}}));

  // Filled again because the change before has already emptied the view, and the last check would
  // otherwise pass without any clearing.
  fill();
  EXPECT_EQ(be.set_site("ayx", "db_baccarat"), "db");
  EXPECT_TRUE(be.is_db());
  EXPECT_TRUE(be.casino_view().chips_seen.empty());
}

TEST_F(BackendTest, SettledBetsReachTheServiceWithTheSessionToken) {
  fake.on("/api/login", FakeResponse::json(login_ok()));
  fake.on("/api/bets", FakeResponse::json({{"ok", true}}));
  Backend be(wiring, by_hand());
  ASSERT_TRUE(be.login("kim", "pw").ok);
  // One more than a request takes: a single call to bet_send_head sends 300 and leaves 301 - 300 =
  // 1 in the queue for a later call.
  for (int i = 0; i < 301; ++i) be.bet_push({{"i", i}, {"sess", "0123456789ab"}});
  EXPECT_TRUE(be.bet_send_head(be.token()));
  auto bets = fake.requests("/api/bets");
  ASSERT_EQ(bets.size(), 1u);
  EXPECT_EQ(bets[0].json["token"], "tok-1");
  EXPECT_EQ(bets[0].json["bets"].size(), 300u);
  EXPECT_EQ(be.outbox().queued().size(), 1u);
}

}  // namespace
