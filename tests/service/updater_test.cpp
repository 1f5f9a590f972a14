// Stage 1 of the self-update against the fake HTTPS service: what is
// downloaded, from where, how slowly, and which archives are refused before
// anything is unpacked or started.

#include <gtest/gtest.h>

#include <future>
#include <memory>

#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "service/api.h"
#include "service/updater.h"
#include "support/env.h"
#include "support/service/fake_service.h"
#include "support/service/zip_maker.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace brisquel;
using namespace brisquel::testing;
namespace up = brisquel::service::updater;

namespace {

struct Spawned {
  fs::path exe, cwd;
  std::vector<std::string> args;
  bool hidden = false;
};

class Updater : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"})
      brisquel::testing::unset_env(v);
    clock = std::make_shared<core::FakeClock>();
    core::set_clock(clock);
    service::api::set_ca_file(svc.ca_file().string());
    up::set_log_path({});
    seams.spawn = [this](const fs::path& exe, const std::vector<std::string>& args, const fs::path& cwd, bool hidden) {
      std::lock_guard g(m);
      spawned.push_back({exe, cwd, args, hidden});
      return std::optional<long>(4242);
    };
    up::set_seams(seams);
  }
  void TearDown() override {
    up::join_workers();
    up::set_seams({});
    service::api::set_ca_file("");
    core::set_clock(nullptr);
  }

  // Runs stage 1 to its end: (ok, text).
  std::pair<bool, std::string> run(const std::string& url, std::vector<std::string> alt = {}) {
    std::promise<std::pair<bool, std::string>> result;
    up::start(url, [this](int p) { std::lock_guard g(m); progress.push_back(p); },
              [&](bool ok, const std::string& text) { result.set_value({ok, text}); }, std::move(alt));
    auto r = result.get_future().get();
    up::join_workers();
    return r;
  }
  std::string log() { return core::read_file(up::log_path()).value_or(""); }
  fs::path tmp() const { return base.base() / "update_tmp"; }

  FakeService svc{FakeService::Options{true}};
  ScopedBase base;
  up::Seams seams;
  std::shared_ptr<core::FakeClock> clock;
  std::mutex m;
  std::vector<Spawned> spawned;
  std::vector<int> progress;
};

std::string filler(std::size_t n) { return random_bytes(n); }

TEST_F(Updater, PayloadInATopFolderIsFoundAndStartedToApply) {
  svc.on("/download/exe", FakeResponse::bytes(make_payload_zip("Brisquel-1.0.169/", "new exe", {{"version.txt", "169"}})));
  auto [ok, text] = run(svc.url() + "/download/exe");
  ASSERT_TRUE(ok) << text << log();
  ASSERT_EQ(spawned.size(), 1u);
  fs::path payload = tmp() / "x" / "Brisquel-1.0.169";
  EXPECT_EQ(spawned[0].exe, payload / "Brisquel.exe");
  EXPECT_EQ(spawned[0].cwd, payload);
  EXPECT_TRUE(spawned[0].hidden);
  EXPECT_EQ(spawned[0].args, (std::vector<std::string>{"--apply-update", base.base().string(), std::to_string(getpid())}));
  EXPECT_EQ(core::read_file(payload / "_internal" / "version.txt").value_or(""), "169");
  EXPECT_TRUE((fs::status(payload / "Brisquel.exe").permissions() & fs::perms::owner_exec) != fs::perms::none);
  EXPECT_FALSE(fs::exists(tmp() / "Brisquel.zip"));
  auto reqs = svc.requests("/download/exe");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].headers["user-agent"], service::api::ua());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_NE(log().find("apply via " + (payload / "Brisquel.exe").string()), std::string::npos);
}

