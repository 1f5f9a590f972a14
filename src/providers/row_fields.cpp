#include "providers/row_fields.h"

#include <algorithm>

namespace brisquel::providers {

json& field(json& x, std::string_view key) {
  if (x.is_object()) {
    auto& fields = x.get_ref<json::object_t&>();
    if (const auto it = fields.find(key); it != fields.end()) return it->second;
  }
  return x[std::string(key)];
}

void put_text(json& slot, std::string_view text) {
  if (slot.is_string()) slot.get_ref<std::string&>().assign(text);
  else slot = std::string(text);
}

void put_text_or_null(json& slot, const std::optional<std::string>& text) {
  if (text) put_text(slot, std::string_view(*text));
  else slot = nullptr;
}

namespace {

json::array_t& array_of(json& slot, std::size_t n) {
  if (!slot.is_array()) slot = json::array();
  auto& a = slot.get_ref<json::array_t&>();
  a.resize(n);
  return a;
}

bool same_keys(const json::object_t& a, const json::object_t& b) {
  if (a.size() != b.size()) return false;
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
    if (i->first != j->first) return false;
  return true;
}

}  // namespace

void put_value(json& slot, const json& value) {
  switch (value.type()) {
    case json::value_t::string:
      put_text(slot, std::string_view(value.get_ref<const std::string&>()));
      return;
    case json::value_t::array: {
      const auto& from = value.get_ref<const json::array_t&>();
      auto& to = array_of(slot, from.size());
      for (std::size_t i = 0; i < from.size(); ++i) put_value(to[i], from[i]);
      return;
    }
    case json::value_t::object: {
      const auto& from = value.get_ref<const json::object_t&>();
      if (!slot.is_object() || !same_keys(slot.get_ref<json::object_t&>(), from)) {
        slot = value;
        return;
      }
      auto to = slot.get_ref<json::object_t&>().begin();
      for (auto i = from.begin(); i != from.end(); ++i, ++to) put_value(to->second, i->second);
      return;
    }
    default:
      slot = value;
  }
}

void put_texts(json& slot, const std::vector<std::string>& texts) {
  auto& a = array_of(slot, texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) put_text(a[i], std::string_view(texts[i]));
}

void put_ints(json& slot, const std::vector<int>& values) {
  auto& a = array_of(slot, values.size());
  for (std::size_t i = 0; i < values.size(); ++i) a[i] = values[i];
}

namespace {

// How many elements a list written from `before` loses at its start to be
// rewritten as `road`: the letters the road lost at its start, if that is
// all that changed there (up to three), else none.
std::size_t lost_at_start(std::string_view road, std::string_view before) {
  if (road.starts_with(before)) return 0;
  for (std::size_t d = 1; d <= 3 && d < before.size(); ++d)
    if (road.starts_with(before.substr(d))) return d;
  return 0;
}

void drop_front(json::array_t& a, std::size_t n) { a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n)); }

// The stretches of the road each column is made of: from a hand of a new
// side up to the next one, its ties included (the first from the road's
// start, leading ties included). Equal stretches make equal columns.
std::vector<std::string_view> columns_of(std::string_view road) {
  std::vector<std::string_view> cols;
  cols.reserve(road.size() / 2 + 1);
  std::size_t start = 0;
  char side = 0;
  for (std::size_t i = 0; i < road.size(); ++i) {
    const char c = road[i];
    if ((c != 'P' && c != 'B') || c == side) continue;
    if (side) cols.push_back(road.substr(start, i - start));
    start = side ? i : 0;
    side = c;
  }
  if (side) cols.push_back(road.substr(start));
  return cols;
}

std::size_t hands_in(std::string_view stretch) {
  return static_cast<std::size_t>(std::count_if(stretch.begin(), stretch.end(), [](char c) { return c == 'P' || c == 'B'; }));
}

