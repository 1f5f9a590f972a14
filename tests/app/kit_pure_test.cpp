// The kit's decisions without widgets: colour arithmetic, glow and lit looks,
// button kinds and states, sizes, step tags, notice kinds, pick marks and
// the font choice over given family sets.

#include <QtTest>

#include "app/kit/colors.h"
#include "app/kit/kit.h"
#include "app/kit/round.h"
#include "app/kit/round_widgets.h"
#include "app/kit/ui_theme.h"
#include "core/config.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include "../support/build_paths.h"
#include "../support/temp_dir.h"

using namespace brisquel;
using namespace brisquel::kit;
using nlohmann::json;

namespace {
std::string C(const char* k) { return std::string(config::col(k)); }
}  // namespace

class KitPure : public QObject {
  Q_OBJECT
 private slots:
  void lighter() {
    // (colour, amount, expected)
    struct {
      const char* in;
      int amt;
      std::string out;
    } cases[] = {
        {"#F0F0F0", 26, "#ffffff"},          // every channel capped at 255
        {"#E2A33D", 34, "#ffc55f"},          // amber, the pill hover
        {"#07070B", 26, "#212125"},
        {"white", 26, "white"},              // a name is kept
        {"#abc", 26, "#abc"},                // the short form is kept
        {"", 26, ""},
        {"#GGGGGG", 26, "#GGGGGG"},
    };
    for (const auto& c : cases) QCOMPARE(_lighter(c.in, c.amt), c.out);
  }

  void ink_on() {
    struct {
      std::string body;
      std::string_view ink;
    } cases[] = {
        {C("acc"), "white"},     {C("red"), "white"},   {C("danger"), "white"},
        {C("amber"), "ink"},     {C("green_lt"), "ink"}, {"junk", "white"},
        {"#FFFFFF", "ink"},      {"000000", "white"},   // without "#" too
    };
    for (const auto& c : cases) QCOMPARE(_ink_on(c.body), c.ink);
    // A grey whose luminance is 0.183 at most still writes white; the next
    // step up writes ink.
    int g = 0;
    while (*luminance(hex_of({g + 1, g + 1, g + 1})) <= 0.183) ++g;
    QCOMPARE(_ink_on(hex_of({g, g, g})), std::string_view("white"));
    QCOMPARE(_ink_on(hex_of({g + 1, g + 1, g + 1})), std::string_view("ink"));
  }

  void rgb_and_mix() {
    QCOMPARE(_rgb("#abc"), std::optional<Rgb>(Rgb{0xaa, 0xbb, 0xcc}));
    QCOMPARE(_rgb("4A63E0"), std::optional<Rgb>(Rgb{0x4a, 0x63, 0xe0}));
    QVERIFY(!_rgb("#12345"));
    QVERIFY(!_rgb("red"));
    QCOMPARE(_mixc("#000000", "#FFFFFF", 0.5), std::string("#808080"));
    QCOMPARE(_mixc("#4A63E0", "#FFFFFF", 0.2), std::string("#6e82e6"));
    QCOMPARE(_mixc("#4A63E0", "#0B0B12", 2), std::string("#0b0b12"));   // t clamped: b
    QCOMPARE(_mixc("#4A63E0", "#0B0B12", -1), std::string("#4a63e0"));  // and a
    QCOMPARE(_hexof("white"), std::string("#ffffff"));
    QCOMPARE(_hexof("#07070B"), std::string("#07070B"));
    QCOMPARE(_hexof(""), std::string());
    QCOMPARE(_hexof("no-such-colour"), std::string("no-such-colour"));
  }

  void colorref() {
    QCOMPARE(_hex_colorref("#07070B"), 0x0B0707u);
    QCOMPARE(_hex_colorref("#202027"), 0x272020u);
    QCOMPARE(_hex_colorref("bad"), 0u);
  }

  void glow_table() {
    // (b, strength) → (strength, blur, inset x, inset y, shift)
    struct {
      int b;
      double s;
      Glow g;
    } cases[] = {
        {6, 1.0, {C("acc"), 0.62, 2.04, 6, 1, 3}},  {9, 1.0, {C("acc"), 0.62, 3.06, 9, 1, 5}},
        {6, 1.3, {C("acc"), 0.806, 2.04, 6, 1, 3}}, {9, 0.7, {C("acc"), 0.434, 3.06, 9, 1, 5}},
        {6, 0.55, {C("acc"), 0.341, 2.04, 6, 1, 3}}, {9, 2.0, {C("acc"), 0.95, 3.06, 9, 1, 5}},  // capped
        {0, 1.0, {C("acc"), 0.62, 1.0, 2, 1, 2}},   // b at least 2
    };
    for (const auto& c : cases) {
      const Glow g = pool_glow(c.b, c.s);
      QCOMPARE(g.colour, c.g.colour);
      QCOMPARE(g.strength, c.g.strength);
      QCOMPARE(g.blur, c.g.blur);
      QCOMPARE(g.inset_x, c.g.inset_x);
      QCOMPARE(g.inset_y, c.g.inset_y);
      QCOMPARE(g.shift, c.g.shift);
    }
  }

