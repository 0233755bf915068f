// The three tests every row of every card contract table runs (cardrows.h).
#include "cardrows.h"

#include <ostream>
#include <set>

namespace cardkit {

// Rebuilds the whole table for base and takes the row at index, so a table must give the same rows
// in the same order for every base; otherwise this throws.
CardContract CardRow::Make(const std::string& base) const {
    std::vector<CardContract> rows = table(base);
    if (index >= rows.size()) throw std::logic_error("the table lost a row");
    return rows[index];
}

std::ostream& operator<<(std::ostream& out, const CardRow& row) { return out << row.name; }

::testing::internal::ParamGenerator<CardRow> RowsOf(RowTable table) {
    std::vector<CardRow> rows;
    std::set<std::string> names;
    // Listed once with the unreachable base only for names and count; each test makes its row
    // again for its own host's base.
    std::vector<CardContract> contracts = table(kUnreachableBaseUrl);
    for (size_t index = 0; index < contracts.size(); ++index) {
        std::string name = contracts[index].name;
        // A repeated name throws, because each name becomes a test's name.
        if (!names.insert(name).second) throw std::logic_error("two rows named " + name);
        rows.push_back({table, index, name});
    }
    return ::testing::ValuesIn(rows);
}

std::string RowName(const ::testing::TestParamInfo<CardRow>& info) { return info.param.name; }

TEST_P(CardRows, SendsExactlyItsRequest) {
    CardHost host;
    ASSERT_TRUE(host.Init());
    CheckContract(host, GetParam().Make(host.Cloud().BaseUrl()));
}

TEST_P(CardRows, FailsWhenTheCloudIsUnreachable) {
    CardHost::Options options;
    // The host and the row share one base, so the row's expected log lines name the URL the host
    // uses.
    options.baseUrl = kUnreachableBaseUrl;
    CardHost host(options);
    ASSERT_TRUE(host.Init());
    CheckUnreachable(host, GetParam().Make(kUnreachableBaseUrl));
}

TEST_P(CardRows, KeepsPersonalDataOutOfTheLog) {
    CardHost::Options options;
    options.logLevel = 31;
    CardHost host(options);
    ASSERT_TRUE(host.Init());
    CheckEveryLevel(host, GetParam().Make(host.Cloud().BaseUrl()));
}

}  // namespace cardkit