// One column's cells. `before`: the stretch `slot` was written from; a
// column that only grew keeps its cells but the last, one that only lost
// hands at its start drops theirs and rewrites its first (whose ties then
// count the ties it starts with).
void put_column(json& slot, std::string_view stretch, std::string_view before = {}) {
  const std::size_t hands = hands_in(stretch);
  std::size_t from = 0, upto = hands;  // the cells written
  if (!before.empty() && slot.is_array() && slot.size() == hands_in(before)) {
    if (stretch.starts_with(before)) {
      from = slot.size() - 1;
    } else if (before.ends_with(stretch)) {
      drop_front(slot.get_ref<json::array_t&>(), slot.size() - hands);
      upto = 1;
    }
  }
  auto& cells = array_of(slot, hands);
  int lead = 0;
  std::size_t k = 0;
  for (std::size_t i = 0; i < stretch.size() && k < upto; ++i) {
    const char c = stretch[i];
    if (c == 'T' && k == 0) ++lead;
    if (c != 'P' && c != 'B') continue;
    if (k < from) {
      ++k;
      continue;
    }
    int ties = k == 0 ? lead : 0;
    for (std::size_t j = i + 1; j < stretch.size() && stretch[j] != 'P' && stretch[j] != 'B'; ++j) ties += stretch[j] == 'T';
    auto& pair = array_of(cells[k++], 2);
    put_text(pair[0], stretch.substr(i, 1));
    pair[1] = ties;
  }
}

}  // namespace

void put_letters(json& slot, std::string_view road, std::string_view before) {
  if (!slot.is_array() || slot.size() != before.size()) before = {};
  const std::size_t lost = lost_at_start(road, before);
  if (lost) {
    drop_front(slot.get_ref<json::array_t&>(), lost);
    before.remove_prefix(lost);
  }
  auto& a = array_of(slot, road.size());
  for (std::size_t i = 0; i < road.size(); ++i)
    if (i >= before.size() || before[i] != road[i]) put_text(a[i], road.substr(i, 1));
}

namespace {

std::size_t columns_in(std::string_view road) {
  std::size_t n = 0;
  char side = 0;
  for (char c : road)
    if ((c == 'P' || c == 'B') && c != side) ++n, side = c;
  return n;
}

// The columns closed inside the first `n` letters of `road` (a column
// closes where the other side wins) and where the one they end at starts.
std::pair<std::size_t, std::size_t> closed_within(std::string_view road, std::size_t n) {
  std::size_t closed = 0, from = 0;
  char side = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = road[i];
    if ((c != 'P' && c != 'B') || c == side) continue;
    if (side) ++closed, from = i;
    side = c;
  }
  return {closed, from};
}

}  // namespace

void put_big_road(json& slot, std::string_view road, std::string_view before) {
  if (!slot.is_array() || slot.size() != columns_in(before)) before = {};
  // Columns closed inside the letters both roads share are the same in
  // both: only the columns from the last of them on are split and compared.
  const std::size_t shared = static_cast<std::size_t>(
      std::mismatch(road.begin(), road.end(), before.begin(), before.end()).first - road.begin());
  const auto [done, from] = closed_within(road, shared);
  const auto now = columns_of(road.substr(from));
  auto was = columns_of(before.substr(from));
  // The road may have lost hands at its start: the columns are then found
  // further down the old list.
  auto kept = [&](std::size_t shift) {
    std::size_t n = 0;
    for (std::size_t j = 0; j < now.size() && j + shift < was.size(); ++j) n += now[j] == was[j + shift];
    return n;
  };
  std::size_t shift = 0;
  if (done == 0) {
    std::size_t most = kept(0);
    if (most + 2 < std::min(now.size(), was.size()))  // more than the last columns changed
      for (std::size_t s = 1; s <= 2 && s < was.size(); ++s)
        if (const std::size_t n = kept(s); n > most) most = n, shift = s;
  }
  if (shift) drop_front(slot.get_ref<json::array_t&>(), shift);
  auto& cols = array_of(slot, done + now.size());
  for (std::size_t j = 0; j < now.size(); ++j)
    if (j + shift >= was.size()) put_column(cols[done + j], now[j]);
    else if (now[j] != was[j + shift]) put_column(cols[done + j], now[j], was[j + shift]);
}

}  // namespace brisquel::providers
