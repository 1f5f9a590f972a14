#pragma once
// The tabs the program opened itself, known by their target ids and kept in
// data/own_tabs.json, so a new start of the program beside a browser that
// stayed up still knows them. Every other tab is the user's: it is never
// navigated, reloaded, clicked, read for a result or closed. A page is taken
// up as the program's only from these; with none left the program opens a
// new tab of its own.

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "browser/devtools.h"

namespace brisquel::chrome {

using TargetTest = std::function<bool(const DevToolsTarget&)>;

// A tab the program opened (open_url, open_window) or a blank tab it sent to
// the casino: its own from now on, also after a restart of the program.
void note_own_tab(const std::string& target_id);
// A tab the program closed, or one the user took away from it.
void forget_own_tab(const std::string& target_id);
// Whether the program opened this page. A browser it has never seen before
// (by the browser's own id, e.g. one it just started) brings its web and
// blank pages of that moment in as the program's: its launch opened them.
bool is_own_tab(const std::string& target_id);
// The pages among `all` the program opened (iframes are never pages).
std::vector<DevToolsTarget> own_pages(const std::vector<DevToolsTarget>& all);
// The first page of `pages` the program opened that a test accepts, the
// tests tried in order; nothing else is ever answered.
std::optional<DevToolsTarget> first_own(const std::vector<DevToolsTarget>& pages,
                                        std::initializer_list<TargetTest> tests);
// What a new start of the program knows: the saved list only.
void reload_own_tabs();

}  // namespace brisquel::chrome
