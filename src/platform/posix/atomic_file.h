#pragma once
// Small files that several programs read and replace in turn. A reader sees either the old or
// the new file, never part of one: a replacement writes a temporary file `<name>.XXXXXX` beside
// the target, syncs it and renames it over the target. A temporary file does not outlive its
// writer: a failed replacement removes it, SIGINT, SIGTERM and SIGHUP remove it on their way
// (when they would end the process anyway), and removeStaleTemporaries() clears what a killed
// writer left.
//
// Every function returns the reason of a failure as text (the system's message for the errno,
// e.g. "Permission denied"), or an empty text when it worked.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bipanel {

// Creates `folder` and its missing parents, each new one with mode 0700. A path too long to
// use fails before anything is made.
std::string makeFolders(const std::filesystem::path& folder);

// Reads the whole file into `text`. A missing file is no failure: `text` is then nothing. A
// file larger than `maxSize` fails with "File too large", a folder with "Is a directory",
// anything else that is not a regular file (a FIFO, a socket) with "Not a regular file".
std::string readSmallFile(const std::filesystem::path& path, std::size_t maxSize,
                          std::optional<std::string>& text);

// Moves `path` aside to the first free name of `<name>.<tag>-1`, `<name>.<tag>-2`, ... in its
// folder, never over an existing file. On success `keptAs` is the new path.
std::string keepAside(const std::filesystem::path& path, std::string_view tag,
                      std::filesystem::path& keptAs);

// Replaces `path` with a file holding `text`, mode 0600. On failure the old file is untouched
// and no temporary file is left. Replacements of one path must take turns (a lock held by the
// caller): the temporary name is unique, but removeStaleTemporaries() would take a live one.
std::string replaceFile(const std::filesystem::path& path, std::string_view text);

// Removes the temporary files beside `path` that writers killed mid-replacement left behind.
// Call it while holding the lock under which every replacement of `path` runs.
void removeStaleTemporaries(const std::filesystem::path& path);

// Whether `name` is a temporary file name of replaceFile() for the file called `target`.
bool isTemporaryName(std::string_view name, std::string_view target);

}  // namespace bipanel
