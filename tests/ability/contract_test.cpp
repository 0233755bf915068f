// Each ability and user-service export's whole request as one row: URL,
// content type, body, log lines, and the answer handed back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "abilitykit.h"
#include "cardhost.h"
#include "cardrows.h"
#include "ability_rows.h"
#include "glanboxmsghandle.h"

namespace {

using namespace abilityrows;

using cardkit::CardRows;
INSTANTIATE_TEST_SUITE_P(Ability, CardRows, cardkit::RowsOf(AbilityRows), cardkit::RowName);
INSTANTIATE_TEST_SUITE_P(Services, CardRows, cardkit::RowsOf(ServiceRows), cardkit::RowName);

// The log lines of two service rows, whole: DelPersonalData's closing line
// and the service parameter's line carry URL and body in one entry.
TEST(AbilityContract, ServiceLinesCarryTheMaskedBody) {
    CardHost host;
    ASSERT_TRUE(host.Init());
    for (const CardContract& row : ServiceRows(host.Cloud().BaseUrl())) {
        if (std::string(row.name) == "DelPersonalData" || std::string(row.name) == "CheckQueryServiceParam")
            cardkit::CheckContract(host, row);
    }
    // The closing line of DelPersonalData carries the body with the account
    // masked, the rest of the line as it was.
    const std::string log = host.LogText();
    const std::string url = host.Cloud().BaseUrl() + ChannelTarget("delPersonalData");
    size_t line = log.find("[DelPersonalData] " + url + " \r\n {\n");
    ASSERT_NE(line, std::string::npos);
    const std::string masked = log.substr(line, log.find("\n}", line) - line);
    EXPECT_NE(masked.find("\tdev...Id:hidden\n\tu..Id:hidden\n\tacc...T....:hidden\n"), std::string::npos) << masked;
    EXPECT_NE(masked.find("\t\"cmdId\":\t\"0\",\n"), std::string::npos) << masked;
    // The service-parameter lines carry URL and body in one entry.
    EXPECT_NE(log.find("[CheckQueryServiceParam]start url:" + host.Cloud().BaseUrl() +
                       abilitykit::kServiceParamsTarget + "\r\n req>>" +
                       abilitykit::ServiceParamsBody("nightMode") + "\n"),
              std::string::npos);
}

}  // namespace
