#pragma once
// The COM names of the port list, COM1 .. COM16, as the window, the settings
// file and the port map write them. Plain C++.
#include <string>

constexpr int kMaxPortNumber = 16;

// "COM<n>".
std::string comPortName(int n);

// The port number of a canonical name "COM<n>" (no leading zeros), 0 when the
// name has another form, -1 when the form is right but n is not 1..16.
int canonicalPortNumber(const std::string& name);

// A leading "COM" (any case) is dropped and the rest read as an integer;
// 1..16 gives "COM<n>", anything else "COM1".
std::string normalisePortName(const std::string& name);
