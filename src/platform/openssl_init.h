#pragma once
// OpenSSL for the whole process. By default OpenSSL frees its state from an
// exit handler, and that handler can run while a worker thread that used it
// (a lobby feed winding down as the statics go) is still ending; the thread's
// own clean-up then reads freed state and the process crashes on its way
// out. The system reclaims everything at exit anyway, so OpenSSL is set up
// once, before any other use, to leave its state in place.

namespace brisquel::platform {

// Idempotent and thread-safe. Every program that links this runs it before
// main; callers that touch OpenSSL (or libcurl) call it as well, so the
// order of static set-up never matters.
void openssl_init();

}  // namespace brisquel::platform
