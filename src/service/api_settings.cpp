// Saved password protection and the settings sync of the api module.
#include <array>

#include "core/error_log.h"
#include "core/jsonx.h"
#include "core/ladder_bounds.h"
#include "core/settings_store.h"
#include "platform/protect.h"
#include "service/api.h"

namespace brisquel::service::api {

namespace {

constexpr char B64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string b64_encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < in.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += B64[(v >> 6) & 63];
    out += B64[v & 63];
  }
  if (i < in.size()) {
    unsigned v = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) v |= static_cast<unsigned char>(in[i + 1]) << 8;
    out += B64[(v >> 18) & 63];
    out += B64[(v >> 12) & 63];
    out += i + 1 < in.size() ? B64[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict standard Base64 with its padding; nothing for anything else.
std::optional<std::string> b64_decode(std::string_view in) {
  static const std::array<int, 256> table = [] {
    std::array<int, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(B64[i])] = i;
    return t;
  }();
  if (in.empty() || in.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (std::size_t i = 0; i < in.size(); i += 4) {
    bool last = i + 4 == in.size();
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      if (c == '=' && last && k >= 2) {
        v[k] = 0;
        ++pad;
        continue;
      }
      if (pad) return std::nullopt;  // data after padding
      v[k] = table[static_cast<unsigned char>(c)];
      if (v[k] < 0) return std::nullopt;
    }
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>((n >> 16) & 0xFF);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xFF);
    if (pad < 1) out += static_cast<char>(n & 0xFF);
  }
  return out;
}

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len = (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr char32_t MIN[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < MIN[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

using KeySet = std::set<std::string, std::less<>>;

// Keys that name files, programs or folders of this computer: no use on
// another one, and a copy from the service must never choose what this
// computer starts (the browser program among them).
const KeySet MACHINE_PATHS(config::MACHINE_PATH_KEYS.begin(), config::MACHINE_PATH_KEYS.end());

KeySet with_machine_paths(KeySet keys) {
  keys.insert(MACHINE_PATHS.begin(), MACHINE_PATHS.end());
  return keys;
}

const KeySet LOCAL_ONLY = with_machine_paths({"token", "remember", "saved_id", "saved_pw", "saved_token"});
const KeySet KEPT_LOCAL = with_machine_paths(
    {"token", "remember", "saved_id", "saved_pw", "saved_token", "ui_scale", "ui_scale_v3", "win_geom", "site_addr"});

}  // namespace

std::string encrypt(std::string_view text) {
  if (text.empty()) return "";
  try {
    auto sealed = platform::protect_for_user(text);
    return sealed ? b64_encode(*sealed) : "";
  } catch (...) {
    return "";
  }
}

std::string decrypt(std::string_view token) {
  if (token.empty()) return "";
  try {
    auto raw = b64_decode(token);
    if (!raw) return "";
    auto plain = platform::unprotect_for_user(*raw);
    if (!plain || !valid_utf8(*plain)) return "";
    return *plain;
  } catch (...) {
    return "";
  }
}

const std::set<std::string, std::less<>>& local_only() { return LOCAL_ONLY; }
const std::set<std::string, std::less<>>& merge_kept_local() { return KEPT_LOCAL; }

config::Settings sync_keys(const config::Settings& settings) {
  config::Settings out = config::Settings::object();
  if (!settings.is_object()) return out;
  for (auto it = settings.begin(); it != settings.end(); ++it)
    if (!LOCAL_ONLY.count(it.key())) out[it.key()] = it.value();
  return out;
}

void push_settings(const std::string& token, const config::Settings& settings) {
  if (token.empty()) return;
  try {
    std::string data =
        sync_keys(settings).dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::replace);
    post_async("/api/settings/put", nlohmann::json{{"token", token}, {"data", data}});
  } catch (...) {
    // A push that cannot be made is dropped like one that fails.
  }
}

std::optional<config::Settings> pull_settings(const std::string& token) {
  if (token.empty()) return std::nullopt;
  ApiReply r = post("/api/settings/get", nlohmann::json{{"token", token}});
  if (!accepted(r)) return std::nullopt;
  const auto* data = core::jsonx::get(r, "data");
  if (!data || !data->is_string() || data->get_ref<const std::string&>().empty()) return std::nullopt;
  config::Settings doc =
      core::jsonx::parse<config::Settings>(data->get_ref<const std::string&>());
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  return doc;
}

config::Settings merge_pulled(const config::Settings& local, const config::Settings& pulled) {
  config::Settings out = local.is_object() ? local : config::Settings::object();
  if (!pulled.is_object()) return out;
  for (auto it = pulled.begin(); it != pulled.end(); ++it) {
    if (KEPT_LOCAL.count(it.key())) continue;
    // A list longer (or a stake larger) than its editor makes is not
    // taken: this computer's value stays.
    if (!core::setting_within_bounds(it.key(), it.value())) {
      core::log_error("settings", "the service's copy of \"" + it.key() +
                                      "\" holds more than its editor makes (a list beyond its bound or a stake "
                                      "beyond the bound); this computer's value is kept");
      continue;
    }
    out[it.key()] = it.value();
  }
  // The site addresses stay this computer's; a local value that is no map
  // was no address list, so a pull that brought another one just drops it.
  if (const auto* theirs = core::jsonx::get(pulled, "site_addr")) {
    const auto* mine = core::jsonx::get(out, "site_addr");
    if (mine && !mine->is_object() && *mine != *theirs) out.erase("site_addr");
  }
  return out;
}

config::Settings merge_pulled_into(core::SettingsStore& store, const config::Settings& pulled) {
  return store.update([&](config::Settings& doc) { doc = merge_pulled(doc, pulled); });
}

void store_token(core::SettingsStore& store, const std::string& token) {
  std::string sealed = encrypt(token);
  store.update([&](config::Settings& doc) {
    doc.erase("token");
    if (sealed.empty())
      doc.erase("saved_token");
    else
      doc["saved_token"] = sealed;
  });
}

std::string saved_token(core::SettingsStore& store) {
  config::Settings doc = store.get();
  const auto* clear = core::jsonx::get(doc, "token");
  if (clear && clear->is_string() && !clear->get_ref<const std::string&>().empty()) {
    std::string tok = clear->get<std::string>();
    // An older version kept it in the clear: move it behind the protection.
    // Should sealing fail, the clear copy still goes, so it is never kept.
    store_token(store, tok);
    return tok;
  }
  if (clear) store.erase("token");
  return decrypt(core::jsonx::text(doc, "saved_token"));
}

}  // namespace brisquel::service::api
