/*
 * Checks the service client end to end against fake HTTP services: where the address comes from,
 * in which order addresses are tried, and what JSON reply each outcome turns into. candidates()
 * lists the addresses, post() walks that list, and accepted() reads the reply post() gives.
 * Environment variables, the address files in the base directory, the CA file and the memory of a
 * fallback that answered are state outside any one call, so the tests set or reset what they rely
 * on before posting. Time for the fallback rule comes from the fixture's clock, while the time-out
 * test measures real time.
 */
#include "service/api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "service_env.h"
#include "support/env.h"

namespace api = brisquel::service::api;
using brisquel::testing::FakeRequest;
using brisquel::testing::FakeResponse;
using brisquel::testing::FakeService;
using brisquel::testing::ServiceTest;
using nlohmann::json;

namespace {

// Adds nothing to the shared fixture; the separate type just gives these tests a suite name of
// their own, as do ApiPost and ApiTls.
class ApiAddress : public ServiceTest {};

// The sources rank BRISQUEL_SERVER, VELMORA_SERVER, brisquel_server.txt, velmora_server.txt, then
// the built-in default. Blank values behave differently by kind: a variable that is set but blank
// still hides the older variable and leads straight to the files, while a blank file passes on to
// the older file.
TEST_F(ApiAddress, VariableThenFileThenBuiltIn) {
  struct Case {
    const char* name;
    const char* brisquel_env;  // nullptr: unset
    const char* velmora_env;
    const char* file;  // brisquel_server.txt; nullptr: none
    const char* old_file;  // velmora_server.txt
    std::string expected;  // "" = the built-in default
  };
  // Most rows also fill a lower-ranked source, so that a wrong order shows up as the wrong host
  // and not as a missing address. In the third row, for example, b.example would mean that the
  // blank variable was taken as unset.
  const Case cases[] = {
      {"variable wins, slashes and blanks go", " https://a.example/// ", "https://b.example", "https://c.example",
       nullptr, "https://a.example"},
      {"older variable when the new one is unset", nullptr, "https://b.example/", "https://c.example", nullptr,
       "https://b.example"},
      {"blank variable: the file, not the older variable", "   ", "https://b.example", "https://c.example", nullptr,
       "https://c.example"},
      {"file with a slash and a line break", nullptr, nullptr, "https://c.example/\r\n", nullptr, "https://c.example"},
      {"byte-order mark dropped", nullptr, nullptr, "\xEF\xBB\xBFhttps://bom.example", nullptr, "https://bom.example"},
      {"empty file passes on to the older name", nullptr, nullptr, " \n", "https://old.example/", "https://old.example"},
      {"older name alone", nullptr, nullptr, nullptr, "https://old.example", "https://old.example"},
      {"nothing: the built-in default", nullptr, nullptr, nullptr, nullptr, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each row so that files do not carry over. The last row expects the default,
    // which fails if the velmora_server.txt of the row before can still be read.
    brisquel::testing::ScopedBase b;
    // Both branches matter: a null must remove the variable, since leaving it alone would keep the
    // value of the row before, and setting it to blank would test another rule.
    if (c.brisquel_env) brisquel::testing::set_env("BRISQUEL_SERVER", c.brisquel_env); else brisquel::testing::unset_env("BRISQUEL_SERVER");
    if (c.velmora_env) brisquel::testing::set_env("VELMORA_SERVER", c.velmora_env); else brisquel::testing::unset_env("VELMORA_SERVER");
    if (c.file) b.dir().write("brisquel_server.txt", c.file);
    if (c.old_file) b.dir().write("velmora_server.txt", c.old_file);
    EXPECT_EQ(api::server_url(), c.expected.empty() ? api::default_server() : c.expected);
  }
}

TEST_F(ApiAddress, OwnAddressHasNoFallbackAndAFileNamingTheDefaultIsNoOwnAddress) {
  base.dir().write("brisquel_server.txt", "https://own.example\n");
  // A single entry means that a failure of the user's own address ends the request there, with no
  // built-in address asked in its place.
  EXPECT_EQ(api::candidates(), std::vector<std::string>{"https://own.example"});
  // The added slash shows that the address is trimmed before it is compared with the default. It
  // then counts as the default and keeps the fallback behind it.
  base.dir().write("brisquel_server.txt", api::default_server() + "/\n");
  EXPECT_EQ(api::candidates(), (std::vector<std::string>{api::default_server(), api::fallback_server()}));
}

// The same string is expected in the header check further down, and the sign-in test of the
// backend expects 1.0.168 as its ver field, so a version change has to reach all of them.
TEST_F(ApiAddress, UserAgentCarriesTheVersion) { EXPECT_EQ(api::ua(), "Brisquel/1.0.168 (Windows)"); }

TEST_F(ApiAddress, TimeoutsPerPath) {
  const std::pair<const char*, double> cases[] = {
      {"/api/login", 6},  {"/api/settings/get", 6}, {"/api/heartbeat", 5},   {"/api/sites/report", 8},
      {"/api/bets", 8},   {"/api/team/status", 6},  {"/api/team/leave", 8}, {"/api/tg/link", 8},
      {"/api/wallet", 6},
  };
  // Whole numbers are exact in a double, so plain equality is enough here.
  for (const auto& [path, t] : cases) EXPECT_EQ(api::timeout_for(path), t) << path;
}

class ApiPost : public ServiceTest {};

// Traced on the fixture's clock: the fallback answers at 0 s, leads at 59 s, and is second again
// at 61 s. The post at 61 s opens a new window, so the one at 91 s is 30 s into it and goes to the
// fallback directly.
TEST_F(ApiPost, FallbackGoesFirstForSixtySecondsAfterItAnswered) {
  FakeService fallback;
  fake.on("/api/x", FakeResponse::dropped());  // the default is "down"
  fallback.on("/api/x", FakeResponse::json({{"ok", true}, {"via", "fallback"}}));
  point_at(fake.url(), fallback.url());

  EXPECT_EQ(api::candidates().front(), fake.url());
  EXPECT_EQ(api::post("/api/x", json::object())["via"], "fallback");
  // A dropped request still counts, so the count tells how often the default was tried, not how
  // often it answered.
  EXPECT_EQ(fake.count("/api/x"), 1u);

  clock->advance(brisquel::core::Seconds(59));
  EXPECT_EQ(api::candidates(), (std::vector<std::string>{fallback.url(), fake.url()}));
  clock->advance(brisquel::core::Seconds(2));  // 61 s after the fallback's answer
  EXPECT_EQ(api::candidates(), (std::vector<std::string>{fake.url(), fallback.url()}));

  // At 61 s the default is tried again; its failure makes the fallback sticky anew,
  // and a request inside that window does not touch the default at all.
  EXPECT_EQ(api::post("/api/x", json::object())["via"], "fallback");
  EXPECT_EQ(fake.count("/api/x"), 2u);
  clock->advance(brisquel::core::Seconds(30));
  EXPECT_EQ(api::post("/api/x", json::object())["via"], "fallback");
  EXPECT_EQ(fake.count("/api/x"), 2u);
  // One for each of the three posts, against two for the default, which was passed over in the
  // last one.
  EXPECT_EQ(fallback.count("/api/x"), 3u);
}

// A JSON object ends the walk whatever its status; an HTML page, broken JSON, a JSON list or a
// dropped connection moves on to the next address. When no address gives an object, the reply
// describes the last one tried: 403 from the default and no connection to the fallback gives
// offline, not http_403.
TEST_F(ApiPost, RepliesForEachOutcomeOfDefaultAndFallback) {
  struct Case {
    const char* name;
    FakeResponse first;
    std::optional<FakeResponse> second;  // nothing: unreachable
    json expected;
    // Compared only in rows that have a fallback service to count on; in the unreachable rows the
    // value is not looked at.
    bool fallback_asked;
  };
  const json good = {{"ok", true}, {"n", 2}};
  const Case cases[] = {
      {"500 with a JSON refusal is returned as is", FakeResponse::json({{"ok", false}, {"reason", "x"}}, 500),
       FakeResponse::json(good), {{"ok", false}, {"reason", "x"}}, false},
      {"403 HTML and an unreachable fallback: offline", FakeResponse::html(403), std::nullopt,
       {{"ok", false}, {"reason", "offline"}}, false},
      {"403 HTML, fallback answers", FakeResponse::html(403), FakeResponse::json(good), good, true},
      {"both 502 HTML: the last status", FakeResponse::html(502), FakeResponse::html(502),
       {{"ok", false}, {"reason", "http_502"}}, true},
      {"200 that is no JSON, fallback answers", FakeResponse::html(200, "not json"), FakeResponse::json(good), good,
       true},
      {"200 that is no JSON, fallback down: offline", FakeResponse::html(200, "not json"), std::nullopt,
       {{"ok", false}, {"reason", "offline"}}, false},
      {"200 with a JSON list is no reply", FakeResponse::json(json::array({1, 2})), FakeResponse::json(good), good,
       true},
      {"dropped connection, fallback answers", FakeResponse::dropped(), FakeResponse::json(good), good, true},
      {"refusal carried by a 200", FakeResponse::json({{"ok", false}, {"reason", "bad_login"}}),
       FakeResponse::json(good), {{"ok", false}, {"reason", "bad_login"}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows follow each other well within sixty seconds, so a fallback that answered one row
    // would otherwise still be preferred in the next, and the default would not be asked first.
    api::reset_active();
    FakeService fallback;
    fake.on("/api/t", c.first);
    if (c.second) fallback.on("/api/t", *c.second);
    point_at(fake.url(), c.second ? fallback.url() : FakeService::unreachable_url());
    EXPECT_EQ(api::post("/api/t", json::object()), c.expected);
    if (c.second) {
      // The fallback service is created inside the loop, so its count covers this row alone.
      EXPECT_EQ(fallback.count("/api/t"), c.fallback_asked ? 1u : 0u);
    }
  }
}

// An error status is a refusal whatever its JSON body claims; the body's
// own fields and reason are kept.
TEST_F(ApiPost, AnErrorStatusNeverReadsAsSuccess) {
  // A reason is kept if it is text; a missing one or the number 7 gives way to http_ and the
  // status. The bare refusal is the exception: with 400 it stays without a reason, which lets the
  // caller choose its own, while with 502 it gets http_502.
  struct Case {
    int status;
    json body;      // the object the service sent with the status
    json expected;  // the reply post() answers
  } cases[] = {
      {500, {{"ok", true}, {"n", 1}}, {{"ok", false}, {"reason", "http_500"}, {"n", 1}}},
      {503, {{"ok", true}, {"reason", "maintenance"}}, {{"ok", false}, {"reason", "maintenance"}}},
      {302, {{"ok", true}}, {{"ok", false}, {"reason", "http_302"}}},
      {404, {{"n", 1}}, {{"ok", false}, {"reason", "http_404"}, {"n", 1}}},
      {500, {{"ok", "true"}, {"reason", 7}}, {{"ok", false}, {"reason", "http_500"}}},
      {500, {{"ok", 1}}, {{"ok", false}, {"reason", "http_500"}}},
      // the service's own refusals stay as they are
      {401, {{"ok", false}, {"reason", "session_lost"}}, {{"ok", false}, {"reason", "session_lost"}}},
      {400, {{"ok", false}}, {{"ok", false}}},
      // ...but a bare refusal with a server failure is the server's failure
      {502, {{"ok", false}}, {{"ok", false}, {"reason", "http_502"}}},
      {500, {{"ok", false}, {"reason", "bad_login"}}, {{"ok", false}, {"reason", "bad_login"}}},
      // a success status keeps its body
      {200, {{"ok", true}, {"n", 1}}, {{"ok", true}, {"n", 1}}},
  };
  // An own address has no fallback, so each reply can come from this service alone.
  brisquel::testing::set_env("BRISQUEL_SERVER", fake.url().c_str());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.dump());
    fake.on("/api/t", FakeResponse::json(c.body, c.status));
    const json reply = api::post("/api/t", json::object());
    EXPECT_EQ(reply, c.expected);
    // The status can stand in for the expected result because the one row with 200 also carries ok
    // true. A row with a refusal under 200 would need a field of its own.
    EXPECT_EQ(api::accepted(reply), c.status == 200);
  }
}

TEST_F(ApiPost, UnreachableOwnAddressIsOfflineAfterOneAttempt) {
  brisquel::testing::set_env("BRISQUEL_SERVER", FakeService::unreachable_url().c_str());
  // A time-out and a refused certificate give this same reply, so callers cannot tell the three
  // apart by the reason.
  EXPECT_EQ(api::post("/api/login", json::object()), (json{{"ok", false}, {"reason", "offline"}}));
  EXPECT_EQ(fake.count(), 0u);  // the built-in default was not asked
}

TEST_F(ApiPost, TimeOutIsOfflineWithinThePathsTimeOut) {
  brisquel::testing::set_env("BRISQUEL_SERVER", fake.url().c_str());
  fake.on("/api/slow", FakeResponse::json({{"ok", true}}).after(8));
  // Real time is needed here, as the wait happens in the network call and not on the fixture's
  // clock.
  auto t0 = std::chrono::steady_clock::now();
  // The third argument replaces the time-out that the path would otherwise get.
  json r = api::post("/api/slow", json::object(), 1.0);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_EQ(r, (json{{"ok", false}, {"reason", "offline"}}));
  // The lower bound shows that the call did wait and did not fail at once; it sits a little under
  // 1 s to allow for timer rounding.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 6.0);  // the answer comes only after 8 s
}

TEST_F(ApiPost, RequestCarriesJsonBodyUserAgentAndEscapedText) {
  fake.on("/api/echo", FakeResponse::json({{"ok", true}}));
  json data = {{"user_id", "홍길동"}, {"n", 1}};
  EXPECT_TRUE(api::post("/api/echo", data)["ok"].get<bool>());
  auto reqs = fake.requests("/api/echo");
  // Must stop the test on failure, since the lines below index the first request.
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers["user-agent"], "Brisquel/1.0.168 (Windows)");
  EXPECT_EQ(reqs[0].json, data);
  // The first syllable is U+D64D, so it has to appear as an escape with lower-case hex digits. The
  // check before this one shows that the escaped text still parses back to the original.
  EXPECT_NE(reqs[0].body.find("\\ud64d"), std::string::npos) << reqs[0].body;
  // The unsigned type matters: where char is signed, a UTF-8 byte would be negative and pass this
  // comparison unnoticed.
  for (unsigned char ch : reqs[0].body) EXPECT_LT(ch, 0x80);
}

TEST_F(ApiPost, PostAsyncSendsInTheBackground) {
  fake.on("/api/settings/put", FakeResponse::json({{"ok", true}}).after(0.2));
  api::post_async("/api/settings/put", {{"token", "t"}});
  EXPECT_TRUE(fake.wait_for("/api/settings/put", 1));
  // Lets the delayed reply finish before the test ends, so that no background request is left
  // running when the fixture's service goes away.
  EXPECT_TRUE(api::wait_async_idle(10));
}

class ApiTls : public ServiceTest {};

TEST_F(ApiTls, VerifiedAgainstTheTrustedAuthorityAndRefusedOtherwise) {
  // Each TLS service has an authority of its own, which is what lets the second one below serve as
  // the wrong authority.
  FakeService secure(FakeService::Options{.tls = true});
  secure.on("/api/ping", FakeResponse::json({{"ok", true}, {"tls", true}}));
  brisquel::testing::set_env("BRISQUEL_SERVER", secure.url().c_str());

  // Unknown authority (the system's store does not hold the test one).
  EXPECT_EQ(api::post("/api/ping", json::object()), (json{{"ok", false}, {"reason", "offline"}}));

  // Another test authority is no better.
  FakeService other(FakeService::Options{.tls = true});
  api::set_ca_file(other.ca_file().string());
  EXPECT_EQ(api::post("/api/ping", json::object())["reason"], "offline");

  // The new file counts from the next post on, so the same address that was refused twice now
  // answers.
  api::set_ca_file(secure.ca_file().string());
  EXPECT_EQ(api::post("/api/ping", json::object()), (json{{"ok", true}, {"tls", true}}));
  // Only the verified exchange reached the handler.
  EXPECT_EQ(secure.count("/api/ping"), 1u);
}

}  // namespace