// Every refusal ends the same way: done(false), no work folder, nothing started.
TEST_F(Updater, RefusedDownloadsLeaveNoWorkFolder) {
  std::string zip = make_payload_zip("", "exe", {});
  svc.on("/gone", FakeResponse::json({{"ok", false}}, 404));
  svc.on("/dropped", FakeResponse::bytes(zip).cut(300 * 1024));
  svc.on("/small", FakeResponse::bytes(filler(900 * 1024)));
  svc.on("/foreign", FakeResponse::bytes(filler(1200 * 1024)));
  svc.on("/truncated", FakeResponse::bytes(zip.substr(0, zip.size() - 100) + filler(0)));
  svc.on("/nopayload", FakeResponse::bytes(make_zip({{"Brisquel.exe", "x"}, {"pad.bin", filler(1100 * 1024)}})));
  struct Case {
    std::string url;   // address asked
    std::string text;  // part of the failure text
  } cases[] = {
      {svc.url() + "/gone", "404"},
      {svc.url() + "/dropped", ""},
      {svc.url() + "/small", "too small: 921600 bytes"},
      {svc.url() + "/foreign", "bad zip file"},
      {svc.url() + "/truncated", "bad zip file"},
      {svc.url() + "/nopayload", "payload not found"},
      {"http" + svc.url().substr(5) + "/small", "https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto [ok, text] = run(c.url);
    EXPECT_FALSE(ok);
    EXPECT_NE(text.find(c.text), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(tmp()));
    EXPECT_TRUE(spawned.empty());
  }
  EXPECT_EQ(svc.count("/small"), 1u) << "the http address was never asked";
}

TEST_F(Updater, UnknownAuthorityIsRefused) {
  svc.on("/download/exe", FakeResponse::bytes(make_payload_zip("", "exe", {})));
  service::api::set_ca_file("");  // the system's authorities do not know the test one
  auto [ok, text] = run(svc.url() + "/download/exe");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_TRUE(spawned.empty());
}

// The fake clock runs with the server's pace; the server may be ahead of
// what the client has read by a socket buffer, so the byte count at the
// moment of giving up is below 1 MiB rather than exact.
TEST_F(Updater, SlowFirstAddressGivesWayAndTheLastIsNeverAbandoned) {
  const double crawl = 500 * 1024 / 9.0;   // 500 KiB in 9 s
  const double brisk = 1024 * 1024 / 4.0;  // 1 MiB in 4 s
  std::string zip = make_payload_zip("", "exe", {});
  svc.on("/download/exe", FakeResponse::bytes(filler(2 * 1024 * 1024)).paced(crawl));
  svc.on("/download/direct", FakeResponse::bytes(zip).paced(crawl));
  svc.on("/download/brisk", FakeResponse::bytes(zip).paced(brisk));

  auto [ok, text] = run(svc.url() + "/download/exe", {"", svc.url() + "/download/direct"});
  ASSERT_TRUE(ok) << text << log();
  std::string l = log();
  auto slow = l.find("slow, switching: ");
  ASSERT_NE(slow, std::string::npos) << l;
  EXPECT_LT(std::stol(l.substr(slow + 17)), 1048576L);
  EXPECT_LT(l.find("download " + svc.url() + "/download/exe"), slow);
  EXPECT_LT(slow, l.find("download " + svc.url() + "/download/direct"));
  EXPECT_NE(std::find(progress.begin(), progress.end(), 0), progress.end());

  // Fast enough: the first address is kept and the second never asked.
  std::filesystem::remove(up::log_path());
  auto [ok2, text2] = run(svc.url() + "/download/brisk", {svc.url() + "/download/direct"});
  EXPECT_TRUE(ok2) << text2;
  EXPECT_EQ(log().find("slow"), std::string::npos) << log();
  EXPECT_EQ(svc.count("/download/direct"), 1u);

  // One address alone is downloaded to the end however slow.
  auto [ok3, text3] = run(svc.url() + "/download/direct");
  EXPECT_TRUE(ok3) << text3;
  EXPECT_EQ(log().find("slow"), std::string::npos) << log();
}

TEST_F(Updater, DamagedEntryRefusesTheArchive) {
  std::vector<ZipItem> items{{"Brisquel.exe", "exe", 0100755},
                             {"_internal/a.txt", "hello", 0100644, true},
                             {"_internal/pad.bin", filler(1100 * 1024)}};
  svc.on("/download/exe", FakeResponse::bytes(make_zip(items)));
  auto [ok, text] = run(svc.url() + "/download/exe");
  EXPECT_FALSE(ok);
  EXPECT_NE(text.find("damaged zip entry"), std::string::npos) << text;
  EXPECT_TRUE(spawned.empty());
  EXPECT_FALSE(fs::exists(tmp()));
}

TEST_F(Updater, EntryNamesAreJudgedBeforeAnythingIsUnpacked) {
  struct Case {
    std::string name;
    unsigned long mode;  // Unix file type and bits
    bool allowed;
  } cases[] = {
      {"Brisquel/_internal/a.txt", 0100644, true},
      {"a..b/c..d.txt", 0100644, true},
      {"dir\\file.txt", 0100644, true},
      {"/etc/passwd", 0100644, false},
      {"\\Windows\\evil.dll", 0100644, false},
      {"\\\\host\\share\\x", 0100644, false},
      {"C:/Windows/evil.dll", 0100644, false},
      {"c:evil", 0100644, false},
      {"../escape.txt", 0100644, false},
      {"a/../../escape.txt", 0100644, false},
      {"a\\..\\..\\escape.txt", 0100644, false},
      {"a/..", 0100644, false},
      {"link", 0120777, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir d;
    fs::path zip = d.write("a.zip", make_zip({{"first.txt", "1"}, {c.name, "payload", c.mode}}));
    fs::path x = d.path() / "x";
    if (c.allowed) {
      EXPECT_NO_THROW(up::_unpack(zip, x));
      EXPECT_TRUE(fs::exists(x / "first.txt"));
    } else {
      try {
        up::_unpack(zip, x);
        ADD_FAILURE() << "unpacked";
      } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "bad zip entry");
      }
      EXPECT_FALSE(fs::exists(x)) << "something was unpacked";
      EXPECT_FALSE(fs::exists(d.path() / "escape.txt"));
    }
  }
}

