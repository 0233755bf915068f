// A host installation directory holding a copy of the stand-in host bridge
// and the answers it gives (its bridge.ini). A copy, not a link: the bridge
// reads its answers beside its own real path.
#pragma once

#include <filesystem>
#include <string>

#include "testsupport.h"

class BridgeHost {
public:
    explicit BridgeHost(const std::string& answers) {
        std::filesystem::copy_file(std::string(GLANBOX_BRIDGE_DIR) + "/full/libUiBridgeHost.so",
                                   dir_.File("libUiBridgeHost.so"));
        testsupport::WriteFile(dir_.File("bridge.ini"), answers);
    }
    const std::string& Path() const { return dir_.Path(); }

private:
    testsupport::TempDir dir_;
};

// Host facts of the stand-in host, whoever is signed in.
inline const std::string kHostFacts =
    "client_model=KTR-W09\n"
    "sys_version=kyos3.2\n"
    "bios_region=DE\n"
    "launcher_language=de-DE\n"
    "device_id=host-device-0001\n"
    "device_id_type=SN\n";

// A signed-in account.
inline const std::string kSignedInAnswers =
    kHostFacts + "account_status=1\nuser_id=user-42\naccess_token=token-abc\n";

// Nobody signed in.
inline const std::string kSignedOutAnswers = kHostFacts + "account_status=0\n";
