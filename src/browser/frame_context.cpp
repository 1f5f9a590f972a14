/*
 * Builds the text of page scripts and runs it in one execution context of a frame. script_call()
 * wraps a script body and its JSON argument into one expression; a FrameContext either makes an
 * isolated world or takes a known context id. Its eval() goes through script_call() to eval_js(),
 * which sends the text and turns the reply into a value or a CDPError.
 */
#include "browser/frame_context.h"

#include <map>
#include <mutex>

#include "browser/tabs.h"
#include "core/jsonx.h"

namespace brisquel::chrome {

namespace {

// Script texts by name; a missing script is read again next time.
std::string script_text(std::string_view name) {
  static std::mutex m;
  static std::map<std::string, std::string, std::less<>> cache;
  std::lock_guard g(m);
  auto it = cache.find(name);
  if (it != cache.end()) return it->second;
  std::string text = page_script(name);
  if (!text.empty()) cache.emplace(std::string(name), text);
  return text;
}

}  // namespace

std::string script_call(std::string_view name, const json& arg, std::string_view lib) {
  // Invalid UTF-8 in the argument is replaced here, where dump() would otherwise throw. The
  // newline after each part keeps a closing // comment in a script from swallowing the code behind
  // it.
  std::string js = "(() => { const ARG = " + arg.dump(-1, ' ', false, json::error_handler_t::replace) + ";\n";
  if (!lib.empty()) js += script_text(lib) + "\n";
  return js + script_text(name) + "\n})()";
}

FrameContext::FrameContext(Page& page, const std::string& frame_id, const std::string& world, bool universal_access)
    : page_(&page), id_(0) {
  json params = {{"frameId", frame_id}, {"worldName", world}};
  // The protocol itself spells this key without the second "s".
  if (universal_access) params["grantUniveralAccess"] = true;
  json made = page.send("Page.createIsolatedWorld", params);
  auto c = made.find("executionContextId");
  if (c == made.end() || !c->is_number_integer()) throw CDPError("Page.createIsolatedWorld: no context");
  id_ = c->get<int>();
}

json FrameContext::eval(std::string_view name, const json& arg, double timeout) const {
  return eval_js(script_call(name, arg), timeout);
}

json FrameContext::eval_js(const std::string& js, double timeout) const {
  json r = page_->send("Runtime.evaluate",
                       {{"expression", js}, {"contextId", id_}, {"returnByValue", true}, {"awaitPromise", true}},
                       timeout);
  if (auto ex = r.find("exceptionDetails"); ex != r.end() && ex->is_object()) {
    std::string text = core::jsonx::text(*ex, "text", "");
    if (auto e = ex->find("exception"); e != ex->end() && e->is_object()) {
      std::string d = core::jsonx::text(*e, "description", "");
      // The description carries the stack below its first line: "TypeError: x\n    at f" becomes
      // "TypeError: x".
      if (!d.empty()) text = d.substr(0, d.find('\n'));
    }
    throw CDPError(text.empty() ? "JS 오류" : text);
  }
  auto res = r.find("result");
  if (res == r.end() || !res->is_object()) return nullptr;
  auto v = res->find("value");
  return v == res->end() ? json(nullptr) : *v;
}

}  // namespace brisquel::chrome
