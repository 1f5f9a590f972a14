/*
 * Turns the service's JSON answers about Telegram alerts into plain records and decides from them
 * what the row shows and when a new request is due. Answers enter through status_of or link_of,
 * which give nothing unless `ok` is true, and row_plan then reads the resulting status. The
 * functions share no state.
 */
#include "app/view/telegram.h"

#include "app/view/links.h"
#include "core/jsonx.h"
#include "core/text.h"

namespace brisquel::view::tg {

namespace jx = core::jsonx;

bool TelegramStatus::pref(std::string_view key) const {
  auto it = prefs.find(std::string(key));
  return it == prefs.end() || it->second;
}

std::optional<TelegramStatus> status_of(const nlohmann::json& answer) {
  if (!jx::is_true(answer, "ok")) return std::nullopt;
  TelegramStatus st;
  st.ready = jx::is_true(answer, "ready");
  st.linked = jx::is_true(answer, "linked");
  if (const auto* p = jx::get(answer, "prefs"); p && p->is_object())
    for (auto it = p->begin(); it != p->end(); ++it)
      if (it.value().is_boolean()) st.prefs[it.key()] = it.value().get<bool>();
  // A negative count is held at 0 here; row_plan later shows a linked 0 as 1.
  if (const auto* n = jx::get(answer, "n"); n && n->is_number()) st.n = std::max<long long>(0, jx::whole(n, 0));
  const long long max = jx::whole(answer, "max", 0);
  st.max = max > 0 ? max : 5;
  return st;
}

std::optional<TelegramLink> link_of(const nlohmann::json& answer) {
  if (!jx::is_true(answer, "ok")) return std::nullopt;
  TelegramLink l;
  l.ok = true;
  const auto* u = jx::get(answer, "url");
  if (!u || !u->is_string()) return std::nullopt;
  l.url = core::trim(u->get<std::string>());
  if (!openable_link(l.url)) return std::nullopt;
  if (const auto* q = jx::get(answer, "qr"); q && q->is_string() && !q->get_ref<const std::string&>().empty())
    l.qr = q->get<std::string>();
  return l;
}

std::string link_code(std::string_view url) {
  // rfind picks the last "start=", and 6 is its length, so "x?start=ab" gives "ab".
  const auto at = url.rfind("start=");
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(at + 6));
}

RowPlan row_plan(const std::optional<TelegramStatus>& st, int polls_left) {
  RowPlan p;
  if (!st || !st->ready) return p;
  p.empty = false;
  p.linked = st->linked;
  if (!st->linked) {
    p.buttons = {"tg_connect", "tg_qr"};
    p.wait_line = polls_left > 0;
    return p;
  }
  p.n = st->n > 0 ? st->n : 1;
  // Compares the raw count, not the shown one: with max 5, n = 4 still offers tg_add, n = 5 leaves
  // only tg_off.
  if (st->n < st->max) p.buttons = {"tg_add", "tg_qr"};
  p.buttons.push_back("tg_off");
  p.prefs = true;
  return p;
}

bool refresh_due(std::optional<double> last, double now, bool force) {
  // `last` is dereferenced only after the empty case is ruled out.
  return force || !last || now - *last >= THROTTLE_SEC;
}

}  // namespace brisquel::view::tg
