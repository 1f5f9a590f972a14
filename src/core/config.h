#pragma once
// Root of the program's files and the constants the window and the service
// side share. Every other module takes its paths from here.

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace brisquel::config {

namespace fs = std::filesystem;

// The settings document: one flat JSON object whose key order is kept.
using Settings = nlohmann::ordered_json;

inline constexpr std::string_view VERSION = "1.0.168";

inline constexpr std::string_view SERVER_FILE = "brisquel_server.txt";
inline constexpr std::string_view SERVER_FILE_OLD = "velmora_server.txt";

// Settings keys that name programs or folders of this computer: never sent
// to the service, never taken from its copy nor from another folder.
inline constexpr std::array<std::string_view, 1> MACHINE_PATH_KEYS{"chrome_path"};

struct DataFile {
  std::string_view name;      // name in data/
  std::string_view old_name;  // older name beside the executable
};
inline constexpr std::array<DataFile, 6> DATA_FILES{{
    {"settings.json", "velmora_settings.json"},
    {"bets.csv", "velmora_bets.csv"},
    {"chips.log", "velmora_chips.log"},
    {"error.log", "velmora_error.log"},
    {"update.log", "velmora_update.log"},
    {"chrome_port.txt", "chrome_port.txt"},
}};

// Font sizes in points and families.
inline constexpr int FS_CAP = 8;
inline constexpr int FS_BODY = 10;
inline constexpr int FS_EMPH = 12;
inline constexpr int FS_BIG = 18;
inline constexpr std::string_view FONT = "맑은 고딕";
inline constexpr std::string_view MONO = "Consolas";

struct NamedColor {
  std::string_view name;
  std::string_view hex;
};
extern const std::array<NamedColor, 56> COL;
// Colour of a palette name; "" for an unknown name.
std::string_view col(std::string_view name);

// Chat handles of the support bot and the news channel (build settings).
std::string_view support_telegram();
std::string_view channel_telegram();

// Folders. BASE_DIR is the executable's folder; RES_DIR holds the shipped
// read-only files; DATA_DIR is BASE_DIR/data.
fs::path base_dir();
fs::path res_dir();
fs::path data_dir();
fs::path settings_file();
// Changes whenever the program is re-rooted (set_base_dir): a path of the
// data folder taken at one epoch names the folder in use while it holds.
// Read it before taking the path.
unsigned data_dir_epoch();

// The resource folder of a program in `base`: base/_internal in an installed
// copy, else `source_res` when it is a folder (a development build knows
// its source tree; a package does not), else `base`.
fs::path resource_dir_for(const fs::path& base, const fs::path& source_res);

// Re-roots the program (tests, and a start-up that knows better). `res`
// defaults to the resource folder found for the new base.
void set_base_dir(const fs::path& base, std::optional<fs::path> res = std::nullopt);

// BASE_DIR/name when it exists there (a user's override), else RES_DIR/name.
fs::path res(std::string_view name);

// DATA_DIR/name; creates DATA_DIR first when missing (failure ignored).
fs::path data_path(std::string_view name);

// First-run document from res("default_settings.json"); empty object when
// the file is missing or unreadable.
Settings default_settings();

// The saved document, or the defaults when the file is missing or damaged.
// A damaged or unreadable file is first moved aside as
// settings.json.<YYYYmmdd-HHMMSS>.bad, with a note in error.log.
Settings load_settings();
// The same for `text`, the settings file's bytes as just read (nothing when
// it could not be read).
Settings settings_of(const std::optional<std::string>& text);
// `doc` with every list cut to what its editor makes (the first entries
// kept), and a line in error.log naming the keys cut.
Settings settings_within_bounds(Settings doc);
// The document `text` holds when it is a whole settings file (a JSON object).
std::optional<Settings> settings_whole(const std::optional<std::string>& text);
// <file>.<YYYYmmdd-HHMMSS>.<kind>, local time, a name not yet taken: where a
// file the program will not overwrite is kept.
fs::path aside_name(const fs::path& file, std::string_view kind);

// Where the damaged settings of this run are kept (the .bad copy, or the
// settings file itself when it could not be moved); nothing when the
// settings loaded whole.
std::optional<fs::path> settings_damaged();

// Stores the document atomically under one lock; never throws. The text
// written, nothing when the file was not written.
std::optional<std::string> save_settings(const Settings& doc);

// The casino addresses are settings: defaults from the build, overridden by
// BRISQUEL_STAKE_URL / BRISQUEL_EVO_HOST, or by set_casino_hosts.
std::string stake_url();   // scheme and host, no trailing '/'
std::string stake_host();  // host of stake_url()
std::string evo_host();    // host of the provider's game frames
void set_casino_hosts(const std::string& stake_url, const std::string& evo_host);

// The Pragmatic lobby socket of the deployment: its address (wss://.../ws),
// the operator's casino id and the Origin it is opened with. Defaults from
// the build, overridden by BRISQUEL_PP_WS / BRISQUEL_PP_CASINO /
// BRISQUEL_PP_ORIGIN, or by set_pp_lobby (an empty argument keeps its value).
struct PpLobby {
  std::string ws_url, casino, origin;
};
PpLobby pp_lobby();
void set_pp_lobby(const std::string& ws_url, const std::string& casino, const std::string& origin);

}  // namespace brisquel::config
