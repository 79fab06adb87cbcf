#pragma once
#include <string>

// Full path of the running executable (resolved through /proc/self/exe).
// Throws std::runtime_error when the system cannot tell.
std::string executablePath();

// The executable's path with its last three characters replaced by `suffix`,
// as the settings file and the port map are named ("nalvero.bin" -> "nalvero.cfg").
std::string besideExecutable(const std::string& exePath, const std::string& suffix);
