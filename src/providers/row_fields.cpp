#include "providers/row_fields.h"

#include <algorithm>

namespace brisquel::providers {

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

void put_letters(json& slot, std::string_view road, std::string_view before) {
  if (!slot.is_array() || slot.size() != before.size()) before = {};
  auto& a = array_of(slot, road.size());
  for (std::size_t i = 0; i < road.size(); ++i)
    if (i >= before.size() || before[i] != road[i]) put_text(a[i], road.substr(i, 1));
}

BigRoadWriter::BigRoadWriter(json& slot, std::size_t keep)
    : cols_(array_of(slot, slot.is_array() ? slot.size() : 0)), used_cols_(std::min(keep, cols_.size())) {
  std::size_t cells = 0;
  for (std::size_t i = used_cols_; i < cols_.size(); ++i) cells += cols_[i].is_array() ? cols_[i].size() : 0;
  spare_.reserve(cells);
  for (std::size_t i = used_cols_; i < cols_.size(); ++i) {
    if (!cols_[i].is_array()) continue;
    auto& c = cols_[i].get_ref<json::array_t&>();
    for (auto& cell : c) spare_.push_back(std::move(cell));
    c.clear();
  }
}

BigRoadWriter::~BigRoadWriter() { cols_.resize(used_cols_); }

void BigRoadWriter::cell(char side, int ties, bool new_column) {
  if (new_column || !col_) {
    if (used_cols_ == cols_.size()) cols_.emplace_back();
    json& col = cols_[used_cols_++];
    col_ = &array_of(col, 0);
  }
  json c = taken_ < spare_.size() ? std::move(spare_[taken_++]) : json();
  auto& pair = array_of(c, 2);
  put_text(pair[0], std::string_view(&side, 1));
  pair[1] = ties;
  col_->push_back(std::move(c));
  last_ = &col_->back().get_ref<json::array_t&>();
  side_ = side;
}

void BigRoadWriter::tie() {
  json& ties = (*last_)[1];
  ties = ties.get<int>() + 1;
}

void put_big_road(json& slot, std::string_view road, std::string_view before) {
  // The columns the two roads share: every one before the column that holds
  // the last hand of their common start (the next hand may still join it,
  // the next tie count on it).
  std::size_t same = 0;
  while (same < road.size() && same < before.size() && road[same] == before[same]) ++same;
  std::size_t columns = 0, last_start = 0;
  char side = 0;
  for (std::size_t i = 0; i < same; ++i) {
    const char c = road[i];
    if ((c == 'P' || c == 'B') && c != side) {
      ++columns;
      last_start = i;
      side = c;
    }
  }
  std::size_t keep = columns > 1 ? columns - 1 : 0;
  if (!slot.is_array() || slot.size() < keep) keep = 0;
  BigRoadWriter w(slot, keep);
  int lead = 0;
  for (char c : road.substr(keep ? last_start : 0)) {
    if (c == 'T') {
      if (w.empty()) ++lead;
      else w.tie();
      continue;
    }
    if (c != 'P' && c != 'B') continue;
    const bool same_side = !w.empty() && w.last_side() == c;
    w.cell(c, same_side ? 0 : lead, !same_side);
    lead = 0;
  }
}

}  // namespace brisquel::providers
