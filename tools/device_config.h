// The device configuration file as the command-line host checks it before the device starts.
#pragma once

#include <string>
#include <vector>

// The values of the INI file `path` that hold no number, which the host's profile reader takes as
// 0, each as "[section] key = value"; none when the file cannot be read. A value is a number when
// it starts, after blanks and a sign, with a digit; an empty value and a comment line (';' or
// '#' first) are left alone.
std::vector<std::string> valuesWithoutNumber(const std::string& path);
