#pragma once
// The walk's eyes and hands on the real program: waits on the window's
// state as the program writes it (each state seen on the way checked for
// raw message keys and the generic error), and clicks widgets by name once
// the screen shows them still. Shared by the walk programs.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/build_paths.h"
#include "walk/walk_rig.h"

namespace brisquel::testing {

using nlohmann::json;

// Every message table of the program, by language.
inline std::map<std::string, json> load_tables() {
  std::map<std::string, json> out;
  namespace fs = std::filesystem;
  for (const auto& e : fs::directory_iterator(fs::path(brisquel::build_paths::resources_dir) / "i18n")) {
    if (e.path().extension() != ".json") continue;
    std::ifstream in(e.path());
    out[e.path().stem().string()] = json::parse(in, nullptr, false);
  }
  return out;
}

// Texts of everything the state shows: widgets, dialogs, menus, the title.
inline std::vector<std::string> shown_texts(const json& st) {
  std::vector<std::string> out{st.value("title", "")};
  auto widgets = [&](const json& list) {
    for (const auto& w : list)
      if (w.value("shown", false) && !w.value("text", "").empty()) out.push_back(w.value("text", ""));
  };
  widgets(st.value("widgets", json::array()));
  for (const auto& d : st.value("dialogs", json::array())) {
    out.push_back(d.value("title", ""));
    widgets(d.value("widgets", json::array()));
  }
  for (const auto& m : st.value("menus", json::array())) out.push_back(m.value("text", ""));
  return out;
}

// A template of a message table as a pattern: each "{name}" becomes a group.
inline std::regex template_pattern(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]*+?\\])");
  std::string esc = std::regex_replace(text, special, R"(\$&)");
  esc = std::regex_replace(esc, std::regex(R"(\{[a-z_]+\})"), "(.+?)");
  return std::regex(esc);
}

// The sum a money text stands for ("₩-7,000", "-₩7,000" are both -7000).
inline double money_value(const std::string& text) {
  std::string digits;
  bool minus = false;
  for (char c : text) {
    if (c == '-') minus = true;
    if ((c >= '0' && c <= '9') || c == '.') digits += c;
  }
  return digits.empty() ? 0 : (minus ? -1 : 1) * std::stod(digits);
}

class Walk {
 public:
  explicit Walk(WalkRig& rig) : rig_(rig), tables_(load_tables()) {
    for (const auto& [lang, table] : tables_)
      if (table.is_object())
        for (const auto& [k, v] : table.items()) keys_.insert(k);
  }

  // Whatever the walk saw is reported, also when it stopped half way.
  ~Walk() {
    for (const auto& f : faults_) ADD_FAILURE() << f;
  }

  // Text of `key` in the language shown.
  std::string t(const std::string& key) const {
    auto it = tables_.find(lang_);
    return it != tables_.end() ? it->second.value(key, key) : key;
  }

