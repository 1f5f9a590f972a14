/*
 * Checks the one-line texts that sum up a betting setup: the plan and picks in use, the ladder of
 * amounts, the limits and the warnings about them. A table-driven method model and a settings
 * object supply the input, and a real money formatter and translator sit between them and the
 * summaries under test. Expected strings are mostly built from the same translation keys, so
 * wording can change without breaking a check, while order, numbers and separators cannot. Cases
 * within one test often build on the settings and model state left by the case before, so their
 * order matters.
 */
#include <gtest/gtest.h>

#include "app/view/summaries.h"
#include "i18n/i18n.h"

using namespace brisquel;
using view::Entry;
using json = nlohmann::json;

namespace {

// The method model as data: each entry carries its own answers in test-only
// fields (used, follow, vesk_shape, rule, label, usable).
struct TableModel final : view::MethodModel {
  std::string mode = "always";
  double ladder = 0;
  bool paroli = false;
  int paroli_count = 0;
  std::string cur_bet_mode() const override { return mode; }
  bool pat_used(const Entry& p) const override { return p.value("used", false); }
  bool pat_usable(const Entry& p, std::string_view m) const override {
    // An entry without a "usable" list falls back to an empty array and so is usable in no mode.
    for (const auto& u : p.value("usable", Entry::array()))
      if (u == m) return true;
    return false;
  }
  bool is_follow(const Entry& p) const override { return p.value("follow", false); }
  bool vesk_is_shape(const Entry& p) const override { return p.contains("rule"); }
  // The copy goes through text, so the result is a json value of its own whatever type Entry is;
  // an entry without a rule gives null.
  json vesk_rule(const Entry& p) const override { return p.contains("rule") ? json::parse(p["rule"].dump()) : json(); }
  // The number is dumped as JSON, so 3 reads "Pick#3", while a string would keep its quotes.
  std::string pick_name(const Entry& no) const override { return "Pick#" + no.dump(); }
  std::string pat_label(const Entry& p) const override { return p.value("label", "?"); }
  std::string mode_label(std::string_view m) const override { return "<" + std::string(m) + ">"; }
  double ladder_amount() const override { return ladder; }
  bool paroli_on() const override { return paroli; }
  int paroli_n() const override { return paroli_count; }
};

// Declaration order matters: sum is built from the translator, money, settings and model, so they
// must stand above it. The casino lambda captures this and returns the current value at each call,
// so a test can change casino midway; a copied rig would still read the first rig's casino.
struct SummaryRig {
  i18n::I18n tr{"en"};
  config::Settings settings = config::Settings::object();
  view::MoneyText::Casino casino{"$", "", ""};
  view::MoneyText money{{[this] { return casino; }, {}, [] { return std::string("en"); }, &settings, {}}};
  TableModel model;
  view::Summaries sum{tr, money, settings, model};

  // Replaces the whole list rather than adding to it, and keeps the given order, which several
  // expectations depend on.
  void patterns(std::initializer_list<const char*> entries) {
    settings["patterns"] = Entry::array();
    for (const char* e : entries) settings["patterns"].push_back(Entry::parse(e));
  }
  // Counts cells by the five spaces between them. In "$1      2." there are six spaces: five are
  // the gap and the sixth pads the one-digit number, so the run counts once. Padding of five or
  // more inside a cell would be miscounted as another cell.
  std::vector<std::size_t> cells_per_line(const std::string& text) {
    std::vector<std::size_t> out;
    for (const auto& line : core_split(text)) {
      std::size_t cells = 1, pos = 0;
      while ((pos = line.find("     ", pos)) != std::string::npos) ++cells, pos += 5;
      out.push_back(cells);
    }
    return out;
  }
  static std::vector<std::string> core_split(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0, hit;
    while ((hit = s.find('\n', start)) != std::string::npos) out.push_back(s.substr(start, hit - start)), start = hit + 1;
    // The rest after the last newline is kept even when empty, so an empty text is one line, not
    // none.
    out.push_back(s.substr(start));
    return out;
  }
};

}  // namespace