// An archive that would unpack to far more than any package of ours, or
// that packs far too well, is refused from its headers before a byte is
// written; a package-sized one unpacks.
TEST_F(Updater, EdgesOversizedOrAbsurdlyPackedArchivesAreRefusedUnwritten) {
  auto zeros = [](std::size_t n) { return std::string(n, '\0'); };
  auto many = [&](std::size_t count, std::size_t each) {
    std::vector<ZipItem> items;
    for (std::size_t i = 0; i < count; ++i) items.push_back({"f" + std::to_string(i), zeros(each)});
    return items;
  };
  std::string text_like;  // packs at about the rate of our page scripts
  for (int i = 0; text_like.size() < (6u << 20); ++i)
    text_like += "const a" + std::to_string(i) + " = ARG.b[" + std::to_string(i % 97) + "];\n";
  struct Case {
    const char* what;
    std::vector<ZipItem> items;
    const char* refusal;  // the start of the reason; "" when it unpacks
  } cases[] = {
      {"a package-sized archive",
       {{"Brisquel.exe", random_bytes(3u << 20), 0100755}, {"_internal/app.js", text_like}},
       ""},
      {"one entry claims 600 MiB", {{"Brisquel.exe", "x"}, {"_internal/big.bin", "tiny", 0100644, false, 600ull << 20}},
       "archive too large: more than 536870912 bytes unpacked"},
      {"8 MiB of zeros in one entry", {{"Brisquel.exe", "x"}, {"_internal/zero.bin", zeros(8u << 20)}},
       "archive too large: _internal/zero.bin packs 8388608 bytes into"},
      {"zeros spread over entries under the one-entry limit", many(40, 1u << 20),
       "archive too large: 41943040 bytes unpacked from"},
      {"more entries than a package could have", many(20001, 0), "archive too large: more than 20000 entries"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir d;
    fs::path zip = d.write("a.zip", make_zip(c.items));
    fs::path x = d.path() / "x";
    if (!*c.refusal) {
      EXPECT_NO_THROW(up::_unpack(zip, x));
      EXPECT_EQ(fs::file_size(x / "_internal" / "app.js"), text_like.size());
      continue;
    }
    try {
      up::_unpack(zip, x);
      ADD_FAILURE() << "unpacked";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.refusal, 0), 0u) << e.what();
    }
    EXPECT_FALSE(fs::exists(x)) << "something was unpacked";
  }

  // Through the whole first stage: the user is told why, nothing is left
  // behind or started, and the installed program is as it was.
  ASSERT_TRUE(core::atomic_write(base.base() / "Brisquel.exe", "installed"));
  svc.on("/bomb", FakeResponse::bytes(make_zip({{"Brisquel.exe", "x"},
                                                {"_internal/filler.bin", random_bytes(1100 * 1024)},
                                                {"_internal/zero.bin", zeros(8u << 20)}})));
  auto [ok, text] = run(svc.url() + "/bomb");
  EXPECT_FALSE(ok);
  EXPECT_EQ(text.rfind("archive too large: _internal/zero.bin packs", 0), 0u) << text;
  EXPECT_NE(log().find("fail Error: archive too large: _internal/zero.bin"), std::string::npos) << log();
  EXPECT_FALSE(fs::exists(tmp()));
  EXPECT_TRUE(spawned.empty());
  EXPECT_EQ(core::read_file(base.base() / "Brisquel.exe"), "installed");
}

