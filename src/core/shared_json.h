#pragma once
// A JSON value shared by its copies until one of them changes it. Lobby rows
// are copied on every scan and every board draw while their roads change
// once a hand: copying a row must not copy its roads.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

namespace brisquel::core {

class SharedJson {
 public:
  using json = nlohmann::json;

  SharedJson() : p_(empty()) {}
  SharedJson(json j) : p_(std::make_shared<json>(std::move(j))) {}  // NOLINT: a value is a SharedJson
  // Shares a value someone else keeps too (a feed's cached row fields).
  explicit SharedJson(std::shared_ptr<const json> p)
      : p_(p ? std::const_pointer_cast<json>(std::move(p)) : empty()) {}

  const json& operator*() const { return *p_; }
  const json* operator->() const { return p_.get(); }
  operator const json&() const { return *p_; }  // NOLINT: reads anywhere a JSON is read

  // Reads that never add a key: a missing one answers null.
  const json& operator[](std::string_view key) const {
    if (!p_->is_object()) return null();
    auto it = p_->find(key);
    return it == p_->end() ? null() : *it;
  }
  bool contains(std::string_view key) const { return p_->is_object() && p_->contains(key); }
  template <class T>
  T value(std::string_view key, T def) const {
    return p_->is_object() ? p_->value(key, std::move(def)) : def;
  }
  json value(std::string_view key, const char* def) const { return value<json>(key, json(def)); }

  // The value to change, made this copy's own first.
  json& edit() {
    if (p_.use_count() != 1) p_ = std::make_shared<json>(*p_);
    return *p_;
  }

  friend bool operator==(const SharedJson& a, const json& b) { return *a.p_ == b; }

 private:
  // One empty object for every new row: kept here, so an edit always copies it.
  static std::shared_ptr<json> empty() {
    static const std::shared_ptr<json> e = std::make_shared<json>(json::object());
    return e;
  }
  static const json& null() {
    static const json n;
    return n;
  }
  // Never changed while shared: edit() copies first. Held non-const only so
  // that a sole owner can change it in place.
  std::shared_ptr<json> p_;
};

}  // namespace brisquel::core
