#pragma once
// OpenSSL for the whole process, set up once before any other use:
// - It never reads a configuration file. The file and the modules it names
//   would run inside this process, and on Windows its default folder is one
//   another user of the computer can create; OPENSSL_CONF is ignored too.
//   The first initialisation decides this for good: libcurl's later
//   "load the configuration" finds the step already done.
// - It leaves its state in place at exit. By default OpenSSL frees it from
//   an exit handler, which can run while a worker thread that used it (a
//   lobby feed winding down as the statics go) is still ending; that
//   thread's clean-up then reads freed state and the process crashes on its
//   way out. The system reclaims everything at exit anyway.

namespace brisquel::platform {

// Idempotent and thread-safe. Runs before every other static initialiser
// of each program that links this library (the library makes the linker
// keep it); callers that touch OpenSSL (or libcurl) call it as well.
void openssl_init();

}  // namespace brisquel::platform
