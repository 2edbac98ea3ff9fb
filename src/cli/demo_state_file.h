#pragma once
// Where `bipanel-demo` keeps its emulated monitor's settings between runs, as a real monitor
// keeps its own: $XDG_STATE_HOME/bipanel/demo-monitor, else ~/.local/state/bipanel/.

#include <filesystem>
#include <optional>
#include <string>

namespace bipanel {

// The state file's path, or nothing when neither XDG_STATE_HOME nor HOME is set.
std::optional<std::filesystem::path> demoStatePath();

// The file's text; nothing when it is missing, unreadable or implausibly large.
std::optional<std::string> readStateFile(const std::filesystem::path& path);

// Replaces the file atomically: a temporary file beside it, then a rename. Creates the folder
// when needed. Returns false when it could not; the old file is then untouched.
bool writeStateFile(const std::filesystem::path& path, const std::string& text);

}  // namespace bipanel
