#pragma once
// Page scripts and the frame contexts they run in. Every script of
// resources/js is the body of a function that reads its argument from ARG
// and answers with `return`; script_call() makes the one text that is sent
// to the page, with the argument encoded as JSON (never spliced in as text).
// A FrameContext is one JavaScript execution context of a frame: an isolated
// world, out of reach of the page's own scripts.

#include <string>
#include <string_view>

#include "browser/devtools.h"

namespace brisquel::chrome {

// `(() => { const ARG = <arg>; <lib> <script> })()`: the script `name` of
// resources/js with its argument. `lib` names a script of shared helpers
// placed before it (the room scripts' room_lib.js). Each text is read from
// disk once.
std::string script_call(std::string_view name, const json& arg = nullptr, std::string_view lib = {});

class FrameContext {
 public:
  // A fresh isolated world named `world` in the frame `frame_id` of `page`
  // (the page outlives the context). Throws CDPError when none is made.
  FrameContext(Page& page, const std::string& frame_id, const std::string& world, bool universal_access = false);
  // A context made earlier, by its id.
  FrameContext(Page& page, int id) : page_(&page), id_(id) {}

  int id() const { return id_; }
  // Runs the page script `name` with `arg` here (see script_call), promises
  // awaited, and answers its value (null when it has none). A script error
  // throws CDPError with the error's first line ("JS 오류" without text).
  json eval(std::string_view name, const json& arg = nullptr, double timeout = CONNECT_TIMEOUT) const;
  // The same for a text already made by script_call, or an expression.
  json eval_js(const std::string& js, double timeout = CONNECT_TIMEOUT) const;

 private:
  Page* page_;
  int id_;
};

}  // namespace brisquel::chrome
