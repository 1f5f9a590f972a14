// The tables board loop: once a second the board drawn over the casino page
// is fed the lobby's tables; the view chosen on it reaches the engine and
// the settings file, and a click on a table becomes an entry into it or,
// while a run goes on, the engine's next room.

#include <algorithm>
#include <cmath>

#include "core/best_effort.h"
#include "core/cfgmap.h"
#include "core/jsonx.h"
#include "core/num.h"
#include "engine/rule_seam.h"
#include "i18n/i18n.h"
#include "service/backend.h"
#include "service/casino_state.h"

namespace brisquel::service {

namespace jx = core::jsonx;

namespace {

constexpr double BOARD_EVERY_S = 1.0;
constexpr double ROOM_REDRAW_S = 5.0;  // a player watching a table gets at most one redraw per 5 s
constexpr double ENTER_POLL_S = 0.3;
constexpr double BOARD_TOL = 0.000000001;

// BoardWords key -> message key.
const std::pair<const char*, const char*> BOARD_WORDS[] = {
    {"rooms", "bd_rooms"}, {"all", "bd_all"},         {"use", "bd_use"},   {"fav", "bd_fav"},     {"nall", "bd_note_all"},
    {"nuse", "bd_note_use"}, {"nfav", "bd_note_fav"}, {"open", "bd_open"}, {"close", "bd_close"},
};

}  // namespace

core::SettingsStore& Backend::store() const { return opt_.settings ? *opt_.settings : core::settings_store(); }

void Backend::set_lang(const std::string& lang) { cas_->lang.set(lang); }

bool Backend::board_going() const { return cas_->board_going.load(); }

bool Backend::fav_only_of_cfg() const {
  return last_start_.with([](const LastStart& s) {
    const auto* f = jx::get(s.board_cfg, "fav_only");
    return f && jx::truthy(*f);
  });
}

std::optional<bool> Backend::board_fav_only() const {
  return last_start_.with([](const LastStart& s) -> std::optional<bool> {
    if (!s.board_cfg.is_object() || s.board_cfg.empty()) return std::nullopt;
    const auto* f = jx::get(s.board_cfg, "fav_only");
    return f && jx::truthy(*f);
  });
}

void Backend::set_fav_only(bool fav) {
  last_start_.with([&](LastStart& s) {
    if (!s.board_cfg.is_object()) s.board_cfg = nlohmann::json::object();
    s.board_cfg["fav_only"] = fav;
  });
  if (auto eng = engine()) eng->cfg_set("fav_only", fav);
  core::best_effort([&] {  // the next draw shows the saved view anyway
    if (auto lobby = lobby_side()) lobby->board_set_filter(fav ? "fav" : "all");
  });
}

nlohmann::json Backend::board_words() const {
  std::string lang = cas_->lang.get();
  if (lang.empty()) core::best_effort([&] { lang = jx::text(store().get(), "lang"); });  // else Korean
  if (lang.empty()) lang = "ko";
  i18n::I18n tr(lang);
  nlohmann::json words = nlohmann::json::object();
  // A count's words for one ("1 table") go as <word>_single, for the page to
  // choose by the count it shows.
  for (const auto& [key, msg] : BOARD_WORDS) {
    words[key] = tr.t(msg);
    if (const std::string one = tr.counted(msg, 1); one != msg) words[std::string(key) + "_single"] = tr.t(one);
  }
  return words;
}

double Backend::board_min_bet() const {
  nlohmann::json cfg = last_start_.with([](const LastStart& s) { return s.board_cfg; });
  if (!cfg.is_object() || cfg.empty()) {
    cfg = nlohmann::json::object();
    core::best_effort([&] { cfg = engine::engine_config(cfgmap::build(store().get())); });  // no minimum then
  }
  double low = 0;
  if (const auto* amounts = jx::get(cfg, "fixed_amounts"); amounts && amounts->is_array())
    for (const auto& a : *amounts)
      if (auto v = core::_num(a); v && *v > 0 && std::isfinite(*v) && (low == 0 || *v < low)) low = *v;
  if (low > 0) return low;
  if (const auto* base = jx::get(cfg, "bet_base"))
    if (auto v = core::_num(*base); v && std::isfinite(*v)) return *v;
  return 0;
}

std::string Backend::board_flt_saved() const {
  std::optional<bool> fav = last_start_.with([](const LastStart& s) -> std::optional<bool> {
    const auto* f = jx::get(s.board_cfg, "fav_only");
    if (!f) return std::nullopt;
    return jx::truthy(*f);
  });
  if (!fav) {
    try {
      config::Settings s = store().get();
      const auto* f = jx::get(s, "fav_only");
      fav = f && jx::truthy(*f);
    } catch (...) {
      return "";
    }
  }
  return *fav ? "fav" : "all";
}

void Backend::board_filter(const std::string& view) {
  const bool fav = view == "fav";
  if (fav_only_of_cfg() == fav) return;
  last_start_.with([&](LastStart& s) {
    if (!s.board_cfg.is_object()) s.board_cfg = nlohmann::json::object();
    s.board_cfg["fav_only"] = fav;
  });
  if (auto eng = engine()) eng->cfg_set("fav_only", fav);
  core::best_effort([&] { store().set("fav_only", fav); });  // the board keeps the view; the next change saves it
}

void Backend::board_pass() {
  try {
    if (!cas_->game_chosen.load()) return;
    if (is_bj()) {
      if (!cas_->bj_hidden) {
        cas_->bj_hidden = true;
        core::best_effort([&] { lobby_or_throw()->board_hide(); });  // a board left open only covers the page
      }
      return;
    }
    cas_->bj_hidden = false;
    auto lobby = lobby_or_throw();
    auto room = room_or_throw();
    const std::string name = room->table_name();
    const bool in = !name.empty();
    if (!in && !bot_running() && lobby->lobby_reload_due())
      core::best_effort([&] { lobby->feed_restart(); });  // the next pass tries again
    const double now = clk().now();
    if (cas_->board_going.load() || (in && now - cas_->board_drawn.load() < ROOM_REDRAW_S)) return;
    cas_->board_drawn = now;

    if (lobby->evo_tab()) {
      if (!lobby->feed_alive()) lobby->collect_roads(4, true, true, fav_only_of_cfg());
      if (lobby->feed_alive()) {
        std::vector<nlohmann::json> fresh;
        for (const auto& r : lobby->feed_tables(true)) fresh.push_back(r);
        casino_.with([&](CasinoView& v) { v.board_rows = std::move(fresh); });
      }
    }
    std::vector<LobbyRow> rows;
    for (const auto& j : casino_.with([](const CasinoView& v) { return v.board_rows; })) rows.push_back(j.get<LobbyRow>());
    if (rows.empty()) return;

    std::vector<LobbyRow> usable = lobby->pick_tables(rows, false, true);
    if (const double need = board_min_bet(); need > 0)
      std::erase_if(usable, [&](const LobbyRow& r) { return r.min_bet > 0 && r.min_bet > need + BOARD_TOL; });
    std::vector<std::string> usable_names;
    for (const auto& r : usable) usable_names.push_back(r.name);

    std::string here = name;
    if (here.empty())
      if (std::string last = cas_->room.get(); last != "-") here = last;
    if (is_db()) live_put("db_counts", nlohmann::json::array({rows.size(), usable.size()}));
    live_put("room_now", name);

    std::string sym = get_symbol();
    if (sym.empty()) sym = "$";
    std::optional<BoardReply> reply = lobby->board_show(rows, here, usable_names, board_words(), sym, board_flt_saved());
    if (!reply || !reply->drawn) return;
    // A view that is neither tab comes only with a pick; alone it is no reply.
    if (reply->view != "all" && reply->view != "fav" && reply->pick.empty()) return;
    if (!reply->view.empty()) board_filter(reply->view);

    const std::string& pick = reply->pick;
    if (pick.empty()) return;
    auto eng = engine();
    if (pick == "__none__") {
      set_board_pick(std::nullopt);
      if (bot_running() && eng) eng->set_user_room(std::nullopt);
      return;
    }
    set_board_pick(pick);
    if (bot_running() && eng) {
      eng->set_user_room(pick);
      return;
    }
    bool idle = false;
    if (!cas_->board_going.compare_exchange_strong(idle, true)) return;  // one entry at a time
    cas_->board_enter.run(cas_->board_enter_gen,
                          [this, pick](const core::Worker::Run& run) { board_enter(pick, run); });
  } catch (...) {
    // A missing tab or a failing page leaves the board as it was.
  }
}

void Backend::board_enter(const std::string& name, const core::Worker::Run& run) {
  ClearOnExit done{cas_->board_going};
  try {
    auto lobby = lobby_or_throw();
    auto room = room_or_throw();
    if (!lobby->evo_tab()) {
      lobby->goto_lobby();
      for (int i = 0; i < 50 && !lobby->evo_tab(); ++i)
        if (run.sleep(core::Seconds(ENTER_POLL_S))) return;
      lobby->collect_roads(4, true, true, fav_only_of_cfg());
    }
    lobby->open_table(name);
    for (int i = 0; i < 60; ++i) {
      std::string now_in = room->table_name();
      if (!now_in.empty()) {
        cas_->room.set(now_in);
        break;
      }
      if (run.sleep(core::Seconds(ENTER_POLL_S))) return;
    }
    lobby->board_hide();  // folded, so that the table shows
  } catch (...) {
    // The click stays a pick; the user can click again.
  }
}

void Backend::start_casino() {
  // Without a browser side there is no board to draw.
  if (!opt_.board_loop || !wire_.lobby) return;
  cas_->board.start([this](const core::Worker::Run& run) {
    while (run.current()) {
      board_pass();
      if (watch_sleep(run, BOARD_EVERY_S, cas_->board_wake)) return;
    }
  });
}

void Backend::stop_casino() {
  core::Worker* const workers[] = {&cas_->board, &cas_->board_enter, &cas_->watch, &cas_->chips, &cas_->db, &cas_->entry};
  // Every pass in flight is told first, so their browser calls wind down
  // side by side rather than one after another.
  for (core::Worker* w : workers) w->end(w->generation());
  for (core::Worker* w : workers) w->stop();
}

}  // namespace brisquel::service