// In a sequence 1 is written P and 2 is written B, so [1,1,2] with bet 2 gives PPB→B. A sequence
// that is not an array reads as empty, and a missing bet reads as B. The emoji strip works at the
// start of the text and takes the following space too; an emoji at the end stays.
TEST(Summaries, ShapeTextAndEmojiStrip) {
  EXPECT_EQ(view::_shape_text(Entry::parse(R"({"seq":[1,1,2],"bet":2})")), "PPB→B");
  EXPECT_EQ(view::_shape_text(Entry::parse(R"({"seq":[],"bet":1})")), "→P");
  EXPECT_EQ(view::_shape_text(Entry::parse(R"({"seq":"junk"})")), "→B");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"🔁 Recovering", "Recovering"},
      {"⚠️ Ladder", "Ladder"},  // U+26A0 U+FE0F run
      {"⏸Paused", "Paused"},
      {"Plain 🔁", "Plain 🔁"},
      {"", ""},
      {"🔁", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(view::_no_emoji(c.in), c.out) << c.in;
}

TEST(Summaries, RunningPlan) {
  SummaryRig rig;
  auto plan = rig.sum._running_plan();
  EXPECT_EQ(plan.names, "-");
  EXPECT_EQ(plan.count, 0);
  EXPECT_EQ(plan.how, rig.tr.t("plan_none"));
  EXPECT_EQ(plan.warning, "");

  // A seat forces continuous betting; the waiting shape that is on is idle.
  rig.patterns({R"({"type":"seat","on":true,"used":true})",
                R"({"type":"shape","on":true,"used":false,"seq":[1,2],"bet":1,"label":"PB→P","usable":["hunt","mixed"]})"});
  plan = rig.sum._running_plan();
  EXPECT_EQ(plan.names, rig.tr.t("seat_title"));
  EXPECT_EQ(plan.count, 1);
  EXPECT_EQ(plan.how, rig.tr.t("plan_always"));
  // The modes named are those the model accepts for the idle shape, joined with a slash; "always"
  // is absent because the entry's "usable" list lacks it.
  EXPECT_EQ(plan.warning, rig.tr.t("plan_unused", {{"names", "PB→P"}, {"modes", "<hunt> / <mixed>"}}));

  // Hunt: shapes plus the shapes of a hunting pick; names in-room, picks, shapes.
  rig.model.mode = "hunt";
  rig.patterns({R"({"type":"shape","on":true,"used":true,"seq":[1,1],"bet":2})",
                R"({"type":"vesk","on":true,"used":true,"pick":3,"rule":{"shapes":[[1],[2],[1,2]]}})",
                R"({"type":"shape","on":true,"used":true,"follow":true,"seq":[2],"bet":2})"});
  plan = rig.sum._running_plan();
  // The third entry follows, so its B→B moves to the front as an in-room method, and the plain
  // shape PP→B goes last although it was listed first.
  EXPECT_EQ(plan.names, "B→B, " + rig.tr.t("vesk_title") + " (Pick#3), PP→B");
  // Four is the plain shape plus the three shapes in the pick's rule; the following shape is not
  // counted.
  EXPECT_EQ(plan.how, rig.tr.t("plan_hunt", {{"n", 4}}));

  // Mixed: one in-room method and a shape.
  rig.model.mode = "mixed";
  rig.patterns({R"({"type":"shape","on":true,"used":true,"seq":[1],"bet":1})",
                R"({"type":"pj","on":true,"used":true})"});
  plan = rig.sum._running_plan();
  // One shape reads as one ("if the shape appears"), never "one of the 1 shapes".
  EXPECT_EQ(plan.how, rig.tr.t("plan_mixed_single", {{"one", rig.tr.t("pj_title")}}));
  rig.patterns({R"({"type":"shape","on":true,"used":true,"seq":[1],"bet":1})",
                R"({"type":"shape","on":true,"used":true,"seq":[2],"bet":1})",
                R"({"type":"pj","on":true,"used":true})"});
  // With a second shape the plural text returns, and the in-room method is still named apart from
  // the count of 2.
  EXPECT_EQ(rig.sum._running_plan().how, rig.tr.t("plan_mixed", {{"one", rig.tr.t("pj_title")}, {"n", 2}}));
  rig.model.mode = "hunt";
  rig.patterns({R"({"type":"shape","on":true,"used":true,"seq":[1,1],"bet":2})"});
  EXPECT_EQ(rig.sum._running_plan().how, rig.tr.t("plan_hunt_single"));
}

