// A host installation directory for tests: a temp dir holding a copy of one
// variant of the stand-in bridge (a copy, not a link: the bridge reads its
// answers beside its own real path), its bridge.ini and the calls it records.
//
//   testhost::BridgeHost host("full", "client_version=1.0\n");
//   setenv("GLANBOX_HOST_DIR", host.Dir().c_str(), 1);
//   ... host.Calls() ...
//
// Compiled once into the glanbox_testsupport library (bridgehost.cpp).
#pragma once

#include <string>
#include <vector>

#include "testsupport.h"

namespace testhost {

// Every host fact and the three service domains; nobody signed in.
inline constexpr const char kFullAnswers[] =
    "client_version=11.2.0.5\n"
    "client_model=DP-14\n"
    "app_package=com.velmar.deskpilot\n"
    "sys_version=kyos4.0\n"
    "bios_region=DE\n"
    "launcher_language=de-DE\n"
    "device_id=5f1c2a\n"
    "device_id_type=SN\n"
    "is_it=1\n"
    "is_beta=0\n"
    "url:com.velmar.cloud.lumidesk:cloudlumidesk=https://glanbox-dre.velmar.example\n"
    "url:com.velmar.cloud.agreementservice:ROOT=https://agreement.velmar.example\n"
    "url:com.velmar.cloud.agreementservice:AGRCONT=https://agrcont.velmar.example\n";

// Host facts of the stand-in host of the card tests, whoever is signed in.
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

class BridgeHost {
public:
    // The full bridge answering with answers.
    explicit BridgeHost(const std::string& answers);
    // variant: "full", "partial" or "empty" (a directory of GLANBOX_BRIDGE_DIR).
    BridgeHost(const std::string& variant, const std::string& ini);

    const std::string& Dir() const { return dir_.Path(); }
    void WriteIni(const std::string& ini) const;
    // Lines of bridge_calls.log, in call order.
    std::vector<std::string> Calls() const;

private:
    testsupport::TempDir dir_;
};

// Log lines without their time stamp and source position:
// "[Level]: message".
std::vector<std::string> LogMessages(const std::string& logDir);

// How many log lines hold exactly message after their header.
int CountLogMessages(const std::string& logDir, const std::string& message);

// How many calls of name the bridge recorded.
int CountCalls(const std::vector<std::string>& calls, const std::string& name);

}  // namespace testhost
