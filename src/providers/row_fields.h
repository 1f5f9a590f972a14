#pragma once
// The provider fields of a lobby row (`extra`) are made again whenever their
// table changes: a result every twenty seconds or so on each of hundreds of
// tables. Made anew, one table's fields cost hundreds of allocations (every
// bead and road cell is a JSON value of its own); written over the fields of
// an earlier row that no reader holds any more, they cost next to none.
// A row handed out never changes under its reader: a tree is written over
// only while its keeper is the one holding it.

#include <array>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::providers {

using json = nlohmann::json;

// The trees of one table's fields: the one its current row shares and the
// one before it, each with what it was last written from (`Written`, none
// for a new tree). Copies share the trees, so neither rewrites them.
template <class Written>
class RecycledFields {
 public:
  struct Tree {
    json& fields;
    std::optional<Written>& written;
  };
  RecycledFields() = default;
  RecycledFields(const RecycledFields& o) : k_(o.k_ ? std::make_unique<Both>(*o.k_) : nullptr) {}
  RecycledFields& operator=(const RecycledFields& o) {
    k_ = o.k_ ? std::make_unique<Both>(*o.k_) : nullptr;
    return *this;
  }
  RecycledFields(RecycledFields&&) noexcept = default;
  RecycledFields& operator=(RecycledFields&&) noexcept = default;

  // A tree to write the next fields into: one no one else holds (as it was
  // left, to be written over), else a new empty one.
  Tree next() {
    if (!k_) k_ = std::make_unique<Both>();
    auto& [cur, old] = *k_;
    auto sole = [](const Kept& k) { return k.fields && k.fields.use_count() == 1; };
    if (sole(old)) {
      std::swap(cur, old);
    } else if (!sole(cur)) {
      old = std::move(cur);
      cur = {std::make_shared<json>(json::object()), std::nullopt};
    }
    // The last reader let go of the tree on another thread: its reads come
    // before our writes.
    std::atomic_thread_fence(std::memory_order_acquire);
    return {*cur.fields, cur.written};
  }
  // The tree next() gave, to share with the rows.
  std::shared_ptr<const json> shared() const { return k_ ? k_->cur.fields : nullptr; }

 private:
  struct Kept {
    std::shared_ptr<json> fields;
    std::optional<Written> written;
  };
  struct Both {
    Kept cur, old;
  };
  // Out of line: the tables stay small for the walk over all rows.
  std::unique_ptr<Both> k_;
};

// The field `key` of the object `x`, added as null when missing. Unlike
// x[key], finding a field that is there allocates nothing.
json& field(json& x, std::string_view key);

// Where the fields a writer sets on every change sit in one tree, found
// once: an object's fields stay where they are while it keeps its keys (a
// tree is never emptied once written), so later writes go straight to them.
template <std::size_t N>
struct FieldSpots {
  std::array<json*, N> at{};
  bool found() const { return at[0] != nullptr; }
  void find(json& x, const std::array<std::string_view, N>& keys) {
    for (std::size_t i = 0; i < N; ++i) at[i] = &field(x, keys[i]);
  }
};

// Writers that reuse what `slot` holds where its shape allows; the value is
// the one plain assignment would give (same types, same dump).
void put_text(json& slot, std::string_view text);
void put_text_or_null(json& slot, const std::optional<std::string>& text);
void put_value(json& slot, const json& value);
void put_texts(json& slot, const std::vector<std::string>& texts);
void put_ints(json& slot, const std::vector<int>& values);
// One string per letter: ["B", "P", ...]. `before` is the road `slot` was
// written with: only the letters that differ are written (a road that lost
// letters at its start loses as many elements first).
void put_letters(json& slot, std::string_view road, std::string_view before = {});

// The big road of a bead road: [[["B", ties], ...], ...], a new column at
// each change of side, ties counted on the hand they follow (leading ties
// on the first hand). `before` is the road `slot` was written with: only
// the columns that differ are written (columns lost at the start dropped).
void put_big_road(json& slot, std::string_view road, std::string_view before = {});

}  // namespace brisquel::providers
