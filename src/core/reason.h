#pragma once
// Why something happened, as a code with named values beside the Korean text
// the program has always written. The text stays what files, the service and
// fragment matching read; the code is what the window turns into the user's
// language ("rs_" + code in the message tables). One table lists every code
// the table modules' placements and the room choice give.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace brisquel::core {

struct Reason {
  Reason() = default;
  Reason(std::string code, nlohmann::json vals = nlohmann::json::object())
      : code(std::move(code)), vals(vals.is_object() ? std::move(vals) : nlohmann::json::object()) {}

  std::string code;  // "" : no code, the text speaks for itself
  nlohmann::json vals = nlohmann::json::object();

  bool has_code() const { return !code.empty(); }
  // {"code": ..., "vals": {...}}
  nlohmann::json to_json() const;
  // A record made by to_json; an empty reason for anything else.
  static Reason from_json(const nlohmann::json& j);
};

// An event value `key` holding `text`, and beside it, under key + "_rc", the
// reason's code and values when it has a code.
void put_reason(nlohmann::json& vals, const std::string& key, const std::string& text, const Reason& rc);
// A values object holding only that.
nlohmann::json reason_vals(const std::string& key, const std::string& text, const Reason& rc);
// The reason stored beside `key` by put_reason; empty when there is none.
Reason reason_at(const nlohmann::json& vals, const std::string& key);
inline constexpr std::string_view REASON_SUFFIX = "_rc";

// The browser layer's refusal of a command to a tab a stake stands in.
inline constexpr const char* TAB_HELD = "a stake stands in this tab";
// The code a browser failure text is told by ("browser_slow",
// "browser_lost", "tab_held"), wherever its words sit in `text` ("cdp:" and
// a command's name before them); none for any other text.
Reason browser_reason(std::string_view text);

struct ReasonCode {
  std::string_view code;
  std::vector<std::string_view> vals;   // named values the reason carries
  std::vector<std::string_view> money;  // those of them that are amounts of money
};

// Every reason code the program gives.
const std::vector<ReasonCode>& reason_codes();
// The table row of `code`; nullptr for a code the table does not know.
const ReasonCode* find_reason(std::string_view code);

}  // namespace brisquel::core
