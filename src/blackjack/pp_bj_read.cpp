// The Pragmatic blackjack reader's pure side: card codes, the normalisation
// to the common fields, phases, offers, hands, and what the reader shows in
// DRY mode. Everything here works on plain snapshots, so it is tested
// without a browser.

#include <algorithm>
#include <cmath>
#include <set>

#include "blackjack/bj_strategy.h"
#include "blackjack/pp_bj_room.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "core/text.h"
#include "providers/pp_room.h"
#include "providers/table_kit.h"

namespace brisquel::pp_bj_room {

namespace jx = core::jsonx;

// State shared by the reading, pressing and navigation sides. Change a single field through
// with(): set() replaces the whole record, so a value built from an earlier get() would overwrite
// whatever another caller stored in between.
core::Guarded<RoomS> _S;
// The seat DRY mode borrows at a seated table. It lasts from one snapshot to the next: borrow_seat
// picks it, and apply_dry marks it as ours and moves it when it holds no cards.
core::Guarded<Shadow> SHADOW;
// What DRY mode has decided in one round of a ONE table: the round id, the cards the hand stopped
// at, the card count at a double, and whether it split. It counts only while the table's round id
// equals `rid`.
core::Guarded<ShadowOne> SHADOW_ONE;
// Real presses need this on, except a forced popup close. DRY wins over it: with both on, a click
// only locates its target and reports "dry".
std::atomic<bool> ARMED{false};
std::atomic<bool> DRY{false};

namespace {

// Kept in lower case. While it is empty, game_target takes up no new tab, because it has no host
// to compare pages with.
core::Guarded<std::string> session_host_;

// Null stands for a missing key and for a value of another type, so callers need one test. The
// pointer looks into `o` and ends with it.
const json* arr(const json& o, const char* key) {
  const json* v = jx::get(o, key);
  return v && v->is_array() ? v : nullptr;
}
std::vector<std::string> texts(const json* v) { return _text_list(v); }
bool set_(const json& o, const char* key) {
  const json* v = jx::get(o, key);
  return v && jx::truthy(*v);
}
// Missing, null and empty text all come back as nothing. Callers rely on that: a hand whose "res"
// is "" is still being played.
std::optional<std::string> text_of(const json& o, const char* key) {
  const json* v = jx::get(o, key);
  if (!v || v->is_null()) return std::nullopt;
  auto t = jx::as_text(*v);
  if (!t || t->empty()) return std::nullopt;
  return t;
}
// A score as the table gives it, as text ("" for none).
std::string score_text(const json* v) {
  if (!v || v->is_null()) return "";
  if (v->is_string()) return v->get<std::string>();
  if (auto t = jx::as_text(*v)) return *t;
  return v->dump();
}
// A hand counts as finished exactly when this has a value. Phases, offers and the active hand all
// hang on it.
std::optional<std::string> result_of(const json& hand) { return text_of(hand, "res"); }
std::size_t ncards(const json& hand) {
  const json* c = arr(hand, "c");
  return c ? c->size() : 0;
}
bool is_one(const json& st) { return set_(st, "one"); }

// Every hand with cards of every seat (seat id, hand).
std::vector<std::pair<std::string, const json*>> seat_hands(const json& st, bool mine_only) {
  // The pointers look into `st`, so a caller must not replace its seats or hands while it still
  // uses the list.
  std::vector<std::pair<std::string, const json*>> out;
  const json* seats = arr(st, "seats");
  if (!seats) return out;
  for (const auto& s : *seats) {
    if (!s.is_object() || (mine_only && !set_(s, "mine"))) continue;
    const json* hs = arr(s, "h");
    if (!hs) continue;
    for (const auto& h : *hs)
      if (h.is_object() && ncards(h) > 0) out.emplace_back(jx::text(s, "id"), &h);
  }
  return out;
}
// Hands without cards are left out, so a position here can differ from the position in "ohands":
// with an empty H0 and a dealt H1, H1 is at position 0.
std::vector<const json*> one_hands(const json& st) {
  std::vector<const json*> out;
  if (const json* hs = arr(st, "ohands"))
    for (const auto& h : *hs)
      if (h.is_object() && ncards(h) > 0) out.push_back(&h);
  return out;
}

std::vector<std::string> cards(const json& hand) { return texts(jx::get(hand, "c")); }

}  // namespace

// Entries with no text form are skipped, not kept as blanks, so the result can be shorter than the
// array. Null or a value that is not an array gives an empty list.
std::vector<std::string> _text_list(const json* v) {
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& x : *v)
    if (auto t = jx::as_text(x)) out.push_back(*t);
  return out;
}

