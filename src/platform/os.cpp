/*
 * Answers questions about the running program, its user and the screen, and copies files together
 * with their metadata. The functions share no state and can be called in any order. exe_dir() and
 * desktop_dir() build on helpers and fall back step by step until they have some path, while the
 * others report failure through an empty path, an empty optional or an error code. On POSIX,
 * ui_language_id() only picks the locale variable and leaves its parsing to langid_from_locale().
 */
#include "platform/os.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <unordered_map>

#ifdef _WIN32
#include <windows.h>
#include <shlobj.h>
#else
#include <unistd.h>
#include <pwd.h>
#endif

namespace fs = std::filesystem;

namespace brisquel::platform {

fs::path exe_path() {
#ifdef _WIN32
  std::wstring buf(32768, L'\0');
  DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
  // On truncation the call returns the buffer size rather than zero, so a count that fills the
  // buffer means a cut path and is refused.
  if (n == 0 || n >= buf.size()) return {};
  buf.resize(n);
  return fs::path(buf);
#else
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return p;
#endif
}

fs::path exe_dir() {
  fs::path p = exe_path();
  if (p.empty()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    return ec ? fs::path(".") : cwd;
  }
  return p.parent_path();
}

static fs::path home_dir() {
#ifdef _WIN32
  if (const wchar_t* h = _wgetenv(L"USERPROFILE"); h && *h) return fs::path(h);
  return fs::path(L"C:\\");
#else
  if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
  // Without a usable HOME, the account database entry of the real user id is asked before settling
  // for the root folder.
  if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return fs::path(pw->pw_dir);
  return fs::path("/");
#endif
}

fs::path desktop_dir() {
#ifdef _WIN32
  wchar_t buf[MAX_PATH] = {0};
  // CSIDL_DESKTOPDIRECTORY: follows a desktop moved to cloud storage or renamed.
  if (SUCCEEDED(SHGetFolderPathW(nullptr, 16, nullptr, 0, buf)) && buf[0]) return fs::path(buf);
#else
  // The XDG user-dirs file names the desktop in the user's own language.
  if (const char* x = std::getenv("XDG_DESKTOP_DIR"); x && *x) return fs::path(x);
#endif
  return home_dir() / "Desktop";
}

std::optional<std::uint16_t> langid_from_locale(const std::string& locale) {
  std::string name = locale;
  // Drops the encoding and modifier first, so "ko_KR.UTF-8" becomes "ko_KR", then splits into "ko"
  // and "KR", and ends as 0x12 | 0x400 = 0x0412.
  if (auto dot = name.find_first_of(".@"); dot != std::string::npos) name.resize(dot);
  if (name.empty() || name == "C" || name == "POSIX") return std::nullopt;
  std::string lang, region;
  auto sep = name.find_first_of("_-");
  lang = name.substr(0, sep);
  if (sep != std::string::npos) region = name.substr(sep + 1);
  for (auto& c : lang) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Chinese is the one language whose region matters here; a missing or unlisted region gives
  // 0x0804.
  if (lang == "zh") {
    if (region == "TW") return 0x0404;
    if (region == "HK") return 0x0C04;
    if (region == "MO") return 0x1404;
    if (region == "SG") return 0x1004;
    return 0x0804;
  }
  static const std::unordered_map<std::string, std::uint16_t> primary = {
      {"ar", 0x01}, {"bg", 0x02}, {"ca", 0x03}, {"cs", 0x05}, {"da", 0x06}, {"de", 0x07},
      {"el", 0x08}, {"en", 0x09}, {"es", 0x0A}, {"fi", 0x0B}, {"fr", 0x0C}, {"he", 0x0D},
      {"hu", 0x0E}, {"is", 0x0F}, {"it", 0x10}, {"ja", 0x11}, {"ko", 0x12}, {"nl", 0x13},
      {"nb", 0x14}, {"no", 0x14}, {"pl", 0x15}, {"pt", 0x16}, {"ro", 0x18}, {"ru", 0x19},
      {"hr", 0x1A}, {"sk", 0x1B}, {"sv", 0x1D}, {"th", 0x1E}, {"tr", 0x1F}, {"ur", 0x20},
      {"id", 0x21}, {"uk", 0x22}, {"vi", 0x2A}, {"ms", 0x3E}, {"hi", 0x39}};
  auto it = primary.find(lang);
  if (it == primary.end()) return std::nullopt;
  // The region is ignored from here on: "en_US" and "en_GB" both give 0x0409.
  return static_cast<std::uint16_t>(it->second | (1u << 10));  // SUBLANG_DEFAULT
}

std::optional<std::uint16_t> ui_language_id() {
#ifdef _WIN32
  LANGID id = GetUserDefaultUILanguage();
  if (id == 0) return std::nullopt;
  return static_cast<std::uint16_t>(id);
#else
  // Same precedence as the C library's message catalogues.
  for (const char* var : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s(v);
    // LANGUAGE may hold a list such as "ko:en", of which only the first entry counts. The first
    // non-empty variable decides alone: with LC_ALL set to "C" the answer is nothing, even if LANG
    // names a language.
    if (std::string(var) == "LANGUAGE") s = s.substr(0, s.find(':'));
    return langid_from_locale(s);
  }
  return std::nullopt;
#endif
}

std::optional<std::pair<int, int>> screen_size() {
#ifdef _WIN32
  const int w = GetSystemMetrics(SM_CXSCREEN), h = GetSystemMetrics(SM_CYSCREEN);
  if (w > 0 && h > 0) return std::make_pair(w, h);
#endif
  return std::nullopt;
}

bool copy_file_over(const fs::path& from, const fs::path& to, std::error_code& ec) {
  ec.clear();
#ifdef _WIN32
  // Keeps the times and attributes (read-only among them) itself.
  if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    ec = std::error_code(static_cast<int>(GetLastError()), std::system_category());
    return false;
  }
  return true;
#else
  if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec)) return false;
  // Each later step runs only while ec is clear, because a successful call would otherwise wipe
  // the earlier error. When one of them fails the answer is false although the contents of `to`
  // have already been replaced.
  const auto perms = fs::status(from, ec).permissions();
  if (!ec) fs::permissions(to, perms, fs::perm_options::replace, ec);
  const auto when = ec ? fs::file_time_type{} : fs::last_write_time(from, ec);
  if (!ec) fs::last_write_time(to, when, ec);
  return !ec;
#endif
}

}  // namespace brisquel::platform
