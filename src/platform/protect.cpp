#include "platform/protect.h"
#include "platform/openssl_init.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <wincrypt.h>
#else
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <openssl/evp.h>
#include <openssl/rand.h>
#endif

namespace fs = std::filesystem;

namespace brisquel::platform {

#ifdef _WIN32

std::optional<std::string> protect_for_user(std::string_view plain) {
  std::vector<BYTE> copy(plain.begin(), plain.end());
  DATA_BLOB in{static_cast<DWORD>(copy.size()), copy.empty() ? nullptr : copy.data()};
  DATA_BLOB out{0, nullptr};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  std::string sealed(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return sealed;
}

std::optional<std::string> unprotect_for_user(std::string_view sealed) {
  std::vector<BYTE> copy(sealed.begin(), sealed.end());
  DATA_BLOB in{static_cast<DWORD>(copy.size()), copy.empty() ? nullptr : copy.data()};
  DATA_BLOB out{0, nullptr};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out)) return std::nullopt;
  std::string plain(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return plain;
}

// DPAPI keeps its key with the Windows user: there is no file to point at.
void set_protect_key_file(const fs::path&) {}

#else

namespace {

constexpr std::string_view MAGIC = "BQP1";
constexpr std::size_t KEY_LEN = 32;
constexpr std::size_t NONCE_LEN = 12;
constexpr std::size_t TAG_LEN = 16;

std::mutex key_lock;
fs::path key_file_override;
std::map<std::string, std::string> key_cache;  // key file -> key bytes

fs::path default_key_file() {
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') return fs::path(x) / "brisquel" / "protect.key";
  fs::path home;
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  }
  if (home.empty()) return {};
  return home / ".config" / "brisquel" / "protect.key";
}

// Reads the key when the file is a regular file of this user that nobody
// else may read or write. Sets `missing` when there is no file at all.
std::optional<std::string> read_key(const fs::path& file, bool& missing) {
  missing = false;
  // Without waiting: a FIFO at the path would block the open for ever; the
  // check below refuses it.
  int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    return std::nullopt;
  }
  std::optional<std::string> key;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
      st.st_size == static_cast<off_t>(KEY_LEN)) {
    std::string buf(KEY_LEN, '\0');
    std::size_t got = 0;
    while (got < KEY_LEN) {
      ssize_t n = ::read(fd, buf.data() + got, KEY_LEN - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == KEY_LEN) key = std::move(buf);
  }
  ::close(fd);
  return key;
}

bool make_private_dirs(const fs::path& dir) {
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (!dir.has_parent_path() || dir.parent_path() == dir) return false;
  if (!make_private_dirs(dir.parent_path())) return false;
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return true;
}

// Creates the key file with a fresh random key. Two processes racing here
// both end up reading the one file that won the link().
bool create_key(const fs::path& file) {
  if (!make_private_dirs(file.parent_path())) return false;
  unsigned char key[KEY_LEN];
  if (RAND_bytes(key, sizeof key) != 1) return false;
  std::string tmpl = (file.parent_path() / ".protect.key.XXXXXX").string();
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());  // mode 0600
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  bool ok = ::write(fd, key, sizeof key) == static_cast<ssize_t>(sizeof key) && ::fsync(fd) == 0;
  ::close(fd);
  OPENSSL_cleanse(key, sizeof key);
  if (ok && ::link(name.data(), file.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(name.data());
  return ok;
}

std::optional<std::string> user_key(bool create) {
  openssl_init();
  std::lock_guard g(key_lock);
  fs::path file = key_file_override.empty() ? default_key_file() : key_file_override;
  if (file.empty()) return std::nullopt;
  if (auto it = key_cache.find(file.string()); it != key_cache.end()) return it->second;
  bool missing = false;
  auto key = read_key(file, missing);
  if (!key && missing && create && create_key(file)) key = read_key(file, missing);
  if (key) key_cache[file.string()] = *key;
  return key;
}

struct CipherCtx {
  EVP_CIPHER_CTX* p = EVP_CIPHER_CTX_new();
  ~CipherCtx() { EVP_CIPHER_CTX_free(p); }
};

const unsigned char* uc(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

}  // namespace

fs::path protect_key_file() {
  std::lock_guard g(key_lock);
  return key_file_override.empty() ? default_key_file() : key_file_override;
}

void set_protect_key_file(const fs::path& file) {
  std::lock_guard g(key_lock);
  key_file_override = file;
}

std::optional<std::string> protect_for_user(std::string_view plain) {
  auto key = user_key(/*create=*/true);
  if (!key) return std::nullopt;
  unsigned char nonce[NONCE_LEN];
  if (RAND_bytes(nonce, sizeof nonce) != 1) return std::nullopt;
  CipherCtx ctx;
  if (!ctx.p) return std::nullopt;
  std::string out(MAGIC);
  out.append(reinterpret_cast<const char*>(nonce), NONCE_LEN);
  std::string ct(plain.size() + 16, '\0');
  int len = 0, fin = 0;
  if (EVP_EncryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.p, nullptr, nullptr, uc(*key), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.p, nullptr, &len, uc(MAGIC), static_cast<int>(MAGIC.size())) != 1 ||
      EVP_EncryptUpdate(ctx.p, reinterpret_cast<unsigned char*>(ct.data()), &len, uc(plain),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.p, reinterpret_cast<unsigned char*>(ct.data()) + len, &fin) != 1)
    return std::nullopt;
  ct.resize(static_cast<std::size_t>(len + fin));
  unsigned char tag[TAG_LEN];
  if (EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_GET_TAG, TAG_LEN, tag) != 1) return std::nullopt;
  out += ct;
  out.append(reinterpret_cast<const char*>(tag), TAG_LEN);
  return out;
}

std::optional<std::string> unprotect_for_user(std::string_view sealed) {
  if (sealed.size() < MAGIC.size() + NONCE_LEN + TAG_LEN || sealed.substr(0, MAGIC.size()) != MAGIC)
    return std::nullopt;
  // Opening never creates a key: a blob cannot belong to a key that is not there.
  auto key = user_key(/*create=*/false);
  if (!key) return std::nullopt;
  std::string_view nonce = sealed.substr(MAGIC.size(), NONCE_LEN);
  std::string_view ct = sealed.substr(MAGIC.size() + NONCE_LEN, sealed.size() - MAGIC.size() - NONCE_LEN - TAG_LEN);
  std::string tag(sealed.substr(sealed.size() - TAG_LEN));
  CipherCtx ctx;
  if (!ctx.p) return std::nullopt;
  std::string plain(ct.size() + 16, '\0');
  int len = 0, fin = 0;
  if (EVP_DecryptInit_ex(ctx.p, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.p, nullptr, nullptr, uc(*key), uc(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx.p, nullptr, &len, uc(MAGIC), static_cast<int>(MAGIC.size())) != 1 ||
      EVP_DecryptUpdate(ctx.p, reinterpret_cast<unsigned char*>(plain.data()), &len, uc(ct),
                        static_cast<int>(ct.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.p, EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.p, reinterpret_cast<unsigned char*>(plain.data()) + len, &fin) != 1)
    return std::nullopt;
  plain.resize(static_cast<std::size_t>(len + fin));
  return plain;
}

#endif

}  // namespace brisquel::platform
