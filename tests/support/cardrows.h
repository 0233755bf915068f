// Every row of a family's card contract table, checked three ways by the
// same three tests (cardrows.cpp), each row in a host of its own:
//   SendsExactlyItsRequest          the whole contract against the test cloud;
//   FailsWhenTheCloudIsUnreachable  nothing listens at the service domain;
//   KeepsPersonalDataOutOfTheLog    every log level on, a private answer.
//
// A family's test file lists its rows and instantiates the tests once:
//
//   std::vector<cardkit::CardContract> WeatherRows(const std::string& base);
//   using cardkit::CardRows;
//   INSTANTIATE_TEST_SUITE_P(Weather, CardRows, cardkit::RowsOf(WeatherRows), cardkit::RowName);
//
// The tests are compiled once, into the glanbox_testsupport library; naming
// RowsOf links them into the suite.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <iosfwd>
#include <string>
#include <vector>

#include "cardhost.h"

namespace cardkit {

// A family's table: its rows, made for the given service base URL (the log
// lines that name a URL carry it).
using RowTable = std::vector<CardContract> (*)(const std::string& base);

// One row of a table, as a test parameter.
struct CardRow {
    RowTable table;
    size_t index;
    std::string name;

    CardContract Make(const std::string& base) const;
};
std::ostream& operator<<(std::ostream& out, const CardRow& row);

// One parameter for each row of table.
::testing::internal::ParamGenerator<CardRow> RowsOf(RowTable table);
// The row's name, as the test's name.
std::string RowName(const ::testing::TestParamInfo<CardRow>& info);

class CardRows : public ::testing::TestWithParam<CardRow> {};

}  // namespace cardkit