// None of these entries has "used", so the model answers false for them and they are still named:
// these texts go by "on", unlike the running plan.
TEST(Summaries, RunningPickAndRule) {
  SummaryRig rig;
  EXPECT_EQ(rig.sum._running_pick(), "-");
  // The pick is named whatever the list order.
  rig.patterns({R"({"type":"shape","on":true,"seq":[1],"bet":2})", R"({"type":"vesk","on":true,"pick":7})"});
  EXPECT_EQ(rig.sum._running_pick(), rig.tr.t("vesk_title") + " — Pick#7");
  rig.patterns({R"({"type":"shape","on":true,"seq":[1],"bet":2})", R"({"type":"shape","on":false,"seq":[2],"bet":2})",
                R"({"type":"shape","on":true,"seq":[2,2],"bet":1})"});
  // The middle shape is off and is left out; the others keep their list order.
  EXPECT_EQ(rig.sum._running_pick(), "P→B, BB→P");

  std::string head = rig.tr.t("betmode_title") + ": ";
  std::string rule = "  ·  " + rig.tr.t("rule_label") + ": ";
  rig.model.mode = "mixed";
  rig.patterns({R"({"type":"shape","on":true,"seq":[1],"bet":2})", R"({"type":"ai","on":true})"});
  // The in-room method comes before the shape although it is listed after it.
  EXPECT_EQ(rig.sum._running_what(), head + rig.tr.t("betmode_mixed") + rule + rig.tr.t("ai_title") + " + P→B");
  rig.model.mode = "hunt";
  rig.model.paroli = true;
  rig.model.paroli_count = 3;
  // The patterns are unchanged, but in hunt mode the in-room method drops out of the rule and the
  // shape stands alone.
  EXPECT_EQ(rig.sum._running_what(),
            head + rig.tr.t("betmode_hunt") + rule + "P→B  ·  " + rig.tr.t("paroli_tag", {{"n", 3}}));
  rig.model.mode = "odd";
  rig.model.paroli = false;
  rig.settings["patterns"] = "junk";
  // A mode without a title of its own is shown as it stands, and a patterns value that is not a
  // list counts as no patterns.
  EXPECT_EQ(rig.sum._running_what(), head + "odd" + rule + "-");
}

// Each case gives the number of cells expected on each line. Ties widen the cells, so five steps
// go from one line to 2, 2 and 1. With a budget of 12 each step gets its own line, since two cells
// of 7 with a gap of 5 already need 19.
TEST(Summaries, LadderCells) {
  struct Case {
    std::vector<double> planned, ties;
    std::optional<int> budget;
    std::vector<std::size_t> per_line;
  } cases[] = {
      {{1, 2, 4, 8, 16}, {}, std::nullopt, {5}},
      {{1, 2, 4, 8, 16, 32, 64, 128, 256, 512}, {}, std::nullopt, {4, 4, 2}},
      {{1, 3, 7, 15, 31, 63, 127}, {}, std::nullopt, {4, 3}},
      {{10, 20, 40, 80, 160}, {1, 2, 4, 8, 16}, std::nullopt, {2, 2, 1}},
      {{1, 2, 4, 8, 16}, {0, 0}, 12, {1, 1, 1, 1, 1}},
  };
  for (const auto& c : cases) {
    SummaryRig rig;
    auto [text, second] = rig.sum._amount_lines(c.planned, c.ties, 2, c.budget);
    SCOPED_TRACE(text);
    EXPECT_EQ(rig.cells_per_line(text), c.per_line);
    EXPECT_EQ(second, "");
  }
  SummaryRig rig;
  auto [text, second] = rig.sum._amount_lines({1, 2, 4, 8, 16}, {}, 1);
  EXPECT_EQ(text, " 1.  $1      2.  $2      3.  $4      4.  $8      5. $16");
  // The layout data belongs to the latest _amount_lines call, so it has to be read before the next
  // ladder is written.
  ASSERT_TRUE(rig.sum.ladder_meta());
  // A cell is two places for the number, a dot, a space and the amount padded to the widest,
  // "$16": 2 + 1 + 1 + 3 = 7.
  EXPECT_EQ(rig.sum.ladder_meta()->cw, 7);
  auto mark = view::ladder_mark(rig.sum.ladder_meta(), 3);
  ASSERT_TRUE(mark);
  EXPECT_EQ(mark->line, 1);
  // Two cells and their gaps come before step 3: 2 × (7 + 5) = 24, and the mark ends 7 further on
  // at 31.
  EXPECT_EQ(mark->from, 24);
  EXPECT_EQ(mark->to, 31);
  // Byte positions match here because every character in this text is one byte; with a won sign
  // substr would cut at the wrong place.
  EXPECT_EQ(text.substr(24, 7), " 3.  $4");
  EXPECT_FALSE(view::ladder_mark(rig.sum.ladder_meta(), 0));
  EXPECT_EQ(rig.sum._amount_lines({}, {5}).first, "");
  // Widths count code points: the won sign is one character.
  rig.casino.chips_cur = "₩";
  rig.sum._amount_lines({1000, 2000}, {});
  // "₩1,000" is six characters but eight bytes in UTF-8, so a width counted in bytes would give 12
  // instead of 10.
  EXPECT_EQ(rig.sum.ladder_meta()->cw, 1 + 1 + 2 + 6);
}