void set_session_host(const std::string& host) { session_host_.set(core::lower_ascii(host)); }
std::string session_host() { return session_host_.get(); }

bool armed() { return ARMED.load(); }
bool dry() { return DRY.load(); }

// ---- addresses ----

std::string _path(std::string_view u) { return pp_room::_path(u); }

// Looks at the path only. A page on some other host could pass, which is why game_target tests the
// host and the tab's owner as well.
bool is_room_url(std::string_view u) {
  const std::string p = _path(u);
  return core::starts_with(p, "/desktop/blackjack") || core::starts_with(p, "/desktop/speedblackjack") ||
         core::starts_with(p, "/desktop/oneblackjack");
}

bool is_one_url(std::string_view u) { return core::starts_with(_path(u), "/desktop/oneblackjack"); }

bool is_pp_url(std::string_view u) { return pp_room::is_pp_url(u); }

// ---- card codes ----

std::optional<std::string> scan_card(const json& entry) {
  std::string code;
  if (entry.is_string())
    code = entry.get<std::string>();
  else if (entry.is_object())
    code = jx::text(entry, "scanCode");
  if (code.size() < 2) return std::nullopt;
  // Rank '0' becomes 'T' and '1' becomes 'A', so "0H" reads as "TH" and "1S" as "AS". Every other
  // rank stays as it is, 'T' and 'A' included, so decoding a decoded code returns it unchanged.
  // DRY mode needs that, since apply_dry and normalise both decode the same snapshot.
  char rank = code[0] == '0' ? 'T' : code[0] == '1' ? 'A' : code[0];
  return std::string{rank, code[1]};
}

std::optional<std::string> one_card(const json& entry) {
  // Text is a code already, often from an earlier decoding pass. An object needs both fields:
  // value "10" with suite "hearts" becomes "TH", and with either one empty there is no card.
  if (entry.is_string()) return scan_card(entry);
  if (!entry.is_object()) return std::nullopt;
  const std::string value = jx::text(entry, "value"), suite = jx::text(entry, "suite");
  if (value.empty() || suite.empty()) return std::nullopt;
  const char rank = value == "10" ? 'T' : value[0];
  char suit = suite[0];
  if (suit >= 'a' && suit <= 'z') suit = static_cast<char>(suit - 'a' + 'A');
  return std::string{rank, suit};
}

namespace {

// Entries that cannot be read are dropped, so they do not count as cards. The tests on the number
// of dealer and hand cards work on these shortened lists.
json decode_list(const json* v, bool one) {
  json out = json::array();
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v)
    if (auto c = one ? one_card(e) : scan_card(e)) out.push_back(*c);
  return out;
}

// Card entries as the page gives them -> codes; codes stay as they are.
void decode_cards(json& st) {
  // The flag picks the format of the dealer's cards only. Hands under "seats" are always read as
  // scan codes, while "ohands" and DRY's "_shared" copy always use the value and suite form.
  const bool one = is_one(st);
  if (jx::get(st, "dealer")) st["dealer"] = decode_list(jx::get(st, "dealer"), one);
  if (json* seats = st.contains("seats") && st["seats"].is_array() ? &st["seats"] : nullptr)
    for (auto& s : *seats)
      if (s.is_object() && s.contains("h") && s["h"].is_array())
        for (auto& h : s["h"])
          if (h.is_object()) h["c"] = decode_list(jx::get(h, "c"), false);
  for (const char* key : {"ohands", "_shared"})
    if (st.contains(key) && st[key].is_array())
      for (auto& h : st[key])
        if (h.is_object()) h["c"] = decode_list(jx::get(h, "c"), true);
}

// An open offer always includes hit and stand; double and split appear only when the offer flags
// them. No offer gives an empty list.
json offer_buttons(const std::optional<json>& off) {
  json b = json::array();
  if (!off) return b;
  b.push_back("hit");
  b.push_back("stand");
  if (set_(*off, "dbl")) b.push_back("double");
  if (set_(*off, "spl")) b.push_back("split");
  return b;
}

}  // namespace