// A download may not fill the disk: a size announced over the cap is refused
// with the header, before a byte is written; a stream with no size is cut
// where it passes the cap. Either way the part is removed, the user is told
// why and the installed program is as it was.
TEST_F(Updater, EdgesADownloadPastItsCapIsCutAndRemoved) {
  // A sound package that only its size condemns.
  const std::string big = make_payload_zip("", "exe", {{"pad.bin", random_bytes(3u << 20)}});
  const std::uint64_t small_cap = 2u << 20;
  ASSERT_GT(big.size(), small_cap + up::BLOCK);
  ASSERT_TRUE(core::atomic_write(base.base() / "Brisquel.exe", "installed"));
  struct Case {
    const char* what;
    std::uint64_t cap;  // 0: the real one
    FakeResponse response;
    std::string refusal;  // the start of the reason
    bool written;         // whether bytes reach the disk before the refusal
  } cases[] = {
      {"no length, streaming on past the cap", small_cap, FakeResponse::bytes(big).announcing(-2),
       "archive too large: more than 2097152 bytes downloaded", true},
      {"an honest length over the cap", small_cap, FakeResponse::bytes(big),
       "archive too large: more than 2097152 bytes announced", false},
      {"the real cap against an honest 200 MiB", 0, FakeResponse::bytes(random_bytes(1u << 20)).repeated_to(200u << 20),
       "archive too large: more than 134217728 bytes announced", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    seams.max_download = c.cap;
    up::set_seams(seams);
    svc.on("/download/exe", c.response);
    std::filesystem::remove(up::log_path());
    auto [ok, text] = run(svc.url() + "/download/exe");
    EXPECT_FALSE(ok);
    EXPECT_EQ(text.rfind(c.refusal, 0), 0u) << text;
    EXPECT_NE(log().find("fail Error: " + c.refusal), std::string::npos) << log();
    EXPECT_FALSE(fs::exists(tmp()));
    EXPECT_TRUE(spawned.empty());
    EXPECT_EQ(core::read_file(base.base() / "Brisquel.exe"), "installed");

    // The download step alone: nothing kept of the part, and never more
    // than the cap on its way to the disk (a progress step per block).
    TempDir d;
    const fs::path dst = d.path() / "Brisquel.zip";
    int blocks = 0;
    up::Progress count = [&](int) { ++blocks; };
    EXPECT_THROW(up::_download(svc.url() + "/download/exe", dst, count, false), std::runtime_error);
    EXPECT_FALSE(fs::exists(dst));
    if (c.written) EXPECT_GT(blocks, 0);
    else EXPECT_EQ(blocks, 0) << "written before the refusal";
    EXPECT_LE(static_cast<std::uint64_t>(blocks) * up::BLOCK, c.cap ? c.cap : up::MAX_DOWNLOAD);
  }

  // A length under the cap with more sent after it: only what was announced
  // is taken.
  seams.max_download = small_cap;
  up::set_seams(seams);
  svc.on("/download/exe", FakeResponse::bytes(big).announcing(static_cast<long long>(small_cap)));
  TempDir d;
  ASSERT_NO_THROW(up::_download(svc.url() + "/download/exe", d.path() / "Brisquel.zip", {}, false));
  EXPECT_EQ(fs::file_size(d.path() / "Brisquel.zip"), small_cap);
}

TEST_F(Updater, PayloadIsTheFirstFolderFromTheTop) {
  TempDir d;
  d.write("x/b/Brisquel.exe", "deep");
  d.write("x/b/_internal/f", "");
  d.write("x/a/c/Brisquel.exe", "deeper");
  d.write("x/a/c/_internal/f", "");
  d.write("x/a/Brisquel.exe", "no _internal here");
  EXPECT_EQ(up::_find_payload(d.path() / "x"), d.path() / "x" / "a" / "c");
  d.write("x/Brisquel.exe", "top");
  d.write("x/_internal/f", "");
  EXPECT_EQ(up::_find_payload(d.path() / "x"), d.path() / "x");
  EXPECT_EQ(up::_find_payload(d.path() / "missing"), std::nullopt);
}

}  // namespace