  void lit() {
    auto acc = lit_style(C("acc"));
    QVERIFY(acc);
    QCOMPARE(acc->side, std::string("#4a63e0"));
    QCOMPARE(acc->top, std::string("#6e82e6"));
    QVERIFY(lit_style(C("acc_lo")));
    auto sel = lit_style(C("acc_bg"));
    QVERIFY(sel);
    QCOMPARE(sel->side, C("acc_bd"));
    QCOMPARE(sel->top, C("acc_line"));
    QVERIFY(!lit_style(C("acc"), true));  // disabled
    QVERIFY(!lit_style(C("card")));
    QVERIFY(!lit_style(""));
  }

  void geometry() {
    // (w, h, r) → clamped radius
    int cases[][4] = {{40, 10, 40, 5}, {100, 100, 12, 12}, {30, 1, 9, 0}, {7, 50, 9, 3}};
    for (auto& c : cases) QCOMPARE(clamp_radius(c[2], c[0], c[1]), c[3]);
    // (radius, border width) → inner padding
    int pads[][3] = {{12, 1, 5}, {12, 0, 4}, {0, 0, 2}, {40, 2, 15}};
    for (auto& p : pads) QCOMPARE(box_pad(p[0], p[1]), p[2]);
    FancyGeom none = fancy_geometry(20, 10, 5, true, false, 1, 0, std::nullopt, QMargins(0, 0, 0, 7));
    QVERIFY(!none.draws);  // 3 pixels of height left
    FancyGeom fade = fancy_geometry(200, 20, 9, true, true, 1, 30, std::nullopt, {});
    QVERIFY(fade.draws);
    QCOMPARE(fade.fade, 10);  // shortened to r + ky on a low shape
    QCOMPARE(box_look(true, C("acc_tx"), 0), BoxLook::lit);
    QCOMPARE(box_look(false, C("acc_tx"), 0), BoxLook::plain);
    QCOMPARE(box_look(true, C("border"), 6), BoxLook::glow_margin);
  }

  void button_kinds() {
    // An unknown kind looks like ghost.
    ButtonLook ghost = rb_look("ghost"), junk = rb_look("no-such-kind");
    QCOMPARE(junk.fill, ghost.fill);
    QCOMPARE(junk.border, ghost.border);
    QCOMPARE(junk.hover, ghost.hover);
    // Disabled bodies: off_bg, except `off`, whose disabled body is bg.
    QCOMPARE(button_colors(rb_look("primary"), true, ButtonMode::hover).fill, C("off_bg"));
    QCOMPARE(button_colors(rb_look("off"), true, ButtonMode::normal).fill, C("bg"));
    QCOMPARE(rb_look("off").hover, std::string());
    QCOMPARE(rb_look("danger", "amber").fg, C("amber"));
    // disabled > press > hover > normal; no press colour shows the hover one.
    ButtonLook l = rb_look("primary");
    QCOMPARE(button_colors(l, false, ButtonMode::press).fill, C("acc_lo"));
    QCOMPARE(button_colors(l, false, ButtonMode::hover).fill, C("acc_hi"));
    QCOMPARE(button_colors(l, false, ButtonMode::normal).fill, C("acc"));
    ButtonLook pill = pill_look(true, "amber");
    QCOMPARE(button_colors(pill, false, ButtonMode::press).fill, _lighter(C("amber"), 34));
    l.own_hover = false;
    QCOMPARE(button_colors(l, false, ButtonMode::hover).fill, C("acc"));
    // _big_btn takes four kinds only.
    QCOMPARE(big_kind("green"), std::optional<std::string_view>("primary"));
    QCOMPARE(big_kind("red"), std::optional<std::string_view>("danger"));
    QCOMPARE(big_kind("off"), std::optional<std::string_view>("off"));
    QVERIFY(!big_kind("primary"));
  }

