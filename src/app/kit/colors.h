#pragma once
// Colour arithmetic of the window: palette look-ups, hover and press shades,
// the text colour on a filled body, mixing, and the looks the rounded drawing
// derives from a fill (the lit top line, the glow pooled under a shape).
// Pure functions: no widget, no painter.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace brisquel::kit {

struct Rgb {
  int r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// _rgb: "#rrggbb", "rrggbb" or the three-digit form; nothing when malformed.
std::optional<Rgb> _rgb(std::string_view text);
// "#rrggbb" in lower case.
std::string hex_of(Rgb c);
// _hexof: a colour as "#rrggbb": a 7-character "#..." text unchanged, a colour
// name resolved by the toolkit, "" for "", anything unresolvable unchanged.
std::string _hexof(std::string_view colour);
// _mixc: `a` moved towards `b` by t (clamped to 0..1), lower-case "#rrggbb";
// `a` unchanged when either colour is unreadable.
std::string _mixc(std::string_view a, std::string_view b, double t);
// _lighter: each channel of a "#rrggbb" raised by amt, capped at 255; any
// other value comes back unchanged.
std::string _lighter(std::string_view colour, int amt = 26);
// _ink_on: the palette key whose colour writes on a filled body: "white"
// while the body's relative luminance is at most 0.183 (and for junk), else "ink".
std::string_view _ink_on(std::string_view body);
// Relative luminance 0..1 of a six-digit colour; nothing when unreadable.
std::optional<double> luminance(std::string_view colour);
// _hex_colorref: Windows COLORREF layout 0x00BBGGRR; 0 when unreadable.
std::uint32_t _hex_colorref(std::string_view colour);

// A palette key's colour, or the value itself when it is no key (callers may
// pass either); "" stays "".
std::string col_or(std::string_view key_or_colour);

// _BLUE_FILLS: the filled blue of primary actions and its hover and press shades.
inline constexpr std::array<std::string_view, 3> _BLUE_FILLS{"acc", "acc_hi", "acc_lo"};
bool is_blue_fill(std::string_view colour);

// A glow pooled under a shape: the shape's outline narrowed by `inset_x`
// and `inset_y`, moved down by `shift`, blurred by `blur` and drawn at
// `strength` in `colour`. Lengths in pixels.
struct Glow {
  std::string colour;
  double strength = 0;
  double blur = 0;
  int inset_x = 0;
  int inset_y = 0;
  int shift = 0;
  bool operator==(const Glow&) const = default;
};
// pool_glow: the glow for a bottom margin of b pixels.
Glow pool_glow(int b, double strength = 1.0);

// The lit look of a fill: the side colour of its border and the colour of
// its top line.
struct LitLook {
  std::string side;
  std::string top;
  bool operator==(const LitLook&) const = default;
};
// lit_style: blue fills get an invisible border with a lighter top line,
// the selected-row background a blue border with the selection line;
// nothing for other fills, empty fills and a disabled state.
std::optional<LitLook> lit_style(std::string_view fill, bool disabled = false);

// A colour whose largest channel exceeds its smallest by more than 60
// (a status dot of such a colour gets a halo).
bool is_chromatic(std::string_view colour);

}  // namespace brisquel::kit
