#pragma once
// Runs a helper program that should end at once, for a moment at most: its words go to it as
// they are, through no shell, and its output goes nowhere.

#include <chrono>
#include <string>
#include <vector>

namespace bipanel {

// Runs `words` (the program's path first) and waits up to `bound` for it to end. True when it
// ended with status 0; a program still running at the bound is killed, and counts as failed.
bool runBriefly(const std::vector<std::string>& words, std::chrono::milliseconds bound);

}  // namespace bipanel
