// Draws the window's icon artwork into resources/: the monochrome icons
// (only their alpha channel is used, so they are drawn in black), the program
// icon and the representative badge. Run once after changing the artwork:
//   g++ -std=c++20 -fPIC scripts/draw_icons.cpp $(pkg-config --cflags --libs Qt6Gui) -o /tmp/draw_icons
//   QT_QPA_PLATFORM=offscreen /tmp/draw_icons resources
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <functional>
#include <utility>

namespace {

// Every coordinate passed to save_icon() is in this 64 px square, and a stroke spills half its
// width past its points. A circle from 6 to 58 with the 5 px pen covers 3.5 to 60.5, so it stays
// inside; artwork nearer the edge gets clipped.
constexpr int N = 64;  // icons are drawn at 64 px and reduced when used

// QImage leaves new pixels uninitialised, so the transparent fill is what makes the untouched area
// empty.
QImage canvas(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  return img;
}

// The round cap also shapes drawPoint(): with this pen a point becomes a disc as wide as the
// stroke, which is how the icons below get their dots.
QPen stroke(double w) {
  QPen p(Qt::black, w);
  p.setCapStyle(Qt::RoundCap);
  p.setJoinStyle(Qt::RoundJoin);
  return p;
}

// Each drawing starts with a 5 px pen, no brush and antialiasing, and may change them freely,
// since the painter is new for each icon. The icons folder must exist beforehand: QImage::save()
// creates no folders.
void save_icon(const QString& dir, const char* name, const std::function<void(QPainter&)>& draw) {
  QImage img = canvas(N, N);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(Qt::NoBrush);
  p.setPen(stroke(5));
  draw(p);
  p.end();
  img.save(dir + "/icons/" + name + ".png");
}

}  // namespace

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  // Read after the application is made, because its constructor takes Qt's own options, such as
  // -platform, out of argc and argv.
  const QString dir = argc > 1 ? argv[1] : "resources";
  save_icon(dir, "globe", [](QPainter& p) {
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.drawEllipse(QRectF(20, 6, 24, 52));
    p.drawLine(QPointF(6, 32), QPointF(58, 32));
    p.setPen(stroke(4));
    // At 13 px from the centre the circle of radius 26 is about 22.5 px wide to each side, so
    // lines from 11 to 53 end within the ring's stroke.
    p.drawLine(QPointF(11, 19), QPointF(53, 19));
    p.drawLine(QPointF(11, 45), QPointF(53, 45));
  });
  save_icon(dir, "check", [](QPainter& p) {
    p.setPen(stroke(7));
    p.drawPolyline(QPolygonF({QPointF(12, 33), QPointF(26, 47), QPointF(53, 17)}));
  });
  save_icon(dir, "warn", [](QPainter& p) {
    QPainterPath tri;
    tri.moveTo(32, 6);
    tri.lineTo(60, 56);
    tri.lineTo(4, 56);
    tri.closeSubpath();
    p.fillPath(tri, Qt::black);
    // Black on the black triangle would not show, so the exclamation mark is cut out to
    // transparency. The pen now gives only the shape: the bar ends at 41.5 with its cap and the
    // dot starts at 44.5, which leaves a 3 px gap.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(stroke(7));
    p.drawLine(QPointF(32, 24), QPointF(32, 38));
    p.drawPoint(QPointF(32, 48));
  });
  save_icon(dir, "x", [](QPainter& p) {
    p.setPen(stroke(7));
    p.drawLine(QPointF(16, 16), QPointF(48, 48));
    p.drawLine(QPointF(48, 16), QPointF(16, 48));
  });
  save_icon(dir, "clock", [](QPainter& p) {
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.drawPolyline(QPolygonF({QPointF(32, 17), QPointF(32, 32), QPointF(43, 40)}));
  });
  save_icon(dir, "chat", [](QPainter& p) {
    QPainterPath b;
    b.addRoundedRect(QRectF(6, 8, 52, 38), 12, 12);
    b.moveTo(18, 44);
    b.lineTo(14, 58);
    b.lineTo(32, 45);
    p.drawPath(b.simplified());
    p.setPen(stroke(7));
    for (double x : {21.0, 32.0, 43.0}) p.drawPoint(QPointF(x, 27));
  });
  save_icon(dir, "speaker", [](QPainter& p) {
    QPainterPath s;
    s.moveTo(8, 24);
    s.lineTo(20, 24);
    s.lineTo(34, 10);
    s.lineTo(34, 54);
    s.lineTo(20, 40);
    s.lineTo(8, 40);
    s.closeSubpath();
    p.fillPath(s, Qt::black);
    // drawArc() counts in sixteenths of a degree, counter-clockwise from three o'clock: from 60
    // degrees below to 60 above, so both waves open away from the cone.
    p.drawArc(QRectF(30, 20, 16, 24), -60 * 16, 120 * 16);
    p.drawArc(QRectF(30, 10, 28, 44), -60 * 16, 120 * 16);
  });
  save_icon(dir, "chev", [](QPainter& p) {
    p.setPen(stroke(7));
    p.drawPolyline(QPolygonF({QPointF(24, 12), QPointF(44, 32), QPointF(24, 52)}));
  });
  save_icon(dir, "pick", [](QPainter& p) {  // a pointer finger's arrow on a dot
    p.drawEllipse(QRectF(8, 8, 24, 24));
    QPainterPath a;
    a.moveTo(26, 26);
    a.lineTo(56, 38);
    a.lineTo(42, 42);
    a.lineTo(38, 56);
    a.closeSubpath();
    p.fillPath(a, Qt::black);
  });
  save_icon(dir, "chip", [](QPainter& p) {
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.drawEllipse(QRectF(18, 18, 28, 28));
    p.setPen(stroke(6));
    // Four ticks a quarter turn apart, from radius 20 out to the rim at 26; the first runs from
    // (52, 32) to (58, 32).
    for (int i = 0; i < 4; ++i) {
      const double a = i * M_PI / 2;
      p.drawLine(QPointF(32 + 20 * std::cos(a), 32 + 20 * std::sin(a)),
                 QPointF(32 + 26 * std::cos(a), 32 + 26 * std::sin(a)));
    }
  });
  save_icon(dir, "shape", [](QPainter& p) {  // a few road cells in a bend
    // The first pair is spelled out because the list's element type is deduced from it; the bare
    // braces after it could not give one.
    for (auto [x, y] : {std::pair{10.0, 10.0}, {10.0, 28.0}, {10.0, 46.0}, {28.0, 46.0}, {46.0, 46.0}})
      p.drawEllipse(QRectF(x, y, 10, 10));
    p.drawEllipse(QRectF(40, 12, 14, 14));
  });
  save_icon(dir, "repeat", [](QPainter& p) {
    // The arc runs from 30 degrees counter-clockwise to 290, which leaves a 100 degree gap. It
    // starts near (51, 21), and the arrowhead is placed to cover that end.
    p.drawArc(QRectF(10, 10, 44, 44), 30 * 16, 260 * 16);
    QPainterPath a;
    a.moveTo(58, 14);
    a.lineTo(57, 34);
    a.lineTo(40, 24);
    a.closeSubpath();
    p.fillPath(a, Qt::black);
  });
  save_icon(dir, "target", [](QPainter& p) {
    p.drawEllipse(QRectF(6, 6, 52, 52));
    p.drawEllipse(QRectF(19, 19, 26, 26));
    p.setPen(stroke(9));
    p.drawPoint(QPointF(32, 32));
  });
  save_icon(dir, "folder", [](QPainter& p) {
    QPainterPath f;
    f.moveTo(6, 14);
    f.lineTo(24, 14);
    f.lineTo(30, 20);
    f.lineTo(58, 20);
    f.lineTo(58, 52);
    f.lineTo(6, 52);
    f.closeSubpath();
    p.drawPath(f);
    p.drawLine(QPointF(6, 28), QPointF(58, 28));
  });
  save_icon(dir, "list", [](QPainter& p) {
    for (double y : {16.0, 32.0, 48.0}) {
      // Both pens are set in each row, or the line's 5 px pen would carry over to the next dot.
      p.setPen(stroke(8));
      p.drawPoint(QPointF(11, y));
      p.setPen(stroke(5));
      p.drawLine(QPointF(22, y), QPointF(56, y));
    }
  });
  save_icon(dir, "wallet", [](QPainter& p) {
    p.drawRoundedRect(QRectF(6, 16, 52, 38), 7, 7);
    p.drawLine(QPointF(12, 16), QPointF(44, 7));
    p.drawRoundedRect(QRectF(38, 28, 20, 14), 4, 4);
    p.setPen(stroke(6));
    p.drawPoint(QPointF(46, 35));
  });
  save_icon(dir, "gift", [](QPainter& p) {
    p.drawRect(QRectF(8, 22, 48, 12));
    p.drawRect(QRectF(12, 34, 40, 22));
    p.drawLine(QPointF(32, 22), QPointF(32, 56));
    p.drawEllipse(QRectF(18, 10, 14, 12));
    p.drawEllipse(QRectF(32, 10, 14, 12));
  });

  // Program icon: a blue rounded tile with a white "B" of two card faces.
  auto logo = [](int s) {
    QImage img = canvas(s, s);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // The artwork is laid out on a 256 unit square. At 48 px k is 0.1875, so the tile's 8 unit
    // margin becomes 1.5 px and its 240 units 45 px.
    const double k = s / 256.0;
    QPainterPath tile;
    tile.addRoundedRect(QRectF(8 * k, 8 * k, 240 * k, 240 * k), 56 * k, 56 * k);
    QLinearGradient g(0, 0, 0, s);
    g.setColorAt(0, QColor("#5B73F0"));
    g.setColorAt(1, QColor("#3B52C6"));
    p.fillPath(tile, g);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor("#FFFFFF"));
    p.drawRoundedRect(QRectF(70 * k, 56 * k, 92 * k, 132 * k), 18 * k, 18 * k);
    // Translucent white leaves the first card's white unchanged where the two overlap, so this
    // card looks as if it lay behind although it is painted later.
    p.setBrush(QColor(255, 255, 255, 150));
    // The second card turns about its own top left corner, which translate() makes the origin.
    // Without the restore the diamond below would be shifted and tilted too.
    p.save();
    p.translate(150 * k, 86 * k);
    p.rotate(12);
    p.drawRoundedRect(QRectF(0, 0, 70 * k, 110 * k), 16 * k, 16 * k);
    p.restore();
    p.setBrush(QColor("#4A63E0"));
    QPainterPath d;
    d.moveTo(116 * k, 92 * k);
    d.lineTo(140 * k, 122 * k);
    d.lineTo(116 * k, 152 * k);
    d.lineTo(92 * k, 122 * k);
    d.closeSubpath();
    p.drawPath(d);
    return img;
  };
  logo(256).save(dir + "/velmora.png");
  logo(48).save(dir + "/velmora.ico");

  // Representative badge: a gold shield with a star, 24:28, at 1x and 2x.
  auto badge = [](int w, int h) {
    QImage img = canvas(w, h);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    // Two factors, as 13 by 15 and 26 by 30 are only close to 24:28: at the larger size kx is
    // 1.083 and ky 1.071.
    const double kx = w / 24.0, ky = h / 28.0;
    QPainterPath shield;
    shield.moveTo(12 * kx, 1 * ky);
    shield.lineTo(22.5 * kx, 5 * ky);
    shield.lineTo(22.5 * kx, 13 * ky);
    shield.cubicTo(22.5 * kx, 20 * ky, 17 * kx, 24.5 * ky, 12 * kx, 27 * ky);
    shield.cubicTo(7 * kx, 24.5 * ky, 1.5 * kx, 20 * ky, 1.5 * kx, 13 * ky);
    shield.lineTo(1.5 * kx, 5 * ky);
    shield.closeSubpath();
    QLinearGradient g(0, 0, 0, h);
    g.setColorAt(0, QColor("#F3C969"));
    g.setColorAt(1, QColor("#C98A22"));
    p.fillPath(shield, g);
    QPainterPath star;
    // Both radii use kx, so the star stays regular where the shield is slightly stretched.
    const double cx = 12 * kx, cy = 13.5 * ky, ro = 6.5 * kx, ri = 2.7 * kx;
    for (int i = 0; i < 10; ++i) {
      // Ten corners 36 degrees apart, starting straight up since y grows downwards; even ones lie
      // on the outer radius, odd ones on the inner.
      const double a = -M_PI / 2 + i * M_PI / 5, r = i % 2 ? ri : ro;
      QPointF pt(cx + r * std::cos(a), cy + r * std::sin(a));
      i ? star.lineTo(pt) : star.moveTo(pt);
    }
    star.closeSubpath();
    p.fillPath(star, QColor("#FFFFFF"));
    return img;
  };
  badge(13, 15).save(dir + "/badges/rep@1x.png");
  // The plain name holds the double size, the @1x name the single one.
  badge(26, 30).save(dir + "/badges/rep.png");
  return 0;
}
