/*
 * Checks one language's message table against the key list and the Korean table, and returns what
 * is wrong as text so that a test can report it all at once. The key list is parsed on first use
 * and then shared. table_faults() walks it key by key, comparing placeholders, brace forms, line
 * breaks and letters, and afterwards looks for table keys that the list does not hold. Faults in a
 * table are collected, not thrown; a key list that cannot be opened does throw.
 */
#include "catalogue_rules.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include "support/build_paths.h"

namespace brisquel::i18n::checks {

// The lambda runs once, when the static is first needed. If it throws, the static stays
// uninitialised and the next call tries again.
const std::vector<KeySpec>& catalogue_keys() {
  static const std::vector<KeySpec> keys = [] {
    std::ifstream in(std::string(brisquel::build_paths::fixtures_dir) + "/i18n/catalogue_keys.txt");
    if (!in) throw std::runtime_error("catalogue_keys.txt missing");
    std::vector<KeySpec> out;
    bool looked_up = true;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) continue;
      if (line[0] == '#') {
        // A '#' line before the first key is just a heading, but any later one switches all
        // following keys to not looked up. A remark placed between keys of the first section would
        // therefore move the rest of them out of it.
        if (!out.empty()) looked_up = false;  // the second section: keys no code looks up
        continue;
      }
      std::istringstream words(line);
      KeySpec k;
      k.looked_up = looked_up;
      // The first word is the key and the others are its placeholder names: "k a b" gives key k
      // with names a and b.
      words >> k.key;
      for (std::string n; words >> n;) k.names.push_back(n);
      out.push_back(std::move(k));
    }
    return out;
  }();
  return keys;
}

// A key added here needs its one line break in every language, since table_faults() applies the
// set whatever the language is.
const std::set<std::string>& line_break_keys() {
  static const std::set<std::string> keys = {
      "ask_reopen_chrome",     "ask_reopen_lobby",     "ask_reopen_expired",      "reopen_failed",
      "need_stake_login",      "cannot_start_no_shape", "cannot_start_no_rule",   "cannot_start_no_amounts",
      "cannot_start_below_min", "recovery_help",       "tie_hint",                "banker_fee_hint",
      "vesk_pick1_desc",
  };
  return keys;
}

std::vector<std::string> placeholder_names(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& p : placeholders(text))
    if (p.valid) out.push_back(p.signed_int ? p.name + ":+d" : p.name);
  // Sorting lets translations put placeholders in a different order: "{secs} {grew:+d}" and
  // "{grew:+d} {secs}" both give grew:+d, secs.
  std::sort(out.begin(), out.end());
  return out;
}

namespace {

// Whether the UTF-8 text holds a Hangul letter (syllables, jamo of every
// block, compatibility jamo).
bool has_hangul(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // The lead byte gives its low bits and each following byte adds six. For 입, bytes EC 9E 85,
    // that is 0xC, then 0x31E, then 0xC785, which falls in the syllable range.
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    // The size test keeps a sequence cut off at the end of the text from reading past it.
    for (std::size_t k = 1; k < n && i + k < s.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if ((cp >= 0x1100 && cp <= 0x11FF) || (cp >= 0x3130 && cp <= 0x318F) || (cp >= 0xA960 && cp <= 0xA97F) ||
        (cp >= 0xAC00 && cp <= 0xD7FF))
      return true;
  }
  return false;
}

std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : ",") + x;
  return "[" + s + "]";
}

}  // namespace

std::vector<std::string> table_faults(std::string_view lang, const Table& table, const Table& ko) {
  std::vector<std::string> faults;
  auto fault = [&](const std::string& key, const std::string& what) { faults.push_back(key + ": " + what); };

  std::map<std::string, std::string> texts;
  // emplace keeps the first text of a repeated key, so the later checks look at that one.
  for (const auto& [k, v] : table)
    if (!texts.emplace(k, v).second) fault(k, "appears twice");
  std::map<std::string, std::string> ko_texts(ko.begin(), ko.end());

  std::set<std::string> listed;
  for (const auto& spec : catalogue_keys()) {
    listed.insert(spec.key);
    auto it = texts.find(spec.key);
    if (it == texts.end()) {
      fault(spec.key, "missing");
      // With no text there is nothing more to check, so a missing key gives this one fault.
      continue;
    }
    const std::string& text = it->second;
    std::vector<std::string> want = spec.names;
    std::sort(want.begin(), want.end());
    std::vector<std::string> got = placeholder_names(text);
    if (spec.looked_up) {
      // The list gives each name once; a text may repeat one.
      std::vector<std::string> got_set = got;
      // unique() drops only neighbouring repeats, which is enough because got is sorted. A text
      // with {n} twice gives got [n,n] and got_set [n].
      got_set.erase(std::unique(got_set.begin(), got_set.end()), got_set.end());
      if (got_set != want) fault(spec.key, "placeholders " + joined(got) + ", expected " + joined(want));
    }
    // Here repeats count, so a translation that uses {n} once where Korean has it twice fails even
    // though it passed the list check. Keys not looked up get their placeholder check only here.
    if (lang != "ko" && ko_texts.count(spec.key)) {
      std::vector<std::string> ko_names = placeholder_names(ko_texts[spec.key]);
      if (got != ko_names) fault(spec.key, "placeholders " + joined(got) + " differ from Korean " + joined(ko_names));
    }
    for (const auto& p : placeholders(text)) {
      if (!p.valid) fault(spec.key, "brace form \"" + text.substr(p.pos, p.len) + "\" is not a placeholder");
      else if (p.signed_int && (spec.key != SIGNED_KEY || text.substr(p.pos, p.len) != SIGNED_FORM))
        fault(spec.key, "signed form \"" + text.substr(p.pos, p.len) + "\" is only for " + std::string(SIGNED_FORM) +
                            " in " + std::string(SIGNED_KEY));
    }
    auto breaks = std::count(text.begin(), text.end(), '\n');
    bool wants_break = line_break_keys().count(spec.key) > 0;
    if (wants_break && breaks != 1) fault(spec.key, "needs exactly one line break, has " + std::to_string(breaks));
    if (!wants_break && breaks) fault(spec.key, "holds a line break");
    if (text.find('\r') != std::string::npos) fault(spec.key, "holds a carriage return");
    if (lang != "ko" && has_hangul(text)) fault(spec.key, "holds Korean letters");
  }
  // Runs last because listed is complete only after the loop above.
  for (const auto& [k, v] : texts)
    if (!listed.count(k)) fault(k, "is not a catalogue key");
  return faults;
}

}  // namespace brisquel::i18n::checks