  // Waits until `pred` holds for the window's state (read as often as it is
  // written); every state seen on the way is checked for raw keys and the
  // generic error. False, with a note, at the deadline or when the program
  // ended.
  bool wait(const std::string& what, const std::function<bool(const json&)>& pred, double seconds = 45) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (true) {
      json st = rig_.state();
      if (st.is_object()) {
        last_ = st;
        lang_ = st.value("lang", lang_);
        check(st);
        if (pred(st)) return true;
      }
      if (std::chrono::steady_clock::now() >= end) break;
      if (auto rc = rig_.wait_program(0.1)) {
        ADD_FAILURE() << "the program ended (" << *rc << ") while waiting for " << what;
        return false;
      }
    }
    if (quiet_) return false;
    ADD_FAILURE() << "timed out waiting for " << what << "; the window showed:\n" << summary(last_);
    return false;
  }

  // Runs `f` with its timed-out waits counted as no failure.
  bool quietly(const std::function<bool()>& f) {
    quiet_ = true;
    const bool ok = f();
    quiet_ = false;
    return ok;
  }

  // The shown widget named `name` (or, with `text`, whose text is that).
  // `on_screen`: only one the screen shows (not scrolled out of view).
  static const json* find(const json& st, const std::string& name, const std::string& text = "", bool on_screen = true) {
    if (!st.contains("widgets")) return nullptr;
    for (const auto& w : st.at("widgets")) {  // a reference into `st`: value() would copy
      if (on_screen && !w.value("shown", false)) continue;
      if (!name.empty() && w.value("name", "") != name) continue;
      if (!text.empty() && w.value("text", "") != text) continue;
      return &w;
    }
    return nullptr;
  }
  static bool usable(const json& st, const std::string& name, const std::string& text = "") {
    const json* w = find(st, name, text);
    if (!w || !w->value("enabled", false)) return false;
    // Enough of it on the screen to be aimed at (the whole of a small one).
    const json seen = w->value("seen", json::object());
    return seen.value("h", 0) >= std::min(w->value("h", 0), 12) && seen.value("w", 0) > 0;
  }

  // Waits until the widget can be used, scrolling the window's content
  // while it is hidden below, and clicks the middle of what the screen shows
  // of it once two reads a few frames apart place it alike.
  bool click(const std::string& name, const std::string& text = "") {
    const std::string what = name.empty() ? "\"" + text + "\"" : name;
    if (!wait(what + " in the window", [&](const json& st) { return find(st, name, text, false); })) return false;
    json at;
    int seq = -1;
    auto steady = [&](const json& st) {
      if (!usable(st, name, text)) {
        at = json();
        return false;
      }
      const json now = find(st, name, text)->value("seen", json());
      const int n = st.value("seq", 0);
      if (now != at) {
        at = now;
        seq = n;
        return false;
      }
      return n >= seq + 2;
    };
    for (int step = 0; step < 30; ++step) {
      if (quietly([&] { return wait(what + " on the screen", steady, step ? 2 : 5); })) break;
      if (at.is_null()) {
        // Hidden in the scroll area: one wheel step down over the window.
        const json win = last_.value("window", json::object());
        rig_.wheel(win.value("x", 0) + win.value("w", 0) / 2, win.value("y", 0) + win.value("h", 0) / 2, 5);
      }
    }
    if (!wait(what + " on the screen", steady, 5)) return false;
    return rig_.click(at.value("x", 0) + at.value("w", 0) / 2, at.value("y", 0) + at.value("h", 0) / 2);
  }

  // Clicks `name` until `done` holds. A section drawn when the service
  // answers can move the widget between the last steady read and the
  // press, so a press that does not take is made again, as a user would.
  // Only for presses that are harmless twice.
  bool press_until(const std::string& name, const std::string& what, const std::function<bool(const json&)>& done) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt) std::cout << "the press of " << name << " did not take; again\n";
      const bool pressed = attempt ? quietly([&] { return click(name); }) : click(name);
      if (quietly([&] { return wait(what, done, 15); })) return true;
      if (!pressed && !attempt) return false;
    }
    return wait(what, done, 1);
  }

  // Opens the menu by clicking `opener` and picks the item whose data is
  // `data`, until `done` holds. The pointer goes to the item once two reads
  // a few frames apart place it alike (a pop-up may move as it opens), and
  // clicks once the menu lights it; a menu that does not show, or a pick
  // that does not take, is tried again, as a user would.
  bool pick_from_menu(const std::string& opener, const std::string& data, const std::function<bool(const json&)>& done) {
    auto item_in = [&](const json& st) {
      for (const auto& m : st.value("menus", json::array()))
        if (m.value("data", "") == data) return m;
      return json();
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (attempt) std::cout << "the pick of " << data << " from " << opener << " did not take; again\n";
      if (!click(opener)) return false;
      json item, seen_at;
      int seq = -1;
      const bool steady = quietly([&] {
        return wait("the menu item " + data, [&](const json& st) {
          json now = item_in(st);
          if (now.is_null()) return false;
          const int n = st.value("seq", 0);
          if (now != item) {
            item = now;
            seq = n;
            return false;
          }
          return n >= seq + 2;
        }, 15);
      });
      if (!steady) continue;
      // Pointed at first: the click goes in once the menu shows the item lit.
      rig_.move(item.value("x", 0) + item.value("w", 0) / 2, item.value("y", 0) + item.value("h", 0) / 2);
      const bool lit = quietly([&] {
        return wait("the menu item " + data + " lit", [&](const json& st) { return item_in(st).value("active", false); }, 10);
      });
      if (!lit) continue;
      rig_.click_here();
      if (quietly([&] { return wait("the pick of " + data, done, 15); })) return true;
    }
    return wait("the pick of " + data, done, 1);
  }

  static std::string text_of(const json& st, const std::string& name) {
    const json* w = find(st, name);
    return w ? w->value("text", "") : "";
  }

  const json& last() const { return last_; }

  static std::string summary(const json& st) {
    std::string out = st.value("state", "?") + " / " + st.value("run_state", "?") + " / " + st.value("lang", "?") + "\n";
    for (const auto& text : shown_texts(st)) out += "  " + text.substr(0, 160) + "\n";
    return out;
  }

 private:
  // Raw message keys and the generic error, in any language.
  void check(const json& st) {
    static const std::regex token(R"([a-z][a-z0-9]*(?:_[a-z0-9]+)+)");
    const std::string generic = t("err_generic");
    for (const auto& text : shown_texts(st)) {
      for (auto it = std::sregex_iterator(text.begin(), text.end(), token); it != std::sregex_iterator(); ++it)
        if (keys_.count(it->str())) note("raw key " + it->str() + " in \"" + text + "\"", st);
      if (!generic.empty() && generic != "err_generic" && text.find(generic) != std::string::npos)
        note("the generic error in \"" + text + "\"", st);
    }
  }
  void note(const std::string& fault, const json& st) {
    if (seen_.insert(fault).second) faults_.push_back(fault + " (" + st.value("state", "") + "/" + st.value("run_state", "") + ")");
  }

  WalkRig& rig_;
  std::map<std::string, json> tables_;
  std::set<std::string> keys_, seen_;
  std::vector<std::string> faults_;
  std::string lang_ = "ko";
  json last_;
  bool quiet_ = false;
};

}  // namespace brisquel::testing
