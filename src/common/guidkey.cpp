/*
 * Turns a fresh platform GUID into a 32-character key of upper-case hex digits: eight for data1,
 * four each for data2 and data3, and two per data4 byte.
 */
#include "common/guidkey.h"

#include <cstdio>

#include "platform/platform.h"

namespace glanbox {

std::string NewGuidKey() {
    plat::Guid guid = plat::NewGuid();
    char key[33];
    std::snprintf(key, sizeof key, "%08X%04X%04X%02X%02X%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned>(guid.data1), static_cast<unsigned>(guid.data2),
                  static_cast<unsigned>(guid.data3), guid.data4[0], guid.data4[1], guid.data4[2],
                  guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return std::string(key, 32);
}

}  // namespace glanbox