  void shaped_variants() {
    QCOMPARE(pill_look(true, "amber").fg, C("ink"));  // amber pill writes in ink
    QCOMPARE(pill_look(false, "amber").fg, C("amber"));
    QCOMPARE(pill_look(false, "amber").fill, C("bg"));
    QCOMPARE(pill_look(true, "").fill, C("amber"));
    QCOMPARE(mini_look("card", "text").border, C("border"));
    QCOMPARE(mini_look("amber", "ink").border, std::string());
    QCOMPARE(mini_look("amber", "ink").hover, _lighter(C("amber"), 18));
    QCOMPARE(seg_look(true, false).hover, std::string());  // active: no hover
    QCOMPARE(seg_look(false, true).hover, std::string());  // off: none either
    QCOMPARE(seg_look(false, false).hover, C("raised"));
    QCOMPARE(seg_look(false, true).border, C("border2"));
  }

  void paint_plans() {
    // A blue face with a glow band glows 1.3 / 0.7 / 1.0 and fades over r.
    ButtonColors blue{C("acc"), C("acc_fg"), ""};
    QCOMPARE(paint_plan(blue, false, ButtonMode::hover, 10, 1, 9).glow->strength, 0.806);
    QCOMPARE(paint_plan(blue, false, ButtonMode::press, 10, 1, 9).glow->strength, 0.434);
    PaintPlan normal = paint_plan(blue, false, ButtonMode::normal, 10, 1, 9);
    QCOMPARE(normal.glow->strength, 0.62);
    QCOMPARE(normal.fade, 10.0);
    QVERIFY(normal.fancy);
    // A ghost with a glow band: flat border, fade 1.6 r, no glow.
    PaintPlan ghost = paint_plan({C("card"), C("text"), C("border")}, false, ButtonMode::normal, 10, 1, 6);
    QVERIFY(ghost.fancy);
    QVERIFY(!ghost.glow);
    QCOMPARE(ghost.fade, 16.0);
    // No lit look and no band: the plain rounded rectangle.
    QVERIFY(!paint_plan({C("card"), C("text"), C("border")}, false, ButtonMode::normal, 10, 1, 0).fancy);
  }

  void request() {
    QCOMPARE(button_request(50, 18, 1, true, true, 12, 6, 0), QSize(74, 30));
    QCOMPARE(button_request(500, 18, 1, true, false, 12, 6, 9), QSize(24 + 72, 39));  // narrow ask
    QCOMPARE(button_request(0, 0, 1, false, true, 14, 8, 0), QSize(88, 32));           // font failed: 60 / 16
    QCOMPARE(button_request(40, 18, 2, true, true, 12, 6, 0).height(), 2 * 18 + 12);   // two lines
    QCOMPARE(button_request(0, 2, 1, true, true, 0, 0, 0), QSize(8, 8));
  }

  void tags_and_notes() {
    QCOMPARE(step_tag(3), std::string("03"));
    QCOMPARE(step_tag(12), std::string("12"));
    QCOMPARE(step_tag(100), std::string("100"));
    QCOMPARE(note_kind("ok")->icon, std::string_view("check"));
    QCOMPARE(note_kind("ok")->text, std::string_view("text2"));
    QCOMPARE(note_kind("bad")->icon, std::string_view("x"));
    QVERIFY(!note_kind("error"));
  }

  void mark_info() {
    const std::vector<json> picks{
        {{"no", "x"}, {"country", "JP"}},           // a number that is none: skipped
        {{"no", 1}, {"country", " kr "}, {"rep", false}},
        {{"no", 2}, {"country", "K1"}, {"rep", true}},
        {{"no", "3"}, {"country", "kor"}},
        {{"no", 4}},
        {{"no", 1}, {"country", "US"}},              // the first match wins
    };
    struct {
      json no;
      std::string cc;
      bool rep;
    } cases[] = {
        {1, "KR", false}, {"1", "KR", false}, {2, "", true},  {3, "KO", false},
        {4, "", false},   {9, "", false},     {"abc", "", false}, {nullptr, "", false},
    };
    for (const auto& c : cases) {
      auto [cc, rep] = pick_mark_info(picks, c.no);
      QCOMPARE(cc, c.cc);
      QCOMPARE(rep, c.rep);
    }
    QVERIFY(valid_country("KR"));
    for (const char* bad : {"kr", "K1", "KOR", "../", ""}) QVERIFY(!valid_country(bad));
    MarkGeom g = mark_geom(Scale(1.0));
    QCOMPARE(g.h, 15);
    QCOMPARE(g.flag_w, 18);
    QCOMPARE(g.flag_h, 12);
    QCOMPARE(g.badge_w, 13);
    QCOMPARE(g.gap, 4);
    QCOMPARE(mark_geom(Scale(0.6)).h, 10);  // never under 10
  }