TEST(Summaries, LadderBudgetAndMonoFit) {
  view::LadderBudget budget;
  EXPECT_FALSE(budget.on_width(70, 8, 20));  // 50 px: too narrow to say
  // (500 - 20) / 8 = 60. The budget object remembers its last answer, so the calls below depend on
  // their order: 505 gives 60.6, cut to 60, and reports no change.
  EXPECT_EQ(budget.on_width(500, 8, 20), 60);
  EXPECT_FALSE(budget.on_width(505, 8, 20));  // same budget: nothing to do
  EXPECT_EQ(budget.on_width(100, 8, 20), 12);  // never below 12
  // The same 60 is reported again because the call before had moved the budget to 12.
  EXPECT_EQ(budget.on_width(500, 0, 20), 60);  // unmeasurable digit: 8

  int measured = 0;
  view::MonoFit fit([&](const std::string& text, int size, bool) -> std::optional<double> {
    ++measured;
    return double(text.size() * size);
  });
  // The longest line decides: its ten characters measure 80 at size 8 and 90 at size 9, which is
  // too wide for 80.
  EXPECT_EQ(fit.fit("ab\nabcdefghij\nxy", 80), 8);
  int after_first = measured;
  EXPECT_EQ(fit.fit("zz\nzzzzzzzzzz", 80), 8);  // same length and width: cached
  EXPECT_EQ(measured, after_first);
  EXPECT_EQ(fit.fit("abcdefghij", 10), 6);  // nothing fits: low
  fit.clear();
  fit.fit("ab\nabcdefghij\nxy", 80);
  // After clear() the same text is measured afresh, which shows that the cache was really emptied.
  EXPECT_GT(measured, after_first + 5);
  view::MonoFit broken([](const std::string&, int, bool) -> std::optional<double> { return std::nullopt; });
  // When nothing can be measured the passed size 9 comes back, without a search for one that fits.
  EXPECT_EQ(broken.fit("x", 1, 9), 9);
}

