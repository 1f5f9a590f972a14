/*
 * Wires a window's backend, settings and language into a MoneyText through callbacks that look
 * each value up when called, so later changes show.
 */
#include "app/screens/window_money.h"

#include "app/shell.h"
#include "core/jsonx.h"
#include "core/sites.h"

namespace brisquel::screens {

namespace jx = core::jsonx;

std::unique_ptr<view::MoneyText> window_money(app::Shell& w) {
  app::Shell* win = &w;
  view::MoneyText::Sources src;
  src.casino = [win] {
    const auto& b = win->backend();
    return view::MoneyText::Casino{b.chips_currency(), b.get_symbol(), b.get_currency()};
  };
  src.site_is_db = [win] { return sites::is_db_site(jx::text(jx::get(win->settings().doc, "site"), "")); };
  src.lang = [win] { return win->i18n().lang(); };
  // Points into the shell's own document, so the shell must outlive the result.
  src.settings = &w.settings().doc;
  src.save = [win] { win->settings().save(); };
  return std::make_unique<view::MoneyText>(std::move(src));
}

}  // namespace brisquel::screens
