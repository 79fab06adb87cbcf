#pragma once
// Whole files as bytes, for tests that check what the program wrote.
#include <fstream>
#include <sstream>
#include <string>

// The first-run settings file: the designed defaults with COM1, 71 bytes.
inline const std::string FirstRunSettingsFile =
    "COM1\r\nMODE1\r\n0\r\n0\r\n65535\r\n65535\r\n32767\r\n32767\r\n2500\r\n12\r\n-1000\r\n26\r\n125";

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void writeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}
