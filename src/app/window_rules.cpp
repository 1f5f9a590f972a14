/*
 * Works out the window's start values and geometry from the settings document and the numbers
 * passed in, without touching a window. Some functions read the document into editing values,
 * others change it in place and return true when it needs saving. For geometry, stored text goes
 * through parse_geom into place_geom, and fit_area has the last word on size and position for both
 * a restored window and a rescaled one. Only ScaleWalk keeps state between calls.
 */
#include "app/window_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/jsonx.h"
#include "core/num.h"
#include "platform/os.h"

namespace brisquel::app {

namespace jx = core::jsonx;
using Json = nlohmann::ordered_json;

std::string first_lang(std::optional<std::uint16_t> langid) {
  if (!langid) return "ko";
  // The low ten bits are the primary language: 0x0412 & 1023 is 18, so Korean in any region
  // matches.
  switch (*langid & 1023) {
    case 18: return "ko";
    case 17: return "ja";
    case 22: return "pt";
    case 42: return "vi";
    case 25: return "ru";
    case 30: return "th";
    case 33: return "id";
    case 31: return "tr";
    case 8: return "el";
    case 9: return "en";
    case 4:
      // Taiwan, Hong Kong and Macao write Traditional Chinese.
      return (*langid == 0x404 || *langid == 0xC04 || *langid == 0x1404) ? "zh" : "cn";
    default: return "en";
  }
}

std::string _first_lang() { return first_lang(platform::ui_language_id()); }

namespace {

std::string text_or(const Json& s, std::string_view key, std::string_view def) {
  const Json* v = jx::get(s, key);
  return v && v->is_string() ? v->get<std::string>() : std::string(def);
}

}  // namespace

EditState edit_state_of(const config::Settings& s) {
  EditState e;
  // Each cast assigns one base part of EditState, so the two readers fill their own fields and
  // leave the room fields at their defaults for text_or.
  static_cast<view::MethodEdit&>(e) = view::method_edit_of(s);
  static_cast<view::BetFields&>(e) = view::bet_fields_of(s);
  e.room_mode = text_or(s, "room_mode", e.room_mode);
  e.sel_room = text_or(s, "sel_room", e.sel_room);
  return e;
}

void reload_edit(EditState& e, const config::Settings& s) {
  if (!s.is_object()) return;
  // The whole document is read and normalised first, then only members whose key is present are
  // copied. Unsaved edits under absent keys therefore survive instead of falling back to defaults.
  const EditState fresh = edit_state_of(s);
  auto take = [&](const char* key, auto member) {
    if (s.contains(key)) e.*member = fresh.*member;
  };
  take("edit_seq", &EditState::pat_seq);
  take("edit_bet", &EditState::pat_bet);
  take("edit_patmode", &EditState::pat_mode);
  take("edit_pj", &EditState::pj_seq);
  take("edit_pj_adv", &EditState::pj_adv);
  take("edit_seat", &EditState::seat_seq);
  take("room_mode", &EditState::room_mode);
  take("sel_room", &EditState::sel_room);
  take("bet_base", &EditState::bet_base);
  take("bet_method", &EditState::bet_method);
  take("martin_mult", &EditState::martin_mult);
  take("martin_steps", &EditState::martin_steps);
  take("tie_on", &EditState::tie_on);
  take("paroli_on", &EditState::paroli_on);
  take("paroli_n", &EditState::paroli_n);
  take("banker_fee", &EditState::banker_fee);
  take("banker_rate", &EditState::banker_rate);
  take("round_mode", &EditState::round_mode);
  take("active_bet", &EditState::active_bet);
}

bool complete_patterns(config::Settings& s) {
  if (!s.is_object() || !s.contains("patterns") || !s["patterns"].is_array()) return false;
  bool changed = false;
  for (auto& p : s["patterns"]) {
    if (!p.is_object()) continue;
    for (auto [key, def] : {std::pair<const char*, Json>{"on", false}, {"type", "shape"}, {"mode", "wait"}}) {
      // Only absence counts: a key present with null or another kind of value is left as it is.
      if (!p.contains(key)) {
        p[key] = def;
        changed = true;
      }
    }
  }
  return changed;
}

bool name_shipped_methods(config::Settings& s, const i18n::Strings& tables, std::string_view from,
                          std::string_view to) {
  if (!s.is_object() || from == to) return false;
  const auto from_t = tables.find(std::string(from)), to_t = tables.find(std::string(to));
  if (from_t == tables.end() || to_t == tables.end()) return false;
  // Old name -> new name; a key either table lacks renames nothing.
  std::vector<std::pair<std::string, std::string>> names;
  for (std::string_view key : SHIPPED_NAME_KEYS) {
    const auto a = from_t->second.find(std::string(key)), b = to_t->second.find(std::string(key));
    // An empty old name is skipped, as it would otherwise rename every entry whose name is empty.
    if (a != from_t->second.end() && b != to_t->second.end() && !a->second.empty()) names.emplace_back(a->second, b->second);
  }
  bool changed = false;
  for (const char* list : {"bet_tables", "patterns"}) {
    Json* l = s.contains(list) ? &s[list] : nullptr;
    if (!l || !l->is_array()) continue;
    for (auto& e : *l) {
      if (!e.is_object() || !e.contains("name") || !e["name"].is_string()) continue;
      const std::string name = e["name"].get<std::string>();
      for (const auto& [old_name, new_name] : names)
        if (name == old_name && name != new_name) {
          e["name"] = new_name;
          changed = true;
          // The first matching pair wins; without this, a later pair with the same old name would
          // overwrite the result.
          break;
        }
    }
  }
  return changed;
}

bool migrate_scale(config::Settings& s) {
  if (!s.is_object()) return false;
  if (jx::is_true(s, "ui_scale_v3")) return false;
  const Json* stored = jx::get(s, "ui_scale");
  const bool unset = !stored || !jx::truthy(*stored) || jx::as_num(*stored) == 0.0;
  // Example: scale 100 with "1000x800+120+20" becomes 70 with "700x560+120+20".
  if (unset || jx::as_num(*stored) == 100.0) {
    s["ui_scale"] = 70;
    if (const Json* g = jx::get(s, "win_geom"); g && g->is_string()) {
      // The position part is kept as written.
      const std::string text = g->get<std::string>();
      if (auto geom = parse_geom(text)) {
        // A successful parse guarantees a sign in the text, so the search always finds where the
        // position starts.
        const std::string pos = text.substr(text.find_first_of("+-"));
        s["win_geom"] = std::to_string(int(geom->w * 0.7)) + "x" + std::to_string(int(geom->h * 0.7)) + pos;
      }
    }
  }
  // Set even when the percentage was kept, so a 100 chosen later is not shrunk on the next start.
  s["ui_scale_v3"] = true;
  return true;
}

std::optional<Geom> parse_geom(std::string_view text) {
  // Parts begin at every sign: "500x600+-5+20" has four and is refused.
  std::vector<std::string> parts{""};
  for (char c : text) {
    if (c == '+' || c == '-') parts.emplace_back();
    parts.back() += c;
  }
  // "500x600+10-20" splits into "500x600", "+10" and "-20"; the sign stays with its number.
  if (parts.size() != 3) return std::nullopt;
  auto x = parts[0].find('x');
  if (x == std::string::npos) return std::nullopt;
  auto w = core::parse_integer(parts[0].substr(0, x));
  auto h = core::parse_integer(parts[0].substr(x + 1));
  auto px = core::parse_integer(parts[1]);
  auto py = core::parse_integer(parts[2]);
  // The range keeps the narrowing to int below, and later sums with frame sizes, from overflowing.
  auto fits = [](std::optional<long long> v) { return v && *v > -1'000'000 && *v < 1'000'000; };
  // Digits only in the size: a sign there started a new part already.
  if (!fits(w) || !fits(h) || !fits(px) || !fits(py) || parts[1].size() < 2 || parts[2].size() < 2) return std::nullopt;
  return Geom{int(*w), int(*h), int(*px), int(*py)};
}

std::string geom_text(const Geom& g) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%dx%d+%d+%d", g.w, g.h, g.x, g.y);
  return buf;
}