// ---- offers and hands ----

std::optional<json> one_active(const BJTableState& st) {
  if (!is_one(st)) return std::nullopt;
  const json* hs = arr(st, "ohands");
  if (!hs) return std::nullopt;
  // An index of "0" or "1" names the hand "H0" or "H1", and if that hand is absent the answer is
  // nothing, without trying another. Only when there is no such index does the first dealt hand
  // without a result count as active.
  const auto active = text_of(st, "active");
  if (active == "0" || active == "1") {
    const std::string name = "H" + *active;
    for (const auto& h : *hs)
      if (jx::text(h, "h") == name) return h;
    return std::nullopt;
  }
  for (const auto& h : *hs)
    if (h.is_object() && ncards(h) > 0 && !result_of(h)) return h;
  return std::nullopt;
}

// The question is open only while the panel shows, its timer is above zero and no answer is
// recorded. An answer can show in "ins_dec" or as the first hand's "dact", so both are checked.
bool one_insurance(const BJTableState& st) {
  if (!st.is_object() || !is_one(st) || !set_(st, "panel")) return false;
  auto t = core::_num(jx::get(st, "ins_t"));
  if (!t || *t <= 0) return false;
  if (text_of(st, "ins_dec")) return false;
  const json* hs = arr(st, "ohands");
  if (hs && !hs->empty() && jx::text((*hs)[0], "dact") == "insurance") return false;
  return true;
}

std::optional<json> one_offer(const BJTableState& st) {
  if (!st.is_object() || !is_one(st)) return std::nullopt;
  // The offer made up by apply_dry comes first, because the page's own panel and status do not
  // describe the DRY hand.
  if (const json* d = jx::get(st, "dry_off"); d && d->is_object()) return *d;
  // An open insurance question holds back hit, stand, double and split until it has been answered
  // or has run out.
  if (one_insurance(st)) return std::nullopt;
  if (!set_(st, "panel") || set_(st, "dsel") || jx::text(st, "status") != "MAKEDECISION") return std::nullopt;
  auto h = one_active(st);
  if (!h || result_of(*h) || ncards(*h) < 2) return std::nullopt;
  const json* can = jx::get(st, "can");
  // The id joins round, hand and card count, so it changes with each card: "77:H0:2" becomes
  // "77:H0:3" after a hit.
  return json{{"id", jx::text(st, "gid") + ":" + jx::text(*h, "h") + ":" + std::to_string(ncards(*h))},
              {"dbl", can && set_(*can, "dbl")},
              {"spl", can && set_(*can, "spl")}};
}

// A ONE table has no seats, so its offer carries the seat name "main". At a seated table the first
// hand of a seat of ours that is active, has an offer and has no result yet is returned.
std::optional<Offer> my_offer(const BJTableState* st) {
  if (!st || !st->is_object()) return std::nullopt;
  if (is_one(*st)) {
    auto off = one_offer(*st);
    if (!off) return std::nullopt;
    std::optional<json> h = one_active(*st);
    if (!h && jx::get(*st, "dry_off")) {
      // the DRY offer is on the first hand
      if (const json* hs = arr(*st, "ohands"); hs && !hs->empty()) h = (*hs)[0];
    }
    if (!h) return std::nullopt;
    return Offer{"main", jx::text(*h, "h"), *off};
  }
  const json* seats = arr(*st, "seats");
  if (!seats) return std::nullopt;
  for (const auto& s : *seats) {
    if (!set_(s, "mine")) continue;
    if (const json* hs = arr(s, "h"))
      for (const auto& h : *hs) {
        const json* off = jx::get(h, "off");
        if (off && off->is_object() && set_(h, "act") && !result_of(h))
          return Offer{jx::text(s, "id"), jx::text(h, "h"), *off};
      }
  }
  return std::nullopt;
}

std::optional<std::string> my_seat(const BJTableState* st) {
  if (!st) return std::nullopt;
  auto v = texts(jx::get(*st, "my_seats"));
  if (v.empty()) return std::nullopt;
  return v.front();
}

