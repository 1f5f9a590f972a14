// The host program that draws the flags to PNG files for a build without
// Qt SVG: every shipped flag comes out, and the kit shows the copies the way
// it shows the SVGs.

#include <QProcess>
#include <QtTest>

#include <filesystem>
#include <fstream>

#include "app/kit/kit.h"
#include "core/config.h"
#include "../support/build_paths.h"
#include "../support/temp_dir.h"

using namespace brisquel;
namespace fs = std::filesystem;

namespace {

const fs::path kRes(brisquel::build_paths::resources_dir);

int run_tool(const fs::path& in, const fs::path& out, QString* err = nullptr) {
  QProcess p;
  p.start(brisquel::build_paths::flag_png_tool_exe, {QString::fromStdString(in.string()), QString::fromStdString(out.string())});
  if (!p.waitForFinished(60000)) return -1;
  if (err) *err = QString::fromLocal8Bit(p.readAllStandardError());
  return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

// The mean difference per channel, 0-255, of two pictures of one size.
double mean_diff(const QImage& a, const QImage& b) {
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
             std::abs(qAlpha(p) - qAlpha(q));
    }
  return sum / (4.0 * a.width() * a.height());
}

}  // namespace

class FlagPngs : public QObject {
  Q_OBJECT
 private slots:
  // Every shipped flag, from its PNG copy, looks as it does from its SVG in
  // the mark's box at 100 % and 150 % and in boxes that cut it hard.
  void copies_look_like_the_svgs() {
    brisquel::testing::TempDir pngs;
    QCOMPARE(run_tool(kRes / "flags", pngs.path() / "flags"), 0);
    int flags = 0;
    double worst = 0, total = 0;
    int cases = 0;
    std::string worst_cc;
    for (const auto& e : fs::directory_iterator(kRes / "flags")) {
      const std::string name = e.path().filename().string();
      if (e.path().extension() != ".svg" || name.size() != 6) continue;
      ++flags;
      const std::string stem = name.substr(0, 2);
      const QImage png(QString::fromStdString((pngs.path() / "flags" / (stem + ".png")).string()));
      QVERIFY2(!png.isNull(), name.c_str());
      QCOMPARE(png.size(), QSize(96, 72));  // the SVGs' 4:3

      const std::string cc = QString::fromStdString(stem).toUpper().toStdString();
      std::vector<QSize> boxes{{18, 12}, {27, 18}};
      if (stem == "jp" || stem == "de" || stem == "br") boxes.insert(boxes.end(), {{12, 24}, {48, 12}});
      for (const QSize box : boxes) {
        config::set_base_dir(kRes.parent_path(), kRes);
        const QImage from_svg = kit::Kit::_flag_img(cc, box.width(), box.height());
        // Only the copies: the SVG folder is not the resource folder here.
        config::set_base_dir(pngs.path(), pngs.path());
        const QImage from_png = kit::Kit::_flag_img(cc, box.width(), box.height());
        QVERIFY2(!from_svg.isNull() && !from_png.isNull(), name.c_str());
        QCOMPARE(from_png.size(), box);
        const double d = mean_diff(from_svg, from_png);
        total += d, ++cases;
        if (d > worst) worst = d, worst_cc = stem;
      }
    }
    config::set_base_dir(kRes.parent_path(), kRes);
    QVERIFY(flags > 200);
    // Thin stripes land a fraction of a pixel apart: some flags differ a
    // little, none much, and the flags as a whole hardly at all.
    QVERIFY2(worst < 16, qPrintable(QString("%1: %2").arg(QString::fromStdString(worst_cc)).arg(worst)));
    QVERIFY2(total / cases < 4, qPrintable(QString::number(total / cases)));
  }

  // Only two-letter names are drawn; a file that does not parse fails the
  // run (a flag left out would go unseen) without stopping the others.
  void names_and_broken_files() {
    brisquel::testing::TempDir in, out;
    for (const char* f : {"jp.svg", "kr.svg"}) fs::copy_file(kRes / "flags" / f, in.path() / f);
    fs::copy_file(kRes / "flags" / "jp.svg", in.path() / "eu-x.svg");
    fs::copy_file(kRes / "flags" / "jp.svg", in.path() / "JP2.svg");
    QString err;
    QCOMPARE(run_tool(in.path(), out.path(), &err), 0);
    std::vector<std::string> got;
    for (const auto& e : fs::directory_iterator(out.path())) got.push_back(e.path().filename().string());
    std::sort(got.begin(), got.end());
    QCOMPARE(got, (std::vector<std::string>{"jp.png", "kr.png"}));

    std::ofstream(in.path() / "xy.svg") << "<svg";
    QCOMPARE(run_tool(in.path(), out.path(), &err), 1);
    QVERIFY2(err.contains("xy.svg"), qPrintable(err));
    QVERIFY(fs::exists(out.path() / "kr.png"));
    QVERIFY(!fs::exists(out.path() / "xy.png"));
    QVERIFY(run_tool(in.path() / "none", out.path()) != 0);
  }
};

QTEST_MAIN(FlagPngs)
#include "flag_pngs_test.moc"
