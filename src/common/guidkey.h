// Keys under which answers wait for the host: a fresh GUID as 32 upper-case
// hexadecimal digits.
#pragma once

#include <string>

namespace glanbox {

std::string NewGuidKey();

}  // namespace glanbox