std::vector<PlayerHand> my_hands(const BJTableState* st) {
  std::vector<PlayerHand> out;
  if (!st || !st->is_object()) return out;
  auto add = [&](const json& h) { out.push_back({cards(h), score_text(jx::get(h, "sc")), result_of(h)}); };
  if (is_one(*st)) {
    for (const json* h : one_hands(*st)) add(*h);
  } else {
    for (const auto& [seat, h] : seat_hands(*st, true)) add(*h);
  }
  return out;
}

std::vector<CardSlot> all_cards(const BJTableState* st) {
  std::vector<CardSlot> out;
  if (!st || !st->is_object()) return out;
  out.push_back({"dealer", texts(jx::get(*st, "dealer"))});
  if (is_one(*st)) {
    // When "_shared" is present it holds the hands the page showed before apply_dry put its own
    // hand in "ohands". Reading it first keeps the list to cards really dealt. Slots are named
    // like "one.H0" or "seat3.H0", and the dealer's slot is there even when empty.
    const json* shared = arr(*st, "_shared");
    const json* hs = shared ? shared : arr(*st, "ohands");
    if (hs)
      for (const auto& h : *hs)
        if (h.is_object() && ncards(h) > 0) out.push_back({"one." + jx::text(h, "h"), cards(h)});
  } else {
    for (const auto& [seat, h] : seat_hands(*st, false))
      out.push_back({"seat" + seat + "." + jx::text(*h, "h"), cards(*h)});
  }
  return out;
}

std::optional<std::string> round_id(const BJTableState* st) { return st ? text_of(*st, "gid") : std::nullopt; }
std::optional<std::string> shoe_id(const BJTableState* st) { return st ? text_of(*st, "shoe") : std::nullopt; }
std::string currency() { return _S.get().cur; }

// ---- phases ----

std::string phase(const BJTableState* st) {
  if (!st || !st->is_object() || !set_(*st, "ok")) return "Unknown";
  const BJTableState& s = *st;
  // Popups are judged before the store, so a dead page is reported as "Dead" even when it has no
  // table store left and would otherwise read as "Unknown".
  auto dead = [](const std::string& name) {
    return std::find(std::begin(DEAD_POPUPS), std::end(DEAD_POPUPS), name) != std::end(DEAD_POPUPS);
  };
  bool is_dead = set_(s, "notlogged") || set_(s, "inactive_popup");
  if (auto p = text_of(s, "popup"); p && dead(*p)) is_dead = true;
  for (const auto& p : texts(jx::get(s, "popups")))
    if (dead(p)) is_dead = true;
  if (is_dead) return "Dead";
  if (!set_(s, "store")) return "Unknown";
  if (set_(s, "paused")) return "Paused";
  const std::string status = jx::text(s, "status");
  if (status == "PlaceYourBets" || status == "LastBets") return "BetsOpen";
  if (status == "BetsClosed") return "BetsClosed";
  const auto dealer = texts(jx::get(s, "dealer"));
  if (is_one(s)) {
    // The order of these tests decides the phase. Results come first, then a dealer with two
    // cards, and only then the player's turn, so a finished round that still shows its cards is
    // not taken for play.
    const auto H = one_hands(s);
    const bool all_res =
        !H.empty() && std::all_of(H.begin(), H.end(), [](const json* h) { return result_of(*h).has_value(); });
    if (set_(s, "gres") || all_res) return "Result";
    if (H.empty() && dealer.empty()) return "BetweenGames";
    if (dealer.size() >= 2) return "DealerDealing";
    if (one_offer(s)) {
      auto a = one_active(s);
      return (a && ncards(*a) > 2) || set_(s, "split") ? "PlayerDealing" : "InitialDecision";
    }
    // No offer is open here, for instance because insurance is being asked or the choice is
    // already made. The cards alone tell the phase: two in the first hand is the first decision,
    // three or more means cards were drawn.
    if (!H.empty() && ncards(*H.front()) >= 2 && dealer.size() == 1)
      return ncards(*H.front()) > 2 ? "PlayerDealing" : "InitialDecision";
    return "InitialDealing";
  }
  const auto H = seat_hands(s, false);
  if (H.empty() && dealer.empty()) return "BetweenGames";
  // Every dealt hand at the table must have a result. One seat that is bust or settled early does
  // not end the round for the others.
  if (!H.empty() && std::all_of(H.begin(), H.end(), [](const auto& p) { return result_of(*p.second).has_value(); }))
    return "Result";
  if (dealer.size() >= 2) return "DealerDealing";
  bool any_active = false, later = false, offered = false;
  for (const auto& [seat, h] : H) {
    if (set_(*h, "act")) {
      any_active = true;
      const json* prev = arr(*h, "prev");
      // An active hand with a third card, or with an earlier decision on record, is past its first
      // decision. A hand of two cards with an empty "prev" is still at "InitialDecision".
      if (ncards(*h) > 2 || (prev && !prev->empty())) later = true;
    }
    if (const json* off = jx::get(*h, "off"); off && off->is_object()) offered = true;
  }
  if (any_active) return later ? "PlayerDealing" : "InitialDecision";
  if (offered) return "InitialDecision";
  return "InitialDealing";
}

