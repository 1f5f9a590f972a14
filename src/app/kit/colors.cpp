/*
 * Reads colour texts into channel numbers, computes with them, and writes them back as "#rrggbb"
 * text. Parsing goes through six_digits, and most results leave through hex_of, which clamps each
 * channel. Unreadable input gives an empty optional, a neutral value or the input itself, so
 * callers need no error path. The glow, the lit look and the blue test also ask config::col for
 * palette colours, so their results depend on the palette at the time of the call.
 */
#include "app/kit/colors.h"

#include <QColor>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/config.h"

namespace brisquel::kit {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Six hex digits after an optional "#"; nothing otherwise.
std::optional<Rgb> six_digits(std::string_view s) {
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  if (s.size() != 6) return std::nullopt;
  int v[6];
  for (int i = 0; i < 6; ++i)
    if ((v[i] = hex_digit(s[i])) < 0) return std::nullopt;
  return Rgb{v[0] * 16 + v[1], v[2] * 16 + v[3], v[4] * 16 + v[5]};
}

}  // namespace

std::optional<Rgb> _rgb(std::string_view text) {
  std::string_view s = text;
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  if (s.size() == 3) {
    std::string six;
    // Each digit is doubled: "#1af" becomes "11aaff", which reads as 17, 170, 255.
    for (char c : s) six += std::string(2, c);
    return six_digits(six);
  }
  return six_digits(s);
}

std::string hex_of(Rgb c) {
  // Room for "#", six digits and the closing zero; clamping keeps each channel at two digits, so
  // nothing is cut off.
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", std::clamp(c.r, 0, 255), std::clamp(c.g, 0, 255),
                std::clamp(c.b, 0, 255));
  return buf;
}

std::string _hexof(std::string_view colour) {
  if (colour.empty()) return {};
  if (colour.size() == 7 && colour[0] == '#') return std::string(colour);
  QColor q = QColor::fromString(QString::fromUtf8(colour.data(), qsizetype(colour.size())));
  if (!q.isValid()) return std::string(colour);
  return hex_of({q.red(), q.green(), q.blue()});
}

std::string _mixc(std::string_view a, std::string_view b, double t) {
  auto ca = _rgb(a), cb = _rgb(b);
  if (!ca || !cb) return std::string(a);
  t = std::clamp(t, 0.0, 1.0);
  // Rounded to the nearest step: from 0 towards 255 at t = 0.2 gives 51.
  auto mix = [t](int x, int y) { return int(std::lround(x + (y - x) * t)); };
  return hex_of({mix(ca->r, cb->r), mix(ca->g, cb->g), mix(ca->b, cb->b)});
}

std::string _lighter(std::string_view colour, int amt) {
  if (colour.size() != 7 || colour[0] != '#') return std::string(colour);
  auto c = six_digits(colour);
  if (!c) return std::string(colour);
  auto up = [amt](int v) { return std::min(255, v + amt); };
  return hex_of({up(c->r), up(c->g), up(c->b)});
}

std::optional<double> luminance(std::string_view colour) {
  auto c = six_digits(colour);
  if (!c) return std::nullopt;
  auto lin = [](int v) {
    double x = v / 255.0;
    // Undoes the sRGB curve, since the three weights below apply to linear light: black gives 0,
    // white 1.
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * lin(c->r) + 0.7152 * lin(c->g) + 0.0722 * lin(c->b);
}

std::string_view _ink_on(std::string_view body) {
  auto l = luminance(body);
  return (!l || *l <= 0.183) ? "white" : "ink";
}

std::uint32_t _hex_colorref(std::string_view colour) {
  auto c = six_digits(colour);
  if (!c) return 0;
  // Red sits in the lowest byte: "#102030" becomes 0x00302010.
  return std::uint32_t(c->r) + std::uint32_t(c->g) * 256u + std::uint32_t(c->b) * 65536u;
}

std::string col_or(std::string_view key_or_colour) {
  auto v = config::col(key_or_colour);
  return std::string(v.empty() ? key_or_colour : v);
}

bool is_blue_fill(std::string_view colour) {
  auto c = _rgb(colour);
  if (!c) return false;
  // c holds a value here, so a palette entry that does not parse cannot match it.
  for (auto key : _BLUE_FILLS)
    if (_rgb(config::col(key)) == c) return true;
  return false;
}

namespace {
double round_to(double v, int places) {
  double f = std::pow(10.0, places);
  return std::nearbyint(v * f) / f;  // halves to even, like the printed value
}
}  // namespace

Glow pool_glow(int b, double strength) {
  // Margins under 2 count as 2. For b = 9 at full strength: blur 3.06, inset_x 9, inset_y 1, shift
  // 5.
  b = std::max(2, b);
  Glow g;
  g.colour = std::string(config::col("acc"));
  g.strength = round_to(std::min(0.95, 0.62 * strength), 3);
  g.blur = std::max(1.0, round_to(0.34 * b, 2));
  g.inset_x = std::max(2, int(1.1 * b));
  g.inset_y = std::max(1, int(0.15 * b));
  g.shift = std::max(2, int(std::nearbyint(0.55 * b)));
  return g;
}

std::optional<LitLook> lit_style(std::string_view fill, bool disabled) {
  if (disabled || fill.empty()) return std::nullopt;
  auto c = _rgb(fill);
  if (!c) return std::nullopt;
  if (is_blue_fill(fill)) {
    std::string f = hex_of(*c);
    return LitLook{f, _mixc(f, "#FFFFFF", 0.2)};
  }
  if (_rgb(config::col("acc_bg")) == c)
    return LitLook{std::string(config::col("acc_bd")), std::string(config::col("acc_line"))};
  return std::nullopt;
}

bool is_chromatic(std::string_view colour) {
  auto c = _rgb(colour);
  if (!c) return false;
  // Greys have a spread of 0; a spread of exactly 60 still counts as not chromatic.
  return std::max({c->r, c->g, c->b}) - std::min({c->r, c->g, c->b}) > 60;
}

}  // namespace brisquel::kit
