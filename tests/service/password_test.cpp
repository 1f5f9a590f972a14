// The saved password: sealed for this OS user, failing closed.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "platform/protect.h"
#include "service/api.h"
#include "support/child.h"
#include "support/temp_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace api = brisquel::service::api;
namespace fs = std::filesystem;
using brisquel::testing::TempDir;

namespace {

class Password : public ::testing::Test {
 protected:
  void SetUp() override { use_key(dir.path() / "cfg" / "brisquel" / "protect.key"); }
  void TearDown() override { brisquel::platform::set_protect_key_file({}); }
  static void use_key(const fs::path& p) { brisquel::platform::set_protect_key_file(p); }
  TempDir dir;
};

TEST_F(Password, RoundTripsAnyTextAndNeverStoresItInTheClear) {
  for (const std::string& pw : std::vector<std::string>{"비밀번호123!", "a", "pässwörd €", std::string(300, 'x')}) {
    SCOPED_TRACE(pw);
    std::string sealed = api::encrypt(pw);
    ASSERT_FALSE(sealed.empty());
    if (pw.size() >= 8) {
      EXPECT_EQ(sealed.find(pw), std::string::npos);
    }
    EXPECT_NE(api::encrypt(pw), sealed);  // a fresh nonce every time
    EXPECT_EQ(api::decrypt(sealed), pw);
  }
  EXPECT_EQ(api::encrypt(""), "");
  EXPECT_EQ(api::decrypt(""), "");
}

TEST_F(Password, ForeignTamperedAndMalformedValuesGiveNothing) {
  std::string sealed = api::encrypt("비밀번호");
  ASSERT_FALSE(sealed.empty());
  std::string tampered = sealed;
  tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
  const std::pair<const char*, std::string> cases[] = {
      {"tampered", tampered},
      {"truncated", sealed.substr(0, sealed.size() - 8)},
      {"not Base64", "not base64 at all!"},
      {"Base64 of clear text", "cGFzc3dvcmQ="},
      {"data after the padding", "QUJDQU=D"},
      {"length not a multiple of four", sealed.substr(1)},
  };
  for (const auto& [name, value] : cases) EXPECT_EQ(api::decrypt(value), "") << name;

#ifndef _WIN32
  // Another user's key (another key file) cannot open it. (Windows: DPAPI
  // binds the seal to the Windows user, which a test cannot change.)
  TempDir other;
  use_key(other.path() / "protect.key");
  EXPECT_EQ(api::decrypt(sealed), "");
  EXPECT_FALSE(fs::exists(other.path() / "protect.key"));  // opening never makes a key
  use_key(dir.path() / "cfg" / "brisquel" / "protect.key");
  EXPECT_EQ(api::decrypt(sealed), "비밀번호");
#endif
}

// The POSIX stand-in's key file.
#ifndef _WIN32

TEST_F(Password, KeyFileIsPrivateToTheUserAndALooseOneIsRefused) {
  ASSERT_FALSE(api::encrypt("pw").empty());
  fs::path key = dir.path() / "cfg" / "brisquel" / "protect.key";
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A key others can read may have leaked: it is not used (a new path, so no
  // copy held in memory answers instead).
  TempDir loose;
  fs::path lkey = loose.path() / "protect.key";
  use_key(lkey);
  ASSERT_FALSE(api::encrypt("pw").empty());
  ::chmod(lkey.c_str(), 0644);
  TempDir copy;
  fs::copy_file(lkey, copy.path() / "protect.key");
  ::chmod((copy.path() / "protect.key").c_str(), 0644);
  use_key(copy.path() / "protect.key");
  EXPECT_EQ(api::encrypt("pw"), "");
}

TEST_F(Password, AFifoAtTheKeyPathIsRefusedWithoutWaiting) {
  fs::path key = dir.path() / "fifo" / "protect.key";
  fs::create_directories(key.parent_path());
  fs::permissions(key.parent_path(), fs::perms::owner_all);
  ASSERT_EQ(::mkfifo(key.c_str(), 0600), 0);
  use_key(key);
  // Sealing and opening both come back at once with nothing, and the FIFO
  // is left as it is.
  auto rc = brisquel::testing::run_in_child(
      [] { return api::encrypt("pw").empty() && api::decrypt("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA").empty() ? 0 : 1; },
      30.0);  // a child under a sanitizer on a loaded machine can take seconds; a hang never ends
  EXPECT_EQ(rc, 0) << "hung on the FIFO or used it as a key";
  struct stat st {};
  ASSERT_EQ(::lstat(key.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}
#endif

}  // namespace