std::string phase(const BJTableState& st) { return phase(&st); }

std::optional<double> time_left(const BJTableState& st, std::optional<double> local_ms) {
  const std::string status = jx::text(st, "status");
  if (status != "PlaceYourBets" && status != "LastBets") return std::nullopt;
  auto T = core::_num(jx::get(st, "timer"));
  auto S = core::_num(jx::get(st, "tstart"));
  auto N = core::_num(jx::get(st, "t"));
  // The page's own time is preferred, because "tstart" comes from the same snapshot; the local
  // clock only fills in when it is missing. The timer is in seconds and the two times are in
  // milliseconds: a timer of 15 read 4000 ms after the start leaves 11. A time already past gives
  // 0.
  if (!N) N = local_ms;
  if (!T || !S || !N || *T <= 0 || *S <= 0) return std::nullopt;
  return std::max(0.0, *T - (*N - *S) / 1000.0);
}

// ---- normalisation ----

BJTableState normalise(BJTableState st) {
  if (!st.is_object()) return st;
  // Decoding comes first, since everything below counts cards and unreadable entries disappear in
  // this step.
  decode_cards(st);
  auto bal = core::_num(jx::get(st, "bal"));
  auto min = core::_num(jx::get(st, "min_bet"));
  // Null means that the balance or the minimum is unknown, which differs from false. The small
  // margin lets a balance exactly equal to the minimum pass despite rounding.
  st["can_occupy"] = bal && min ? json(*bal + 1e-9 >= *min) : json(nullptr);
  if (!st.contains("res")) st["res"] = nullptr;
  if (is_one(st)) {
    st["kind"] = "inf";
    st["nseats"] = 0;
    st["unocc_ids"] = json::array();
    st["unocc"] = 0;
    st["pc"] = nullptr;
    st["free"] = json::array();
    const auto H = one_hands(st);
    // Fills the fixed fields for two hands from the list of dealt hands. A hand that does not
    // exist gets an empty card list and a null score.
    auto put = [&](std::size_t i, const char* hk, const char* sk) {
      if (i < H.size()) {
        st[hk] = (*H[i])["c"];
        st[sk] = score_text(jx::get(*H[i], "sc"));
      } else {
        st[hk] = json::array();
        st[sk] = nullptr;
      }
    };
    put(0, "h1", "s1");
    put(1, "h2", "s2");
    st["res"] = nullptr;
    for (const json* h : H)
      if (auto r = result_of(*h)) {
        st["res"] = *r;
        break;
      }
    const auto off = one_offer(st);
    st["btns"] = offer_buttons(off);
    // A selection counts as decided only when no offer is open, so a DRY offer keeps the hand
    // undecided whatever the page's own selection says.
    st["decided"] = set_(st, "dsel") && !off;
    const auto active = text_of(st, "active");
    const json* hs = arr(st, "ohands");
    const std::size_t n = hs ? hs->size() : 0;
    st["hactive"] = nullptr;
    if (active == "0" && n >= 1) st["hactive"] = 0;
    if (active == "1" && n >= 2) st["hactive"] = 1;
    st["insure_q"] = one_insurance(st);
    return st;
  }
  st["kind"] = "seat";
  st["nseats"] = set_(st, "store") ? 7 : 0;
  const auto free = texts(jx::get(st, "free"));
  st["unocc_ids"] = free;
  st["unocc"] = free.size();
  int occupied = 0;
  if (st.contains("seats") && st["seats"].is_array())
    for (auto& s : st["seats"]) {
      if (!s.is_object()) continue;
      // An entry in "seats" stands for a taken seat; the empty ones come from "free". "wd" is
      // raised only for a seat of ours with an active hand, an offer and no result.
      ++occupied;
      s["occ"] = true;
      s["dealing"] = false;
      bool wd = false;
      if (set_(s, "mine"))
        if (const json* hs = arr(s, "h"))
          for (const auto& h : *hs) {
            const json* off = jx::get(h, "off");
            if (set_(h, "act") && off && off->is_object() && !result_of(h)) wd = true;
          }
      s["wd"] = wd;
    }
  st["pc"] = occupied;
  st["hactive"] = nullptr;
  // The index runs over all our dealt hands across our seats, not within one seat. With one hand
  // on each of two seats and the second acting, it is 1.
  const auto mine = seat_hands(st, true);
  for (std::size_t i = 0; i < mine.size(); ++i)
    if (set_(*mine[i].second, "act") && !result_of(*mine[i].second)) {
      st["hactive"] = static_cast<int>(i);
      break;
    }
  const auto off = my_offer(&st);
  st["btns"] = offer_buttons(off ? std::optional<json>(off->off) : std::nullopt);
  st["insure_q"] = set_(st, "ins_on") && !texts(jx::get(st, "my_seats")).empty();
  return st;
}

