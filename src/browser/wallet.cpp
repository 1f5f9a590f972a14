/*
 * Reads the balance and currency of the game through page scripts, and switches the casino page to
 * the currency the user wants. A balance comes from the game's frames first and from the casino
 * pages when those give none. The wanted code and the switch's pauses are shared between threads,
 * each behind its own lock. A sync compares the wanted code with the one on the page and runs the
 * switch script when they differ.
 */
#include "browser/wallet.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/jsonx.h"
#include "core/text.h"

namespace brisquel::chrome {

namespace {

std::mutex wanted_lock;
std::optional<std::string> wanted;

// An empty string counts as missing, so a later page can still supply the value.
std::optional<std::string> opt_text(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Takes JSON numbers only: 12.5 is read, the string "12.5" is not.
std::optional<double> opt_num(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

}  // namespace

GameBalance GameBalance::from_json(const json& j) {
  GameBalance b;
  if (!j.is_object()) return b;
  b.amount = opt_num(j, "amount");
  b.symbol = core::jsonx::text(j, "symbol", "");
  b.currency = opt_text(j, "currency");
  b.raw = core::jsonx::text(j, "raw", "");
  return b;
}

std::optional<GameBalance> read_game_balance() {
  try {
    auto target = evo_tab();
    if (!target) return std::nullopt;
    Page page(target);
    // A frame that reports 0 is passed over like one without an amount, so the search goes on to
    // the next frame.
    auto v = eval_in_frames(page, script_call("game_balance.js"), [](const json& v) {
      auto a = v.is_object() ? opt_num(v, "amount") : std::nullopt;
      return a && *a != 0;
    });
    if (!v) return std::nullopt;
    return GameBalance::from_json(*v);
  } catch (const CDPError&) {
    return std::nullopt;
  } catch (...) {
    return std::nullopt;
  }
}

WalletReading read_wallet() {
  WalletReading out;
  try {
    // A game balance without a currency is returned as it is; the casino pages are not asked to
    // fill the gap.
    if (auto g = read_game_balance(); g && g->amount && *g->amount != 0) return {g->amount, g->currency};
  } catch (const std::exception&) {
    // the wallet balance below stands in
  }
  const std::string script = script_call("wallet.js");
  for (const auto& t : targets()) {
    if (!is_stake_page(t)) continue;
    try {
      Page page(t);
      json v = page.eval(script);
      if (!v.is_object()) continue;
      // The first page to give a value wins, for each field by itself: the amount may come from
      // one page and the currency from a later one.
      if (!out.amount) out.amount = opt_num(v, "amount");
      if (!out.currency) out.currency = opt_text(v, "currency");
      if (out.amount && out.currency) break;
    } catch (const CDPError&) {
    }
  }
  return out;
}

void set_wanted_game_currency(const std::optional<std::string>& code) {
  std::optional<std::string> next;
  if (code) {
    std::string up = *code;
    std::transform(up.begin(), up.end(), up.begin(), [](unsigned char c) { return std::toupper(c); });
    // "eur" is kept as "EUR"; a code outside the list leaves `next` empty, which clears an earlier
    // choice.
    if (std::find(GAME_CUR_CODES.begin(), GAME_CUR_CODES.end(), up) != GAME_CUR_CODES.end()) next = up;
  }
  std::lock_guard g(wanted_lock);
  wanted = next;
}

std::optional<std::string> wanted_game_currency() {
  std::lock_guard g(wanted_lock);
  return wanted;
}

std::optional<std::string> game_currency() {
  try {
    auto tab = stake_tab();
    if (!tab) return std::nullopt;
    Page page(tab);
    json v = page.eval(script_call("currency_button.js"));
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  } catch (const CDPError&) {
  }
  return std::nullopt;
}

namespace {
std::mutex pauses_lock;
CurrencyPauses pauses;
}  // namespace

void set_currency_pauses(const CurrencyPauses& p) {
  std::lock_guard g(pauses_lock);
  pauses = p;
}

std::string set_game_currency(const std::string& code) {
  CurrencyPauses p;
  {
    // Copied out so that the lock is not held while the page script runs.
    std::lock_guard g(pauses_lock);
    p = pauses;
  }
  try {
    auto tab = stake_tab();
    if (!tab) return "failed";
    Page page(tab);
    json v = page.eval(script_call("set_currency.js", json::array({code, p.open_ms, p.apply_ms})));
    if (v.is_string() && !v.get<std::string>().empty()) return v.get<std::string>();
  } catch (const CDPError&) {
  }
  return "failed";
}

bool sync_game_currency(const std::function<void(const std::string&)>& say) {
  auto want = wanted_game_currency();
  if (!want) return false;
  auto now = game_currency();
  if (!now || *now == *want) return false;
  if (say) say("switch_currency");
  // Any other answer, "same" included, gives false.
  return set_game_currency(*want) == "switched";
}

}  // namespace brisquel::chrome
