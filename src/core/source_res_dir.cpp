// The source tree's resource folder, compiled in by a development build.
// An object of its own: the path is all that differs between checkouts in
// different folders, and the packaged-program test links its own copy of
// this file built without it.
#include "core/config.h"

#ifndef BRISQUEL_SOURCE_RES_DIR
#define BRISQUEL_SOURCE_RES_DIR ""
#endif

namespace brisquel::config {

const char* source_res_dir() { return BRISQUEL_SOURCE_RES_DIR; }

}  // namespace brisquel::config