// ---- DRY ----

std::string dry_result(const std::vector<std::string>& hand, const std::vector<std::string>& dealer) {
  // The order settles the special cases. A hand over 21 loses even if the dealer is over as well;
  // two cards making 21 beat a 21 of three or more; two such naturals fall through to the equal
  // totals and push. A 20 against a dealer's 22 wins.
  const int p = blackjack::hand_value(hand).total, d = blackjack::hand_value(dealer).total;
  const bool pbj = hand.size() == 2 && p == 21, dbj = dealer.size() == 2 && d == 21;
  if (p > 21) return "Bust";
  if (pbj && !dbj) return "Blackjack";
  if (dbj && !pbj) return "Lose";
  if (d > 21 || p > d) return "Win";
  if (p == d) return "Push";
  return "Lose";
}

std::optional<std::string> borrow_seat(const BJTableState& st, const std::optional<std::string>& prefer) {
  std::vector<std::string> occ;
  if (const json* seats = arr(st, "seats"))
    for (const auto& s : *seats)
      if (s.is_object()) occ.push_back(jx::text(s, "id"));
  std::optional<std::string> pick;
  if (prefer && std::find(occ.begin(), occ.end(), *prefer) != occ.end())
    pick = prefer;
  else if (!occ.empty())
    pick = occ.front();
  // The record and the log line change only when the pick does, so repeated calls in one round
  // stay quiet. With no occupied seat the pick is nothing, and that clears an earlier one.
  const auto before = SHADOW.get().seat;
  if (pick != before) {
    SHADOW.set({pick});
    _clog(table_kit::format("DRY 빌린 자리 = %s (앉은 자리 %s)", pick.value_or("-").c_str(),
                            ("[" + blackjack::join_texts(occ, ", ") + "]").c_str()));
  }
  return pick;
}

void dry_decided(const std::string& action, const std::vector<std::string>& cards) {
  // Stand and split freeze the hand at the cards given. Double stores the card count, and
  // apply_dry freezes the hand once one more card has come. A hit stores nothing, so the hand goes
  // on following the cards on the table.
  SHADOW_ONE.with([&](ShadowOne& s) {
    if (action == "stand")
      s.frozen = cards;
    else if (action == "double")
      s.dbl_at = static_cast<int>(cards.size());
    else if (action == "split") {
      s.split = true;
      s.frozen = cards;
    }
  });
}

