#pragma once
// File helpers every writer of the data folder shares.

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace brisquel::core {

// Writes `bytes` to `<target>.tmp`, flushes it to disk and renames it over
// `target` in one replacing move, so a reader sees the old file or the new
// one, never a half-written one. Writers of the same target are serialised.
// Answers false (and leaves the old file whole) on any failure; never throws.
bool atomic_write(const std::filesystem::path& target, std::string_view bytes);

// Whole file as bytes; nothing when it cannot be read or is no regular file
// (a FIFO or a device is never waited on). Never throws.
std::optional<std::string> read_file(const std::filesystem::path& path);

// Overwrites the last byte of `path`, which must be `expected`, with
// `bytes` and flushes the file to disk; false (the file as before) when it
// is not or the write fails. Never throws.
bool replace_last_byte(const std::filesystem::path& path, char expected, std::string_view bytes);
// The same on `f`, the file at `path` open unbuffered for update, `size`
// bytes long; its last byte is not read back when `last_known` (the
// caller's own last write left it).
bool replace_last_byte(std::FILE* f, const std::filesystem::path& path, long long size, char expected,
                       std::string_view bytes, bool last_known);

// Whether `dir` exists as a folder (made when missing) and takes a small
// file written to the disk. Never throws.
bool folder_writable(const std::filesystem::path& dir);

// Whether the synced writes above wait for the disk (on unless turned off).
// Programs that play thousands of hands to measure the engine turn it off:
// a killed process still leaves every write behind; only a power loss
// could not.
void set_disk_sync(bool on);

// Hands what an open stream has flushed to the disk (nothing while the
// sync is off); false when that fails.
bool sync_to_disk(std::FILE* f);

// Appends one chunk to a file (created when missing); true once the system
// has taken it all (a full disk answers false, also when it shows only as
// the buffer is handed over at the close). Never throws.
bool append_file(const std::filesystem::path& path, std::string_view bytes);

// What runs (from any thread) when a write of the data folder starts to
// wait for its file, so its retry comes soon (the outbox's sender wakes),
// one per `owner` until removed.
void add_write_waker(const void* owner, std::function<void()> wake);
void remove_write_waker(const void* owner);
// Tells that a write waits (runs the wakers).
void write_waits();

// A file of the data folder kept open between writes while it is still the
// one at its path: a write on the hand's path costs one look at the path,
// and a file whose folder turned read-only since it was opened still takes
// it (a file moved, deleted or replaced is opened anew at the path). On
// Windows it is never kept: an open file would stand in the way of the user
// moving or deleting it. Not thread-safe: its owner's lock guards it.
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile() { shut(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // The open file when it is still the one at `path`, its length in `size`.
  std::FILE* current(const std::filesystem::path& path, long long& size) const;
  // current(), else `path` opened anew with `mode` ("a+b", "r+b") and its
  // position at its end; nullptr when it cannot be opened. `unbuffered`:
  // every write goes straight to the system, so a failed one leaves
  // nothing behind to be written later.
  std::FILE* open(const std::filesystem::path& path, const char* mode, long long& size, bool unbuffered = false);
  // After a write: on Windows the file is closed; false when that failed.
  bool release();
  void shut() noexcept;

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
#ifndef _WIN32
  // The open file's identity: a file at path_ that is the same one is ours.
  unsigned long long dev_ = 0, ino_ = 0;
#endif
};

}  // namespace brisquel::core
