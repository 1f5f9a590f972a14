#pragma once
// The one door to the Brisquel service: JSON POSTs under /api/ that never
// throw and always answer a reply object with `ok`. Also the saved password
// protection and the settings sync with the service.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/config.h"

namespace brisquel::core {
class SettingsStore;
}

namespace brisquel::service::api {

// What every service call answers: the service's own JSON object, or
// {"ok": false, "reason": "offline" | "http_<status>"} made here. An object
// that came with an error status always has `ok` false (with the reason
// "http_<status>" when it names none), whatever the service wrote in it.
using ApiReply = nlohmann::json;

inline constexpr double FALLBACK_STICKY_SEC = 60;
inline constexpr double TIMEOUT = 6;

// The built-in addresses (build settings BRISQUEL_DEFAULT_SERVER and
// BRISQUEL_FALLBACK_SERVER).
std::string default_server();
std::string fallback_server();
// Replaces the built-in pair (tests point it at the fake service).
void set_builtin_servers(const std::string& default_url, const std::string& fallback_url);

// Extra trust for the HTTPS client: a PEM bundle used instead of the system
// one (tests trust their own certificate authority). Empty: the system's.
void set_ca_file(const std::string& pem_path);
// The bundle set above ("" for the system's); the service WebSocket and
// the updater trust the same authorities.
std::string ca_file();

// libcurl set up once for the process (any thread may call it).
void curl_ready();
// Certificate checks on a libcurl handle (a CURL*) exactly as every service
// request makes them: peer and host verified against `ca_file`, or the
// system's store when it is empty. Nothing turns them off.
void secure_tls(void* curl, const std::string& ca_file);

// Base address: BRISQUEL_SERVER, else VELMORA_SERVER, else the address file
// beside the executable, else the built-in default; no trailing "/". An
// address of our own that is not https (http only to 127.x, localhost or
// [::1]) is passed over for the built-in one, with a line in error.log: the
// password goes there.
std::string server_url();
// "Brisquel/<version> (Windows)".
std::string ua();
// Addresses in the order they are tried.
std::vector<std::string> candidates();
// Forgets which candidate answered last (tests).
void reset_active();

// Time-out of one attempt for a request path, in seconds.
double timeout_for(std::string_view path);

// Whether the service said yes: `ok` is the JSON value true. "true", "0",
// 1, null or no `ok` at all is a refusal, so no bet leaves the queue on an
// answer that only looks like success.
bool accepted(const ApiReply& reply);

// One request; `timeout` defaults to the path's time-out. Never throws.
ApiReply post(std::string_view path, const nlohmann::json& data, std::optional<double> timeout = std::nullopt);

// post() on a worker of its own; the reply is dropped.
void post_async(std::string path, nlohmann::json data);
// Waits (real time) until no post_async worker runs; false on time-out.
bool wait_async_idle(double seconds);

// --- saved password ---

// Protected text (Base64 of the sealed bytes) of `text`; "" for "" or on failure.
std::string encrypt(std::string_view text);
// The text back from encrypt(); "" for "", a foreign or damaged value.
std::string decrypt(std::string_view token);

// --- settings sync ---

// Keys that never leave this computer: the sign-in ones and those naming
// this computer's files and programs (`chrome_path`). `saved_token` holds the
// protected session token (the clear `token` is only ever read to migrate it).
const std::set<std::string, std::less<>>& local_only();
// Keys of the pulled document that the merge never takes over (every
// local-only key among them).
const std::set<std::string, std::less<>>& merge_kept_local();

// Every entry whose key is not local-only.
config::Settings sync_keys(const config::Settings& settings);
// Uploads sync_keys(settings) in the background; nothing without a token.
void push_settings(const std::string& token, const config::Settings& settings);
// The document stored at the service, or nothing.
std::optional<config::Settings> pull_settings(const std::string& token);
// The sign-in merge: the pulled entries replace or add to the local ones,
// except local-only keys, the window's geometry and scale, and `site_addr`.
config::Settings merge_pulled(const config::Settings& local, const config::Settings& pulled);
// The merge applied to the store in one read-modify-write (one save).
config::Settings merge_pulled_into(core::SettingsStore& store, const config::Settings& pulled);

// --- session token at rest ---

// Stores the session token protected under `saved_token` and drops any
// clear `token`; an empty token removes both.
void store_token(core::SettingsStore& store, const std::string& token);
// The stored token; an old clear `token` is taken once and stored protected.
std::string saved_token(core::SettingsStore& store);

}  // namespace brisquel::service::api