BJTableState apply_dry(BJTableState st) {
  if (!st.is_object() || !set_(st, "store")) return st;
  decode_cards(st);
  if (is_one(st)) {
    // Copied before "ohands" is touched, so that all_cards still sees what was dealt after the DRY
    // hand has taken its place.
    if (st.contains("ohands")) st["_shared"] = st["ohands"];
    const std::string gid = jx::text(st, "gid");
    ShadowOne sh = SHADOW_ONE.get();
    // Without a DRY bet in this very round the snapshot is left as the page gave it. A record from
    // an earlier round must not freeze the cards of a new one.
    if (!sh.rid || gid.empty() || *sh.rid != gid) return st;
    json* hs = st.contains("ohands") && st["ohands"].is_array() && !st["ohands"].empty() ? &st["ohands"] : nullptr;
    if (!hs) return st;
    json hand = (*hs)[0];
    if (!hand.is_object()) return st;
    std::vector<std::string> shared = cards(hand);
    if (sh.dbl_at && !sh.frozen && static_cast<int>(shared.size()) > *sh.dbl_at) {
      // A double takes exactly one card. Doubled at two cards with four now on the table, the hand
      // keeps the first three. The shared record is updated only if it still belongs to the same
      // round.
      sh.frozen = std::vector<std::string>(shared.begin(), shared.begin() + *sh.dbl_at + 1);
      SHADOW_ONE.with([&](ShadowOne& s) {
        if (s.rid == sh.rid) s.frozen = sh.frozen;
      });
    }
    const std::vector<std::string> mine = sh.frozen ? *sh.frozen : shared;
    const auto dealer = texts(jx::get(st, "dealer"));
    const int value = blackjack::hand_value(mine).total;
    hand["c"] = mine;
    hand["sc"] = std::to_string(value);
    // The page's result belongs to the shared hand, which may have gone on drawing. It is removed,
    // and a new one is worked out only when the page reports the end of the round.
    hand.erase("res");
    if (set_(st, "gres")) {
      hand["res"] = sh.split ? std::string("Push") : dry_result(mine, dealer);
    } else if (!sh.frozen && !sh.dbl_at && mine.size() >= 2 && dealer.size() == 1 && set_(st, "hidden")) {
      if (value < 21) {
        const bool pair = mine.size() == 2 && blackjack::rank_of(mine[0]) == blackjack::rank_of(mine[1]);
        st["dry_off"] = {
            {"id", "dry:" + gid + ":" + std::to_string(mine.size())}, {"dbl", mine.size() == 2}, {"spl", pair}};
        st["active"] = "0";
      }
    } else if (!sh.frozen && !sh.dbl_at && dealer.size() >= 2 && !mine.empty()) {
      SHADOW_ONE.with([&](ShadowOne& s) {
        if (s.rid == sh.rid && !s.frozen) s.frozen = mine;
      });
    }
    hand["h"] = "H0";
    st["ohands"] = json::array({hand});
    return st;
  }
  auto borrowed = SHADOW.get().seat;
  if (!borrowed) return st;
  static const std::set<std::string> dealing{"InitialDealing", "InitialDecision", "PlayerDealing", "DealerDealing",
                                             "Result"};
  json* seats = st.contains("seats") && st["seats"].is_array() ? &st["seats"] : nullptr;
  auto has_cards = [](const json& s) {
    if (const json* hs = arr(s, "h"))
      for (const auto& h : *hs)
        if (ncards(h) > 0) return true;
    return false;
  };
  if (seats && dealing.count(phase(st))) {
    const json* mine = nullptr;
    for (const auto& s : *seats)
      if (jx::text(s, "id") == *borrowed) mine = &s;
    // The borrowed seat can turn out to have no cards in this round. Once cards are being dealt,
    // the first seat that has some takes over and is remembered, so later snapshots follow the
    // same player.
    if (!mine || !has_cards(*mine)) {
      for (const auto& s : *seats)
        if (has_cards(s)) {
          const std::string to = jx::text(s, "id");
          _clog(table_kit::format("DRY 빌린 자리 %s 에 카드가 없어 %s 로 옮김", borrowed->c_str(), to.c_str()));
          SHADOW.set({to});
          borrowed = to;
          break;
        }
    }
  }
  bool occupied = false;
  if (seats)
    for (auto& s : *seats) {
      if (!s.is_object()) continue;
      const bool me = jx::text(s, "id") == *borrowed;
      // The page's own marks are overwritten, which leaves at most the borrowed seat as ours. The
      // offer, hand and phase code can then run unchanged on another player's hand.
      s["mine"] = me;
      occupied = occupied || me;
    }
  st["my_seats"] = occupied ? json::array({*borrowed}) : json::array();
  return st;
}

}  // namespace brisquel::pp_bj_room
