/*
 * Changes how the lobby looks by running small scripts in two places: the casino page around the
 * game, and the frames of the game target. A typical function finds its target, opens a Page for
 * that one call, evaluates a script and turns a missing target or a page failure into false, zero
 * or nothing. What has been done is remembered in one shared LobbyViewState, which lets warm-up,
 * zoom and the metrics reset skip repeated work. Style sheets and the overlay script are read from
 * resource files, and a missing one throws unless the function catches it.
 */
#include "providers/evo_lobby_view.h"

#include <cmath>
#include <stdexcept>

#include "providers/clock_text.h"
#include "providers/evo_lobby.h"
#include "providers/evo_lobby_feed.h"
#include "browser/frame_context.h"
#include "browser/tabs.h"
#include "core/clock.h"
#include "core/config.h"
#include "core/fileio.h"
#include "core/jsonx.h"

namespace brisquel::chrome {

using providers::now;
// The lobby's settle waits end when the worker loop they run on has ended
// (the program is closing; the lobby's look no longer matters).
using providers::nap_s;
using providers::contains;

namespace {

// The provider host without its top-level domain (and port), as iframe
// sources show it.
std::string evo_host_stem() {
  std::string h = config::evo_host();
  // Without a colon, find gives npos and substr keeps the whole host. Only the last label is then
  // cut: a.b.c:443 becomes a.b.c and then a.b, and a host without a dot is returned whole.
  h = h.substr(0, h.find(':'));
  auto dot = h.rfind('.');
  return dot == std::string::npos ? h : h.substr(0, dot);
}

// Filter for script answers, where the text "null" stands for no answer. warm_lobby and roll_lobby
// read the accepted value as a string without a further check, so it must keep rejecting other
// types.
bool is_non_null_text(const json& v) { return v.is_string() && v != "null"; }

}  // namespace

LobbyViewState& view_state() {
  // Created on first use, which the language makes safe across threads. Each field is atomic by
  // itself, but two fields changed together are not one step.
  static LobbyViewState s;
  return s;
}

std::string resource_text(const std::string& name) {
  auto text = core::read_file(config::res(name));
  if (!text) throw std::runtime_error("missing resource file: " + name);
  return *text;
}

std::optional<DevToolsTarget> top_tab() {
  auto pages = stake_pages();
  if (pages.empty()) return std::nullopt;
  return pages.front();
}

std::optional<DevToolsTarget> evo_frame() {
  return own_frame({[&](const DevToolsTarget& t) {
    // The service worker's target is left out because its URL can pass the other tests, though it
    // is no page frame.
    return is_game_frame(t) && contains(t.url, "/frontend") && !contains(t.url, "service.worker");
  }});
}

bool apply_fullscreen(bool on) {
  auto tab = lobby_tab();
  if (!tab) return false;
  // Read outside the try: a missing style sheet reaches the caller as an exception, while a page
  // that cannot be reached is only false.
  std::string css = on ? resource_text("stake_page.css") : std::string();
  try {
    Page p(tab);
    json v = on ? p.eval(script_call("fullscreen_on.js", json::array({css}))) : p.eval(script_call("fullscreen_off.js"));
    // Only a JSON true counts; a number or text from the script compares unequal.
    return v == true;
  } catch (const std::exception&) {
    return false;
  }
}

// Gives the script's number, or 0 when there is no frame, no numeric answer or a page failure. As
// with apply_fullscreen, a missing style sheet throws.
int apply_lobby_style(bool on) {
  auto evo = evo_tab();
  if (!evo) return 0;
  std::string css = on ? resource_text("lobby.css") : std::string();
  try {
    Page p(evo);
    auto v = on ? eval_in_frames(p, script_call("style.js", json::array({css})))
                : eval_in_frames(p, script_call("unstyle.js"));
    return v && v->is_number() ? v->get<int>() : 0;
  } catch (const std::exception&) {
    return 0;
  }
}

ViewSetup setup_view() {
  ViewSetup s;
  s.fullscreen = apply_fullscreen(true);
  s.tiles = apply_lobby_style(true);
  return s;
}

// Doubt counts as on: no tab, a failed call or an answer that is not a boolean all give true, so
// the ensure functions reapply the layout only after a clear false.
bool stake_fullscreen_on() {
  try {
    auto tab = lobby_tab();
    if (!tab) return true;
    Page p(tab);
    json v = p.eval(script_call("stake_full.js"), 8);
    return v.is_boolean() ? v.get<bool>() : true;
  } catch (const std::exception&) {
    return true;
  }
}

bool ensure_fullscreen() {
  try {
    if (stake_fullscreen_on()) return true;
    return apply_fullscreen(true);
  } catch (...) {
    return false;
  }
}

bool ensure_style() {
  auto evo = evo_tab();
  if (!evo) return false;
  bool has = false;
  try {
    Page p(evo);
    has = eval_in_frames(p, "!!document.getElementById('velmora-lobby-css')").has_value();
  } catch (const std::exception&) {
    return false;
  }
  // Both halves must be in place; if either is gone, both are applied again.
  if (has && stake_fullscreen_on()) return true;
  try {
    apply_lobby_style(true);
    apply_fullscreen(true);
    return true;
  } catch (...) {
    return false;
  }
}

void warm_lobby(bool force, const std::optional<DevToolsTarget>& frame) {
  auto& vs = view_state();
  // One full scroll serves until lobby_category clears the flag or the caller forces another.
  if (vs.warmed && !force) return;
  auto target = frame ? frame : evo_tab();
  if (!target) return;
  try {
    Page p(target);
    auto scroll = [&](int pos) {
      return eval_in_frames(p, script_call("scroll.js", json::array({pos})), is_non_null_text);
    };
    int pos = 0;
    // Moves 300 at a time until the position reaches the range the script reports. With a range of
    // 700 it visits 0, 300, 600 and 900, then stops. Twenty steps end at 5700, which bounds the
    // work on a very long list.
    for (int step = 0; step < 20; ++step) {
      auto v = scroll(pos);
      if (!v) break;
      auto range = core::parse_number(v->get<std::string>());
      if (!range || pos >= *range) break;
      pos += 300;
      if (nap_s(0.35)) break;
    }
    // Puts the list back at the top, also when the loop ended early.
    scroll(0);
    // A frame chosen by the caller says nothing about the default one, so only the default sets
    // the flag.
    if (!frame) vs.warmed = true;
    vs.warm_at = now();
  } catch (const std::exception&) {
  }
}

bool lobby_category(std::optional<bool> fav) {
  // No preference leaves the category alone.
  if (!fav) return false;
  auto evo = evo_tab();
  if (!evo) return false;
  try {
    Page p(evo);
    auto v = eval_in_frames(p, script_call("setcat.js", json::array({*fav, CAT_FAV, CAT_ALL})), is_non_null_text);
    // False also covers a script that answered but changed nothing; then the shared state is kept
    // and no wait is spent.
    if (!v || *v != "changed") return false;
  } catch (const std::exception&) {
    return false;
  }
  auto& vs = view_state();
  // Another category shows other tiles, so the earlier warm-up and the highest tile count no
  // longer apply.
  vs.warmed = false;
  vs.max_tiles = 0;
  nap_s(2.5);
  return true;
}

bool stretch_lobby(bool on, const std::optional<DevToolsTarget>& top) {
  auto target = top ? top : top_tab();
  if (!target) return false;
  try {
    Page p(target);
    json v = on ? p.eval(script_call("stretch.js", json::array({evo_host_stem()})))
                : p.eval(script_call("unstretch.js"));
    std::string text = v.is_string() ? v.get<std::string>() : std::string();
    // Only undoing with the answer "ok0" skips the wait for the new layout.
    if (on || text != "ok0") nap_s(0.8);
    return !text.empty();
  } catch (const std::exception&) {
    return false;
  }
}

bool lobby_zoom(bool on, const std::optional<DevToolsTarget>& frame) {
  auto& vs = view_state();
  // The remembered zoom answers only for the default frame; a given frame, or switching off,
  // always runs the script.
  if (on && vs.zoom_on && !frame) return true;
  auto target = frame ? frame : evo_tab();
  if (!target) return false;
  try {
    Page p(target);
    std::optional<json> v;
    if (on) {
      v = eval_in_frames(p, script_call("zoom.js", json::array({ZOOM_MIN})), is_non_null_text);
    } else {
      v = eval_in_frames(p, script_call("unzoom.js"),
                         [](const json& v) { return v.is_string() && v.get<std::string>().rfind("ok", 0) == 0; });
    }
    if (!v) return false;
    if (!frame) vs.zoom_on = on;
    if (on || *v != "ok0") nap_s(1.0);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void undo_metrics_override() {
  auto& vs = view_state();
  // The exchange lets a single caller through, even when two threads arrive together; later calls
  // return at once.
  if (vs.metrics_fixed.exchange(true)) return;
  auto top = top_tab();
  if (!top) return;
  try {
    Page p(top);
    // In this command zero sizes and a zero scale mean no override, so the page gets no invented
    // size before the clear.
    p.send("Emulation.setDeviceMetricsOverride",
           {{"width", 0}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", false}});
    nap_s(0.4);
    p.send("Emulation.clearDeviceMetricsOverride");
    nap_s(0.6);
  } catch (const std::exception&) {
  }
}

std::optional<bool> show_overlay(const std::optional<std::vector<LobbyRow>>& tables) {
  auto evo = evo_tab();
  if (!evo) return false;
  std::string script = resource_text("overlay.js");
  // Given rows are used even when empty; only an absent list starts a scan.
  std::vector<LobbyRow> rows = tables ? *tables : collect_roads();
  try {
    Page p(evo);
    try {
      // The overlay script has to run before the render script is given its rows; a protocol error
      // here ends the call before any are sent.
      p.eval(script, 20);
    } catch (const CDPError&) {
      return false;
    }
    json data = rows;
    p.eval(script_call("overlay_render.js", json::array({data})), 20);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<bool> update_overlay(const std::optional<std::vector<LobbyRow>>& tables) {
  auto evo = evo_tab();
  if (!evo) return false;
  std::vector<LobbyRow> rows = tables ? *tables : collect_roads();
  try {
    Page p(evo);
    json data = rows;
    json v = p.eval(script_call("overlay_render.js", json::array({data})), 20);
    if (v.is_boolean()) return v.get<bool>();
  } catch (const CDPError&) {
    return false;
  } catch (const std::exception&) {
    return false;
  }
  // Reached when the render script gave no boolean. The rows already collected are passed along,
  // so the lobby is not scanned twice.
  return show_overlay(rows);
}

std::vector<LobbyRow> overlay_data() { return collect_roads(); }

std::string roll_lobby(double step) {
  auto evo = evo_tab();
  if (!evo) return {};
  try {
    Page p(evo);
    auto v = eval_in_frames(p, script_call("roll.js", json::array({step})), is_non_null_text);
    return v ? v->get<std::string>() : std::string();
  } catch (const std::exception&) {
    return {};
  }
}

double next_fit_zoom(double z) {
  // From 1 this gives 0.9, 0.81, 0.729, 0.656 and so on to 0.313; the twelfth step would be 0.282
  // and is held at 0.3.
  double n = std::round(z * 0.9 * 1000.0) / 1000.0;
  return n < FIT_MIN ? FIT_MIN : n;
}

std::optional<LobbyFit> parse_lobby_fit(const json& answer) {
  if (!answer.is_string()) return std::nullopt;
  json o = core::jsonx::parse(answer.get<std::string>());
  if (!o.is_object()) return std::nullopt;
  auto z = o.find("z"), tiles = o.find("tiles"), vis = o.find("vis"), fit = o.find("fit");
  // The zoom and both counts are required, with the counts as integers. A missing or non-boolean
  // fit does not reject the answer; it reads as false.
  if (z == o.end() || !z->is_number() || tiles == o.end() || !tiles->is_number_integer() || vis == o.end() ||
      !vis->is_number_integer())
    return std::nullopt;
  LobbyFit f;
  f.z = z->get<double>();
  f.tiles = tiles->get<int>();
  f.vis = vis->get<int>();
  f.fit = fit != o.end() && fit->is_boolean() && fit->get<bool>();
  return f;
}

std::optional<LobbyFit> lobby_fit(bool on) {
  auto evo = evo_tab();
  if (!evo) return std::nullopt;
  try {
    Page p(evo);
    auto apply = [&](std::optional<double> z) {
      // A null zoom asks the script to clear the fit; a number sets it.
      auto v = eval_in_frames(p, script_call("fit.js", json::array({z ? json(*z) : json(nullptr)})), is_non_null_text);
      return v ? parse_lobby_fit(*v) : std::nullopt;
    };
    if (!on) {
      auto r = apply(std::nullopt);
      if (r) view_state().fit_on = false;
      return r;
    }
    // Starts from full size on each call, so the search stops at the largest step that fits,
    // whatever zoom was set before.
    double z = 1;
    auto r = apply(z);
    // Each step waits for the lobby to lay out again; the bound ends the search.
    for (int step = 0; r && !r->fit && z > FIT_MIN && step < 16; ++step) {
      z = next_fit_zoom(z);
      r = apply(z);
      if (nap_s(z <= FIT_MIN ? 0.5 : 0.28)) break;
    }
    if (r) view_state().fit_on = true;
    return r;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<bool> hide_overlay() {
  try {
    auto evo = evo_tab();
    if (!evo) return false;
    Page p(evo);
    // A page without the overlay object answers false instead of raising a script error.
    json v = p.eval("window.__velmoraOverlay ? !!window.__velmoraOverlay.hide() : false", 8);
    return v == true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace brisquel::chrome
