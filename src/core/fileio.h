#pragma once
// File helpers every writer of the data folder shares.

#include <cstdio>
#include <filesystem>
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
// `bytes` and flushes the file to disk; false (the file's length as before)
// when it is not or the write fails. Never throws.
bool replace_last_byte(const std::filesystem::path& path, char expected, std::string_view bytes);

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

// Appends one chunk to a file (created when missing). Never throws.
bool append_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace brisquel::core
