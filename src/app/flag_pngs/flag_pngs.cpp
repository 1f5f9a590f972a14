// Draws the shipped flag SVGs to PNG files for a build without Qt SVG. The
// pictures keep each flag's own proportions; the program cuts them to its
// box the way it cuts the SVGs, so both builds show the same flags.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace {

// Wide enough for the flag box at twice the normal scale, with room to spare.
constexpr int kDefaultWidth = 96;

bool country_file(const QString& name) {
  if (name.size() != 6 || !name.endsWith(QLatin1String(".svg"))) return false;
  for (int i = 0; i < 2; ++i)
    if (name[i] < QLatin1Char('a') || name[i] > QLatin1Char('z')) return false;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Nothing is shown: no display is needed to draw.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: brisquel_flag_pngs <svg folder> <png folder> [width]\n");
    return 2;
  }
  const QDir in(QString::fromLocal8Bit(argv[1]));
  const QString out_path = QString::fromLocal8Bit(argv[2]);
  const int width = argc == 4 ? std::atoi(argv[3]) : kDefaultWidth;
  if (!in.exists() || width < 8 || width > 4096) {
    std::fprintf(stderr, "brisquel_flag_pngs: no folder %s or a width out of range\n", argv[1]);
    return 2;
  }
  if (!QDir().mkpath(out_path)) {
    std::fprintf(stderr, "brisquel_flag_pngs: cannot make %s\n", argv[2]);
    return 1;
  }
  const QDir out(out_path);
  int drawn = 0, failed = 0;
  for (const QString& name : in.entryList({"*.svg"}, QDir::Files, QDir::Name)) {
    // The program looks flags up by two letters a-z only.
    if (!country_file(name)) continue;
    QSvgRenderer svg(in.filePath(name));
    const QSize view = svg.defaultSize();
    const QString png = out.filePath(name.left(2) + ".png");
    if (!svg.isValid() || view.isEmpty()) {
      // A flag left out would go unnoticed until a pick of that country.
      std::fprintf(stderr, "brisquel_flag_pngs: %s does not parse\n", qPrintable(in.filePath(name)));
      QFile::remove(png);
      ++failed;
      continue;
    }
    const int height = std::max(1, qRound(double(width) * view.height() / view.width()));
    QImage img(width, height, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p, QRectF(0, 0, width, height));
    p.end();
    if (!img.convertToFormat(QImage::Format_ARGB32).save(png, "PNG")) {
      std::fprintf(stderr, "brisquel_flag_pngs: cannot write %s\n", qPrintable(png));
      ++failed;
      continue;
    }
    ++drawn;
  }
  std::printf("brisquel_flag_pngs: %d flags drawn to %s\n", drawn, qPrintable(out_path));
  return failed ? 1 : 0;
}