std::pair<int, int> least_size(const Geom& area, const Frame& f, double ui_scale) {
  // The floor of 1 covers an area smaller than the frame, where the difference would be zero or
  // negative.
  return {std::max(1, std::min(px_at(460, ui_scale), area.w - f.left - f.right)),
          std::max(1, std::min(px_at(520, ui_scale), area.h - f.top - f.bottom))};
}

Geom fit_area(const Geom& g, const Geom& area, const Frame& f) {
  Geom n = g;
  // Size comes before position because the position limits use the capped size.
  n.w = std::max(1, std::min(g.w, area.w - f.left - f.right));
  n.h = std::max(1, std::min(g.h, area.h - f.top - f.bottom));
  // The frame's corner; the client's size plus the frame must end inside.
  n.x = std::max(area.x, std::min(g.x, area.x + area.w - (n.w + f.left + f.right)));
  n.y = std::max(area.y, std::min(g.y, area.y + area.h - (n.h + f.top + f.bottom)));
  return n;
}

Geom place_geom(const Json& stored, const Geom& area, double ui_scale, const Frame& f) {
  Geom g;
  g.w = std::min(px_at(WIN_W, ui_scale), std::max(400, area.w - 80));
  g.h = std::min(px_at(WIN_H, ui_scale), std::max(400, area.h - 100));
  g.x = area.x + 120;
  g.y = area.y + 20;
  // Only the stored size is checked here; a position off the area is accepted and moved in by
  // fit_area.
  if (stored.is_string()) {
    if (auto s = parse_geom(stored.get<std::string>());
        s && s->w >= 300 && s->w <= area.w && s->h >= 300 && s->h <= area.h)
      g = *s;
  }
  return fit_area(g, area, f);
}

