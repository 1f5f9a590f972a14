#pragma once
// The user's betting methods as data: the `patterns` list of the settings,
// the bet mode that follows from what is ticked, the one-in-room-method
// rule, the pick list with its names in the current language, and every
// change the methods tab makes to the list and to the half-built sequences.
// No widgets here: the tab only draws what these answer.
//
// Pick rules are never stored: an entry keeps its pick number, and a rule is
// read from the engine's rule registry (the heartbeat edits it in place) at
// every call, under the registry's read guard.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/ladder_bounds.h"
#include "i18n/i18n.h"

namespace brisquel::view {

using Json = nlohmann::ordered_json;

// One entry of the usable pick list, made afresh on every call.
struct PickOption {
  std::int64_t no = 1;
  std::string name, hint;
  std::optional<nlohmann::json> rule;  // the service's rule; absent in the built-in list
};

inline constexpr std::string_view INROOM_TYPES[] = {"seat", "pj", "ai", "vesk"};
inline constexpr std::string_view EXCLUSIVE[] = {"seat", "vesk"};
inline constexpr std::int64_t VESK_HOPPERS[] = {1, 2, 3};
inline constexpr std::size_t PJ_MAX = core::PJ_TOKENS_MAX;
inline constexpr std::size_t SHAPE_MAX = core::SHAPE_CELLS_MAX;
inline constexpr std::size_t SEAT_MAX = core::SEAT_CELLS_MAX;
inline constexpr std::size_t MAX_PATTERNS = core::PATTERNS_MAX;
// The five kinds of the methods tab, in the selector's order.
inline constexpr std::string_view PAT_KINDS[] = {"vesk", "shape", "pj", "seat", "ai"};

// AUTO_KEY: the message of an entry type's automatic label.
std::string_view auto_key(std::string_view type);
// pat_kind as stored: one of PAT_KINDS, else "shape".
std::string pat_kind_of(const Json& settings);

// The half-built sequences of the editors (keys edit_seq, edit_bet,
// edit_patmode, edit_pj, edit_pj_adv, edit_seat).
struct MethodEdit {
  std::vector<int> pat_seq{1, 1, 2};
  int pat_bet = 1;
  std::string pat_mode = "wait";
  std::vector<std::string> pj_seq{"o"};
  std::string pj_adv = "each";
  std::vector<int> seat_seq{1, 1, 2, 2, 1, 1};
};
// The editor values of a document; wrong kinds read as the defaults, cells
// other than 1 and 2 (tokens other than "o" and "s") are left out.
MethodEdit method_edit_of(const Json& settings);

class Methods {
 public:
  struct Sources {
    config::Settings* settings = nullptr;                      // required
    const i18n::I18n* tr = nullptr;                            // required
    std::function<std::vector<nlohmann::json>()> picks;        // the service picks; empty: none
    std::function<void()> save;                                // the window's _save; empty: nothing
  };
  explicit Methods(Sources src);

  // The `patterns` list; an empty list when the key holds no list.
  const Json& list() const;
  // Entries that are maps, with their list index (others are kept, not shown).
  std::vector<std::size_t> shown() const;

  // ---- model ----
  std::string _cur_bet_mode() const;
  static bool _is_follow(const Json& e);
  bool _pat_used(const Json& e) const;
  bool _pat_usable(const Json& e, std::optional<std::string> mode = std::nullopt) const;
  std::string _mode_label(std::string_view mode) const;
  bool _is_inroom(const Json& e) const;
  void _keep_single_inroom(std::size_t k);
  void _fix_inroom_conflict();
  bool _strip_pick_rules();
  std::optional<nlohmann::json> _vesk_rule(const Json& e) const;
  bool _vesk_is_shape(const Json& e) const;
  std::vector<PickOption> _server_picks() const;
  std::string _pick_default_name(const Json& no) const;
  std::string _pick_name(const Json& no) const;
  void _sync_vesk_from_server();
  std::string _hopping_pick() const;
  // Load-time cleaning (constructor and sign-in merge): rules out, one
  // in-room method, on/type/mode filled in. True when the file needs a
  // local write (a rule was removed).
  bool clean_on_load();

  // ---- texts ----
  std::string _pb_name(int side) const;
  std::string _pj_label(std::string_view tok) const;
  std::string _pat_label(const Json& e, std::size_t index = 0) const;
  // Readout of the shape editor; empty text for "make_pattern" (the caller greys it).
  std::string shape_readout(const MethodEdit& ed) const;
  std::string pj_readout(const MethodEdit& ed) const;
  std::string seat_readout(const MethodEdit& ed) const;
  // select_hint's two counts: (used in-room entries, used waiting shapes).
  std::pair<int, int> select_counts() const;
  // Clears names that are only an automatic label of any loaded language
  // (optionally followed by a blank and digits); saves when one was cleared.
  bool _strip_auto_names(const i18n::Strings& tables);

  // ---- changes of the list (each ends in the common finish: bet_mode, patterns, save) ----
  bool _save_limit_ok() const;
  // _pat_save, _pj_save, _seat_save: false (nothing changed) when refused.
  bool _pat_save(const MethodEdit& ed, std::string_view name);
  bool _pj_save(const MethodEdit& ed, std::string_view name);
  bool _seat_save(const MethodEdit& ed, std::string_view name);
  void _vesk_select(std::int64_t no);
  bool _ai_select();
  bool has_ai() const;
  void _pat_toggle(std::size_t i);
  void _pat_delete(std::size_t i);
  bool vesk_ticked(std::int64_t no) const;

  // ---- the editors (false: refused, nothing changed) ----
  static bool pat_add(MethodEdit& ed, int v);
  static bool pj_add(MethodEdit& ed, const std::string& tok);
  static bool seat_add(MethodEdit& ed, int v);
  template <class T>
  static bool undo(std::vector<T>& seq) {
    if (seq.empty()) return false;
    seq.pop_back();
    return true;
  }
  // _persist_edit: the six editor keys into the document, then save.
  void _persist_edit(const MethodEdit& ed);

 private:
  Json& list_mut();
  bool append_entry(Json entry);
  bool save_entry(const char* type, bool empty, std::string_view name, Json fields);
  void finish();
  std::string lang() const;

  Sources src_;
};

}  // namespace brisquel::view
