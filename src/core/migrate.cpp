#include "core/migrate.h"

#include <algorithm>
#include <string_view>
#include <system_error>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/error_log.h"
#include "core/fileio.h"
#include "core/install.h"
#include "core/jsonx.h"
#include "core/text.h"
#include "platform/os.h"
#include "platform/owner.h"
#include "platform/process.h"

namespace fs = std::filesystem;

namespace brisquel::core::migrate {

namespace {

constexpr std::string_view NEW_SETTINGS = "data/settings.json";
constexpr std::string_view OLD_SETTINGS = "velmora_settings.json";
constexpr std::string_view PROFILE = "chrome_profile";
// Settled bets the service has not accepted yet: moved, never copied, so
// that no bet is uploaded by two copies.
constexpr std::string_view OUTBOX = "bets_outbox.json";
// The blackjack journal: copied like bets.csv.
constexpr std::string_view BJ_JOURNAL = "bj_bets.csv";

bool present(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

bool starts_with_brisquel(const fs::path& p) {
  std::string n = core::lower_ascii(p.filename().string());
  return n.rfind("brisquel", 0) == 0;
}

// Sub-folders of `dir` whose names begin with "brisquel" (any case); nothing
// when it cannot be listed.
std::vector<fs::path> brisquel_children(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code e2;
    if (it->is_directory(e2) && starts_with_brisquel(it->path())) out.push_back(it->path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Absolute, normal, lower-case: two spellings of one folder compare equal.
std::string folder_key(const fs::path& p) {
  std::error_code ec;
  fs::path a = fs::absolute(p, ec).lexically_normal();
  std::string s = (ec ? p : a).generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return core::lower_ascii(s);
}

// Copies one file with its times; false on any failure.
bool copy_with_times(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  return platform::copy_file_over(from, to, ec);
}

// Moves the older copy's outbox to `ours`. When we already keep one, the
// two lists become one (theirs first, being older) and theirs is deleted;
// a file that is not a whole list stays where it is. True when moved.
bool take_outbox(const fs::path& theirs, const fs::path& ours) {
  std::error_code ec;
  if (!present(ours)) {
    fs::rename(theirs, ours, ec);
    if (!ec) return true;
    // Another drive: copy, then delete theirs; undo the copy when theirs stays.
    if (!copy_with_times(theirs, ours)) return false;
    ec.clear();
    if (fs::remove(theirs, ec) && !ec) return true;
    fs::remove(ours, ec);
    return false;
  }
  auto their_text = read_file(theirs), our_text = read_file(ours);
  if (!their_text || !our_text) return false;
  auto their_rows = jsonx::parse(*their_text);
  auto our_rows = jsonx::parse(*our_text);
  if (!their_rows.is_array() || !our_rows.is_array()) return false;
  for (auto& r : our_rows) their_rows.push_back(std::move(r));
  if (!atomic_write(ours, their_rows.dump(-1, ' ', true, nlohmann::json::error_handler_t::replace))) return false;
  if (fs::remove(theirs, ec) && !ec) return true;
  atomic_write(ours, *our_text);  // theirs could not go: ours as it was, or the bets would go out twice
  return false;
}

struct Candidate {
  fs::file_time_type changed;
  fs::path folder;
  bool new_layout;
};

// Whether `folder` and each step of `rel` below it belong to this user, none
// of them a link: a folder of another user, or a link out of ours, could
// hand us anything.
bool users_all_the_way(const fs::path& folder, const fs::path& rel) {
  fs::path at = folder;
  if (!platform::owned_by_user(at)) return false;
  for (const auto& part : rel) {
    at /= part;
    if (!platform::owned_by_user(at)) return false;
  }
  return true;
}

std::string refusal(const fs::path& what, std::string_view why) {
  return what.string() + " (" + std::string(why) + ")";
}

// Takes the keys that name this computer's programs out of an adopted
// settings file: a copy beside ours must not choose what we start.
void drop_machine_paths(const fs::path& file, Adoption& out) {
  auto text = read_file(file);
  if (!text) return;
  auto doc = jsonx::parse<config::Settings>(*text);
  if (!doc.is_object()) return;  // unreadable: the settings reader keeps it aside and reads none of it
  bool dropped = false;
  for (std::string_view key : config::MACHINE_PATH_KEYS) {
    if (!doc.contains(key)) continue;
    doc.erase(std::string(key));
    out.refused.push_back(std::string(key) + " (a program of this computer)");
    dropped = true;
  }
  if (dropped) atomic_write(file, doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
}

// One error.log line: what came from where, and what was left and why.
void say(const Adoption& a) {
  if (a.got.empty() && a.refused.empty()) return;
  std::string line = a.from.empty() ? "nothing adopted" : "adopted from " + a.from.string() + ":";
  for (std::size_t i = 0; i < a.got.size(); ++i) line += (i ? ", " : " ") + a.got[i];
  if (!a.refused.empty()) {
    line += "; refused:";
    for (std::size_t i = 0; i < a.refused.size(); ++i) line += (i ? ", " : " ") + a.refused[i];
  }
  log_error("adopt", line);
}

}  // namespace

std::vector<std::string> migrate_old_names(const fs::path& base) {
  std::vector<std::string> moved;
  fs::path data = base / "data";
  for (const auto& f : config::DATA_FILES) {
    fs::path old_path = base / f.old_name;
    fs::path new_path = data / f.name;
    if (!present(old_path) || present(new_path)) continue;
    std::error_code ec;
    fs::create_directories(data, ec);
    fs::rename(old_path, new_path, ec);
    if (!ec) moved.emplace_back(f.name);
  }
  return moved;
}

std::vector<std::string> migrate_old_names() { return migrate_old_names(config::base_dir()); }

std::optional<Adoption> adopt_old_data() {
  try {
    std::error_code ec;
    fs::path base = fs::absolute(config::base_dir(), ec).lexically_normal();
    if (ec) base = config::base_dir();
    while (base.has_relative_path() && base.filename().empty()) base = base.parent_path();
    migrate_old_names(base);
    fs::path data = base / "data";
    if (present(base / NEW_SETTINGS)) return std::nullopt;  // never adopted twice

    std::vector<fs::path> levels;
    fs::path up = base;
    for (int i = 0; i < 2 && up.has_relative_path(); ++i) {
      up = up.parent_path();
      levels.push_back(up);
    }
    std::vector<fs::path> folders;
    for (const auto& level : levels) {
      folders.push_back(level);
      for (const auto& child : brisquel_children(level)) {
        folders.push_back(child);
        for (const auto& grandchild : brisquel_children(child)) folders.push_back(grandchild);
      }
    }
    Adoption out;
    std::vector<std::string> seen{folder_key(base)};
    std::vector<Candidate> found;
    for (const auto& f : folders) {
      std::string key = folder_key(f);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      for (bool new_layout : {true, false}) {
        const std::string_view rel = new_layout ? NEW_SETTINGS : OLD_SETTINGS;
        fs::path s = f / rel;
        std::error_code e2;
        if (!fs::is_regular_file(s, e2)) continue;
        if (!users_all_the_way(f, rel)) {
          out.refused.push_back(refusal(f, "another user's or a link"));
          break;
        }
        auto t = fs::last_write_time(s, e2);
        if (!e2) found.push_back({t, f, new_layout});
        break;
      }
    }
    if (found.empty()) {
      say(out);
      return std::nullopt;
    }
    const Candidate& pick = *std::max_element(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
      if (a.changed != b.changed) return a.changed < b.changed;
      return a.folder.generic_string() < b.folder.generic_string();
    });

    out.from = pick.folder;
    // The older copy's file `name` as a path below its folder.
    auto theirs = [&](std::string_view new_name, std::string_view old_name) {
      return pick.new_layout ? fs::path("data") / new_name : fs::path(old_name);
    };
    // Whether the file may be taken; a file of another user is noted.
    auto takeable = [&](const fs::path& rel) {
      if (!present(pick.folder / rel)) return false;
      if (users_all_the_way(pick.folder, rel)) return true;
      out.refused.push_back(refusal(pick.folder / rel, "another user's or a link"));
      return false;
    };
    for (const auto& f : config::DATA_FILES) {
      const fs::path rel = theirs(f.name, f.old_name);
      fs::path dst = data / f.name;
      if (present(dst) || !takeable(rel)) continue;
      std::error_code e2;
      fs::create_directories(data, e2);
      if (!copy_with_times(pick.folder / rel, dst)) continue;
      out.got.emplace_back(f.name);
      if (f.name == "settings.json") drop_machine_paths(dst, out);
    }
    for (std::string_view name : {OUTBOX, BJ_JOURNAL}) {
      const fs::path rel = theirs(name, name);
      fs::path dst = data / name;
      if (!fs::is_regular_file(pick.folder / rel, ec) || !takeable(rel)) continue;
      fs::create_directories(data, ec);
      bool taken = name == OUTBOX ? take_outbox(pick.folder / rel, dst) : !present(dst) && copy_with_times(pick.folder / rel, dst);
      if (taken) out.got.emplace_back(name);
    }
    // The address the password goes to is the user's own choice in this
    // folder, never one found beside it.
    for (std::string_view name : {config::SERVER_FILE, config::SERVER_FILE_OLD})
      if (present(pick.folder / name)) out.refused.push_back(refusal(pick.folder / name, "a service address"));
    fs::path our_profile = base / PROFILE;
    if (is_folder(pick.folder / PROFILE) && !present(our_profile) && takeable(PROFILE)) {
      const fs::path their_profile = pick.folder / PROFILE;
      std::error_code e2;
      fs::rename(their_profile, our_profile, e2);
      if (e2) {
        // Another drive or a busy file: the older copy keeps its profile.
        e2.clear();
        fs::copy(their_profile, our_profile, fs::copy_options::recursive, e2);
      }
      if (!e2) out.got.emplace_back(PROFILE);
    }
    say(out);
    return out;
  } catch (...) {
    return std::nullopt;  // adoption is a courtesy; the program starts without it
  }
}

#ifdef _WIN32

namespace {

// Fixed text: the three values arrive in the child's environment, so no
// folder name can end a literal or add a command.
constexpr std::string_view SHORTCUT_SCRIPT =
    "$ErrorActionPreference='Stop'; "
    "$lnk=$env:BRISQUEL_LNK; $exe=$env:BRISQUEL_EXE; $dir=$env:BRISQUEL_DIR; "
    "$sh=New-Object -ComObject WScript.Shell; "
    "if (Test-Path -LiteralPath $lnk) { $s=$sh.CreateShortcut($lnk); "
    "if ($s.TargetPath -and (Test-Path -LiteralPath $s.TargetPath)) { exit 0 } }; "
    "$s=$sh.CreateShortcut($lnk); $s.TargetPath=$exe; $s.WorkingDirectory=$dir; "
    "$s.IconLocation=$exe+',0'; $s.Save()";

bool make_shortcut(const fs::path& link, const fs::path& exe) {
  auto utf8 = [](const fs::path& p) {
    auto u = p.u8string();
    return std::string(u.begin(), u.end());
  };
  platform::run_hidden("powershell",
                       {"-NoProfile", "-NonInteractive", "-WindowStyle", "Hidden", "-Command", std::string(SHORTCUT_SCRIPT)},
                       {{"BRISQUEL_LNK", utf8(link)}, {"BRISQUEL_EXE", utf8(exe)}, {"BRISQUEL_DIR", utf8(exe.parent_path())}},
                       20000);
  return present(link);
}

constexpr std::string_view LINK_EXT = ".lnk";

}  // namespace

#else

namespace {

// A value of the Desktop Entry "string" type: backslash and control
// characters escaped.
std::string entry_string(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string entry_unstring(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out.push_back(s[i]);
      continue;
    }
    char c = s[++i];
    out.push_back(c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c);
  }
  return out;
}

// One Exec argument: quoted, the four reserved characters escaped inside the
// quotes, a literal percent doubled (it would start a field code).
std::string exec_arg(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    if (c == '%') out.push_back('%');
    out.push_back(c);
  }
  return out + "\"";
}

// The program an Exec value starts (its first argument).
std::string exec_program(std::string_view value) {
  std::string v = entry_unstring(value);
  std::string arg;
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  if (i < v.size() && v[i] == '"') {
    for (++i; i < v.size() && v[i] != '"'; ++i) {
      if (v[i] == '\\' && i + 1 < v.size()) ++i;
      arg.push_back(v[i]);
    }
  } else {
    for (; i < v.size() && v[i] != ' '; ++i) arg.push_back(v[i]);
  }
  std::string out;
  for (size_t k = 0; k < arg.size(); ++k) {
    out.push_back(arg[k]);
    if (arg[k] == '%' && k + 1 < arg.size() && arg[k + 1] == '%') ++k;
  }
  return out;
}

// The target of an existing entry, or nothing.
std::optional<fs::path> entry_target(const fs::path& link) {
  auto text = core::read_file(link);
  if (!text) return std::nullopt;
  size_t start = 0;
  bool in_entry = false;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    start = end + 1;
    if (!line.empty() && line.front() == '[') in_entry = line == "[Desktop Entry]";
    else if (in_entry && line.rfind("Exec=", 0) == 0) return fs::path(exec_program(line.substr(5)));
  }
  return std::nullopt;
}

bool make_shortcut(const fs::path& link, const fs::path& exe) {
  if (auto target = entry_target(link)) {
    std::error_code ec;
    if (!target->empty() && fs::is_regular_file(*target, ec)) return true;
  }
  std::string doc = "[Desktop Entry]\nType=Application\nName=" + entry_string(link.stem().string()) +
                    "\nExec=" + entry_string(exec_arg(exe.string())) +
                    "\nPath=" + entry_string(exe.parent_path().string()) +
                    "\nIcon=" + entry_string(exe.string()) + "\nTerminal=false\n";
  if (!core::atomic_write(link, doc)) return false;
  std::error_code ec;
  fs::permissions(link, fs::perms::owner_exec, fs::perm_options::add, ec);  // desktops run only trusted entries
  return present(link);
}

constexpr std::string_view LINK_EXT = ".desktop";

}  // namespace

#endif

bool ensure_desktop_shortcut(std::optional<fs::path> exe, std::optional<fs::path> desktop, const std::string& name) {
  try {
    if (!exe) {
      if (!install::packaged()) return false;
      exe = platform::exe_path();
    }
    if (exe->empty() || !present(*exe)) return false;
    fs::path dir = desktop ? *desktop : platform::desktop_dir();
    return make_shortcut(dir / (name + std::string(LINK_EXT)), *exe);
  } catch (...) {
    return false;
  }
}

}  // namespace brisquel::core::migrate