int scale_percent(const Json& v) {
  std::optional<std::int64_t> n;
  if (v.is_number_integer() || v.is_number_unsigned()) {
    n = jx::as_whole(v);
  } else if (v.is_number_float()) {
    double d = v.get<double>();
    // NaN and infinity stay unset and so end as 100, not at a clamp limit.
    if (std::isfinite(d)) n = core::whole_of(d);
  } else if (v.is_string()) {
    if (auto i = core::parse_integer(v.get<std::string>())) n = *i;
  }
  if (!n) return 100;
  return int(std::clamp<std::int64_t>(*n, 60, 150));
}

double ui_scale_of(int percent) { return std::clamp(percent, 60, 150) / 100.0; }

Geom ScaleWalk::step(const Geom& now, double old_scale, double new_scale, const Geom& area, const Frame& f) {
  // Guards the divisions below against a zero or negative old scale.
  if (old_scale <= 0) old_scale = new_scale > 0 ? new_scale : 1.0;
  // A geometry that differs from the last placed one means the window was moved or resized since,
  // so size and place are measured afresh. Otherwise the remembered values stay: 700 wide at 0.7
  // is kept as 1000, a frameless 1200 area caps 1.25 at 1200, and going back to 0.7 gives 700, not
  // 672.
  if (!placed_ || now != *placed_) {
    w_ = now.w / old_scale;
    h_ = now.h / old_scale;
    x_ = now.x;
    y_ = now.y;
  }
  const Geom n = fit_area(Geom{std::max(300, int(std::lround(w_ * new_scale))),
                               std::max(300, int(std::lround(h_ * new_scale))), x_, y_},
                          area, f);
  // Remembered for the next comparison; if the window ends up elsewhere, placed() must report it,
  // or the next step takes the difference for a move by the user.
  placed_ = n;
  return n;
}

// A window of 1000 with a cap of 800 gets 100 on each side; one narrower than the cap gets 0.
int cap_pad(int window_w, int cap) { return std::max(0, (window_w - cap) / 2); }

Geom unwiden(const Geom& g, int d, int min_w) {
  Geom n = g;
  n.w = std::max(min_w, g.w - d);
  // The left edge moves by the full d even when min_w limits the width: 900 wide at x 100 with d
  // 300 gives 600 at x 400, keeping the right edge at 1000.
  n.x = g.x + d;
  return n;
}

}  // namespace brisquel::app
