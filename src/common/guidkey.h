// Keys under which answers wait for the host: a fresh GUID as 32 upper-case
// hexadecimal digits.
#pragma once

#include <string>

namespace glanbox {

// False when the system's random source fails (no key that could repeat
// is made up instead).
bool NewGuidKey(std::string& key);

}  // namespace glanbox
