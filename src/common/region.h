// The region decision and the service-site classification.
#pragma once

#include <string>

namespace glanbox {

class GlanboxIni;

// Decides the region of CommonInfo: the user setting "ServerCountry", else a
// BIOS region of "CN", else the user's geographic setting.
void UpDateRegion(GlanboxIni& ini);
// A per-user value (the HKEY_CURRENT_USER registry on Win32), "" on failure.
std::string ReadRegeditValue(const std::string& subKey, const std::string& valueName);
// Site code of a service domain: 1 China, 2 Europe, 3 AALA, 4 Russia, 0 unknown.
int SiteOfDomain(const std::string& domain);

}  // namespace glanbox