TEST(Summaries, LimitsLine) {
  SummaryRig rig;
  std::string stop = "  ·  " + rig.tr.t("limit_stop_note");
  std::string left = " " + rig.tr.t("limit_left_word") + ")";
  EXPECT_EQ(rig.sum._limit_text_plain(json::object()), rig.tr.t("limit_none"));
  EXPECT_EQ(rig.sum._limit_text_plain(json("junk")), rig.tr.t("limit_none"));
  // The rig's "$" is cleared so that the chosen USD decides how amounts are written.
  rig.casino = {"", "", ""};
  rig.settings["currency"] = "USD";
  json s = {{"tp_amt", 100}, {"sl_amt", 50}, {"pnl", 30}};
  // With a profit of 30, 100 - 30 = 70 is left to the upper limit and 50 + 30 = 80 to the lower
  // one.
  std::string tp30 = rig.tr.t("tp_short") + " +$100 ($70" + left;
  std::string sl30 = rig.tr.t("sl_short") + " -$50 ($80" + left;
  EXPECT_EQ(rig.sum._limit_text_plain(s), tp30 + "   " + sl30 + stop);
  s["pnl"] = 120;
  // A profit of 120 is past the limit of 100, so the rest stops at $0 instead of going negative.
  // rfind with position 0 is a prefix test.
  EXPECT_EQ(rig.sum._limit_text_plain(s).rfind(rig.tr.t("tp_short") + " +$100 ($0" + left, 0), 0u);

  json tr = {{"tr_back_amt", 5}, {"tr_arm_amt", 20}, {"resume_left", 125}, {"halted", true}, {"sched_start", "09:00"}};
  // 125 seconds read as 2 minutes 5 seconds. The parts keep a fixed order, and without "tr_armed"
  // the trailing part shows its two settings.
  EXPECT_EQ(rig.sum._limit_text_plain(tr), rig.tr.t("resume_in", {{"m", 2}, {"s", 5}}) + "   " +
                                               rig.tr.t("sched_halted", {{"t", "09:00"}}) + "   " +
                                               rig.tr.t("tr_short") + " " +
                                               rig.tr.t("tr_arm_fmt", {{"arm", "$20"}, {"back", "$5"}}) + stop);
  tr = {{"tr_back_amt", 5}, {"tr_armed", true}, {"peak_pnl", 30}};
  // Once armed, the stop is the peak less the step back: 30 - 5 = 25.
  EXPECT_EQ(rig.sum._limit_text_plain(tr),
            rig.tr.t("tr_short") + " " + rig.tr.t("tr_on_fmt", {{"peak", "$30"}, {"stop", "$25"}}) + stop);

  // Recovery in front of the line.
  std::string plain = rig.sum._limit_text_plain(s);
  json rec = s;
  rec["rec_need"] = 25;
  rec["rec_mult"] = 2;
  EXPECT_EQ(rig.sum._limit_text(rec),
            view::_no_emoji(rig.tr.t("recovery_status", {{"left", "$25"}, {"mult", "2"}})) + "   " + plain);
  rec["rec_need"] = "junk";
  rec["rec_on"] = true;
  rec["rec_cfg_mult"] = 1.5;
  // An unreadable need counts as no recovery under way, so the armed text is used, with the
  // configured 1.5 rather than the 2 still in "rec_mult".
  EXPECT_EQ(rig.sum._limit_text(rec), view::_no_emoji(rig.tr.t("recovery_armed", {{"mult", "1.5"}})) + " · " +
                                          rig.tr.t("recovery_armed_neg") + "   " + plain);
  rec["rec_also_profit"] = true;
  EXPECT_EQ(rig.sum._limit_text(rec), view::_no_emoji(rig.tr.t("recovery_armed", {{"mult", "1.5"}})) + "   " + plain);
  EXPECT_EQ(rig.sum._limit_text(s), plain);
  // Guards the expectations above: if the translation lost its leading emoji, they would no longer
  // show that it is stripped.
  EXPECT_EQ(rig.tr.t("recovery_status").rfind("🔁", 0), 0u);  // the strip is needed
}

TEST(Summaries, LimitWarnings) {
  auto recovery = [](SummaryRig& rig, const char* ladder, const char* mult, const char* total) {
    return rig.tr.t("recovery_warn", {{"ladder", ladder}, {"mult", mult}, {"total", total}});
  };
  SummaryRig rig;
  rig.casino = {"", "", ""};
  rig.settings["currency"] = "USD";
  EXPECT_TRUE(rig.sum._limit_warnings().empty());  // no ladder

  rig.model.ladder = 150;
  rig.settings["capital"] = 100;
  rig.settings["recovery_on"] = true;
  rig.settings["recovery_mult"] = 1.5;
  rig.settings["sl_on"] = true;
  rig.settings["sl_amount"] = 10;
  // The recovery total is 150 × 1.5 = 225. The stop of 10 is also below the ladder, but with the
  // ladder above the capital that warning is not given.
  EXPECT_EQ(rig.sum._limit_warnings(),
            (std::vector<std::string>{recovery(rig, "$150", "1.5", "$225"),
                                      rig.tr.t("warn_ladder_big", {{"ladder", "$150"}, {"cap", "$100"}})}));

  rig.settings["recovery_mult"] = 0.5;
  rig.settings["capital"] = 0;
  // A multiplier below 1 counts as 1, so the total stays $150. With capital 0 there is nothing to
  // compare the ladder with, and the small stop is now reported.
  EXPECT_EQ(rig.sum._limit_warnings(), (std::vector<std::string>{recovery(rig, "$150", "1", "$150"),
                                                                 rig.tr.t("warn_sl_small", {{"ladder", "$150"}})}));

  // sl_cycles absent: two ladders, above a capital between one and two ladders.
  rig.settings["recovery_on"] = false;
  rig.settings["sl_amount"] = 0;
  rig.settings["capital"] = 200;
  // With no stop amount the need is taken from cycles: 2 × 150 = 300, above the capital of 200.
  // One ladder of 150 still fits, so the ladder itself is not warned about.
  EXPECT_EQ(rig.sum._limit_warnings(),
            (std::vector<std::string>{rig.tr.t("warn_sl_big", {{"need", "$300"}, {"cap", "$200"}})}));
  rig.settings["sl_on"] = false;
  EXPECT_TRUE(rig.sum._limit_warnings().empty());
}
