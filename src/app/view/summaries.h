#pragma once
// What the run tab says the bot will do: the methods in use and how they
// combine, the method and rule being bet, the stake ladder laid out in cells
// with the current step marked by the caller, the limit warnings before a run
// and the limits line during one. Texts are made when drawn, in the current
// language; amounts go through MoneyText. Bad or absent input gives the
// neutral texts ("-", limit_none, no warnings), never an exception.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/view/money.h"
#include "core/config.h"

namespace brisquel::i18n {
class I18n;
}

namespace brisquel::view {

using Entry = config::Settings;  // one PatternEntry of `patterns`

// The betting-method model as the summaries need it. The method editor and
// the bet tab implement it; tests use a table-driven stand-in.
class MethodModel {
 public:
  virtual ~MethodModel() = default;
  virtual std::string cur_bet_mode() const = 0;                           // _cur_bet_mode: hunt, always, mixed
  virtual bool pat_used(const Entry& p) const = 0;                        // _pat_used
  virtual bool pat_usable(const Entry& p, std::string_view mode) const = 0;  // _pat_usable
  virtual bool is_follow(const Entry& p) const = 0;                       // _is_follow
  virtual bool vesk_is_shape(const Entry& p) const = 0;                   // _vesk_is_shape
  virtual nlohmann::json vesk_rule(const Entry& p) const = 0;             // _vesk_rule: the rule, or null
  virtual std::string pick_name(const Entry& pick_no) const = 0;          // _pick_name
  virtual std::string pat_label(const Entry& p) const = 0;                // _pat_label
  virtual std::string mode_label(std::string_view mode) const = 0;        // _mode_label
  virtual double ladder_amount() const = 0;                               // _ladder_amount
  virtual bool paroli_on() const = 0;
  virtual int paroli_n() const = 0;
};

// A model with no saved method: for texts that read only the ladder, the
// amounts or the limits.
struct NoMethods final : MethodModel {
  std::string cur_bet_mode() const override { return "always"; }
  bool pat_used(const Entry&) const override { return false; }
  bool pat_usable(const Entry&, std::string_view) const override { return false; }
  bool is_follow(const Entry&) const override { return false; }
  bool vesk_is_shape(const Entry&) const override { return false; }
  nlohmann::json vesk_rule(const Entry&) const override { return nullptr; }
  std::string pick_name(const Entry&) const override { return "-"; }
  std::string pat_label(const Entry&) const override { return "-"; }
  std::string mode_label(std::string_view m) const override { return std::string(m); }
  double ladder_amount() const override { return 0; }
  bool paroli_on() const override { return false; }
  int paroli_n() const override { return 0; }
};

// _EMOJI_RX: the pictograph ranges a leading run is drawn from.
bool is_emoji(char32_t c);
// _no_emoji: `s` without its leading run of pictographs and the blanks after it.
std::string _no_emoji(std::string_view s);
// _shape_text: PPB→B from an entry's `seq` and `bet`.
std::string _shape_text(const Entry& pat);
// The shortest general form of a multiplier: 2 for 2.0, 1.5 for 1.5.
std::string general_num(double v);

// _ladder_meta: the layout of the last ladder text.
struct LadderMeta {
  int per = 0, rows = 0, gap = 5, cw = 0;
};
// Where _set_ladder puts the `cur` format: line from 1, columns [from, to).
struct LadderMark {
  int line = 0, from = 0, to = 0;
};
std::optional<LadderMark> ladder_mark(const std::optional<LadderMeta>& meta, int step);

// _ladder_fit's decision: the character budget of a host `host_w` pixels wide
// with digit width `dw`, or nothing when it did not change (or the host is too
// narrow to say). `px20` is px(20).
class LadderBudget {
 public:
  std::optional<int> on_width(int host_w, double dw, int px20);
  int last() const { return last_; }

 private:
  int last_ = -1;
};

// _fit_mono with the fitting half of the font cache. `measure` answers the
// width of a text in MONO at (size, bold), nothing when it cannot.
class MonoFit {
 public:
  using Measure = std::function<std::optional<double>(const std::string& text, int size, bool bold)>;
  explicit MonoFit(Measure m) : measure_(std::move(m)) {}
  int fit(std::string_view text, int width_px, int start = 11, int low = 6, bool bold = true);
  void clear() { results_.clear(); }  // UI scale changed

 private:
  Measure measure_;
  std::map<std::tuple<std::size_t, int, int, int, bool>, int> results_;
};

struct Plan {
  std::string names;  // "-" when none
  int count = 0;
  std::string how;
  std::string warning;  // "" when nothing is idle
};

class Summaries {
 public:
  // `settings` holds patterns and the bankroll keys; all must outlive this.
  Summaries(const i18n::I18n& tr, MoneyText& money, const config::Settings& settings, const MethodModel& model);

  Plan _running_plan() const;
  std::string _one_method_name(const Entry& p) const;
  std::string _running_pick() const;
  std::string _running_what() const;
  std::vector<std::string> _limit_warnings() const;
  // `s`: a RunStatus (or the blackjack status) as JSON; absent fields count as 0.
  std::string _limit_text(const nlohmann::json& s) const;
  std::string _limit_text_plain(const nlohmann::json& s) const;
  // (ladder text, "") and _ladder_meta replaced; cur_step does not change the text.
  std::pair<std::string, std::string> _amount_lines(const std::vector<double>& planned, const std::vector<double>& ties,
                                                    int cur_step = 0, std::optional<int> budget = std::nullopt);
  const std::optional<LadderMeta>& ladder_meta() const { return _ladder_meta; }

 private:
  std::vector<const Entry*> patterns() const;
  std::string vesk_name(const Entry& p) const;
  std::string title_of(const Entry& p) const;

  const i18n::I18n& tr_;
  MoneyText& money_;
  const config::Settings& settings_;
  const MethodModel& model_;
  std::optional<LadderMeta> _ladder_meta;
};

}  // namespace brisquel::view