  // A flag's PNG copy (the only kind a build without Qt SVG reads) fills
  // the box by cutting its edges evenly: never stretched, never letterboxed.
  void flags_from_png_copies() {
    namespace fs = std::filesystem;
    const brisquel::testing::ScopedBase base;
    const fs::path flags = config::res_dir() / "flags";
    fs::create_directories(flags);
    // 4:3, green | red | blue from left to right.
    QImage flag(40, 30, QImage::Format_ARGB32);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) flag.setPixel(x, y, x < 8 ? qRgb(0, 160, 0) : x < 20 ? qRgb(204, 0, 0) : qRgb(0, 51, 204));
    QVERIFY(flag.save(QString::fromStdString((flags / "kr.png").string())));
    std::FILE* bad = std::fopen((flags / "zz.png").string().c_str(), "wb");
    QVERIFY(bad);
    std::fputs("not a picture", bad);
    std::fclose(bad);

    const auto colour = [](const QImage& img, int x, int y) {
      const QColor c(img.pixel(x, y));
      return c.green() > 120 && c.red() < 60 ? 'g' : c.red() > 150 && c.blue() < 60 ? 'r' : c.blue() > 150 ? 'b' : '?';
    };
    struct {
      int w, h;
      const char* row;  // the colours along the middle row, one per column
    } cases[] = {
        {18, 12, "ggggrrrrrbbbbbbbbb"},  // the mark's own box: a little of the height cut
        {10, 20, "rrrrrbbbbb"},          // a tall box: the green edge cut away
        {30, 10, "ggggggrrrrrrrrrbbbbbbbbbbbbbbb"},  // a wide one: the height cut
    };
    for (const auto& c : cases) {
      const QImage img = Kit::_flag_img("KR", c.w, c.h);
      QCOMPARE(img.size(), QSize(c.w, c.h));
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) QCOMPARE(qAlpha(img.pixel(x, y)), 255);
      std::string row;
      for (int x = 0; x < c.w; ++x) row += colour(img, x, c.h / 2);
      // Columns where two colours blend may read either way.
      QCOMPARE(int(row.size()), int(std::strlen(c.row)));
      for (size_t x = 0; x < row.size(); ++x)
        if (row[x] != '?' && row[x] != c.row[x] && (x == 0 || row[x] != c.row[x - 1]) &&
            (x + 1 == row.size() || row[x] != c.row[x + 1]))
          QFAIL(qPrintable(QString("%1x%2: %3").arg(c.w).arg(c.h).arg(QString::fromStdString(row))));
    }
    QVERIFY(Kit::_flag_img("ZZ", 18, 12).isNull());  // does not decode
    QVERIFY(Kit::_flag_img("JP", 18, 12).isNull());  // no file
    QVERIFY(Kit::_flag_img("K1", 18, 12).isNull());  // never a file name
    QVERIFY(Kit::_flag_img("KR", 0, 12).isNull());
  }

  void fonts_over_sets() {
    const FamilySet mine{"Pretendard", "IBM Plex Mono", "Noto Sans CJK JP"};
    const FamilySet windows{"Yu Gothic UI", "Pretendard", "Tahoma"};
    const FamilySet bare{"DejaVu Sans"};
    QCOMPARE(font_for(mine, "ko"), std::string("Pretendard"));
    QCOMPARE(font_for(mine, "en"), std::string("Pretendard"));
    QCOMPARE(font_for(windows, "ja"), std::string("Yu Gothic UI"));
    QCOMPARE(font_for(windows, "th"), std::string("Tahoma"));
    QCOMPARE(font_for(bare, "en"), std::string("맑은 고딕"));
    QCOMPARE(font_for(bare, ""), std::string("맑은 고딕"));
#ifndef _WIN32
    QCOMPARE(font_for(mine, "ja"), std::string("Noto Sans CJK JP"));
#endif
  }

  void bar_widths_follow_the_scale() {
    // Window bars are max(6, px(9)) wide, card bars max(6, px(8)).
    struct Case {
      double scale;
      int window, card;
    } cases[] = {{1.0, 9, 8}, {2.0, 18, 16}, {1.5, 13, 12}, {0.7, 6, 6}, {0.6, 6, 6}};
    for (const Case& c : cases) {
      const BarWidths w = bar_widths(Scale(c.scale));
      QCOMPARE(w.window, c.window);
      QCOMPARE(w.card, c.card);
    }
  }
};

QTEST_APPLESS_MAIN(KitPure)
#include "kit_pure_test.moc"
