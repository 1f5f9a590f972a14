#pragma once
// Rounded drawing of the window, antialiased: rounded rectangles with an
// optional border, a top line that fades into the side border, a soft glow
// pooled below a shape, and small glowing status dots. Glows and dots are
// rendered once per look (never per widget size) and cached until the UI
// scale changes (clear_round_cache). Nothing here throws to a caller: an
// unreadable colour gives a flat look.

#include <QImage>
#include <QMargins>
#include <QPainter>
#include <optional>
#include <string>
#include <string_view>

#include "app/kit/colors.h"

namespace brisquel::kit {

// The radius a w × h area can carry: max(0, min(r, w ÷ 2, h ÷ 2)).
int clamp_radius(int r, int w, int h);

// draw_round: the area (0, 0)–(w, h) painted `bg`, with a rounded rectangle
// of radius r in `fill` over it, framed `bw` wide in `border` when a border
// colour is given. Radii below 2 give plain rectangles; an area under 2
// pixels either way draws nothing.
void draw_round(QPainter& p, int w, int h, int r, std::string_view fill, std::string_view border = "",
                std::string_view bg = "#000000", int bw = 1);

// Where draw_fancy puts its shape and how far its top line fades.
struct FancyGeom {
  bool draws = false;  // false: margins leave under 4 pixels
  QRect shape;         // the rounded rectangle inside the margins
  int r = 0;           // clamped radius
  int bw = 0;          // border width (0 without a side colour)
  int fade = 0;        // top-line fade in pixels (0 without a top colour)
};
FancyGeom fancy_geometry(int w, int h, int r, bool has_side, bool has_top, int bw, double fade,
                         const std::optional<Glow>& glow, QMargins m);

// draw_fancy: a rounded rectangle inside the margins `m` of the w × h area,
// bordered in `side`, its top line in `top` fading into `side` over `fade`
// pixels, with `glow` pooled under it; the area around is `bg`. Colour names
// are accepted and resolved.
void draw_fancy(QPainter& p, int w, int h, int r, std::string_view fill, std::string_view side = "",
                std::string_view top = "", std::string_view bg = "#000000", int bw = 1, double fade = 0,
                const std::optional<Glow>& glow = std::nullopt, QMargins m = {});

// glow_dot: a dot of `size` pixels on `bg` in an image (size + 2·halo)
// square; chromatic colours get a soft halo, grey ones none. A null image
// when a colour cannot be read.
QImage glow_dot(int size, std::string_view colour, std::string_view bg, int halo);

// Empties the glow and dot caches (the UI scale changed).
void clear_round_cache();
// Entries in those caches (tests).
int round_cache_size();

}  // namespace brisquel::kit
