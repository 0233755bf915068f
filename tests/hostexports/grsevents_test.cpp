// The host's thread changes the service domains, the region and the language
// while usage events flow to the report program and card requests run on
// other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cardhost.h"
#include "glanboxmsghandle.h"
#include "reportkit.h"

namespace {

using cardkit::CardHost;
using cardkit::HostBuffer;

// Fetches the export by name from the loaded library, typed by the header's declaration of the
// same name.
#define EXPORT_OF(host, name) (host).Get<decltype(::name)>(#name)

// Answered with 200 and "{}" so that each BindAgenda call on the cards thread succeeds.
constexpr char kBindPath[] = "/glanbox/channel/manageAbilityAccount.do";

std::string LanguageOf(const std::string& body) {
    const std::string open = "\t\"language\":\t\"";
    size_t start = body.find(open);
    if (start == std::string::npos) return "<none>";
    start += open.size();
    return body.substr(start, body.find('"', start) - start);
}

TEST(GrsWhileEventsFlow, EveryEventArrivesAndEveryRequestCarriesAWholeLanguage) {
    reportkit::ProgramSanitizerLogs sanitizer;
    CardHost host;
    // The report program must be in the library directory before Init for events to reach it.
    reportkit::InstallProgram(reportkit::kProgram, host.LibraryDir());
    host.Cloud().Answer(kBindPath, 200, "{}");
    ASSERT_TRUE(host.Init());
    EXPORT_OF(host, InitDataReport)();
    auto dataReport = EXPORT_OF(host, DataReport);
    auto bindAgenda = EXPORT_OF(host, BindAgenda);

    std::atomic<bool> changed{false};
    std::vector<std::string> queued;
    std::thread events([&] {
        // Keeps reporting until the facts have changed and at least five events have been tried.
        // queued holds only accepted events and is read only after join.
        for (int i = 0; !changed || i < 5; ++i) {
            std::string data = std::to_string(i);
            if (dataReport("grs", data.c_str())) queued.push_back(data);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    std::atomic<int> failedCards{0};
    std::thread cards([&] {
        // Requests run every 10 ms for as long as the main thread is still changing the facts.
        while (!changed) {
            HostBuffer answer(256);
            if (!bindAgenda(u"", answer.data(), answer.size())) ++failedCards;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });

    // The language changes twice around a domain refresh. Requests in between must see one
    // language or another, never a mix.
    EXPECT_TRUE(EXPORT_OF(host, UpdateLanguage)("fr-FR"));
    EXPECT_EQ(EXPORT_OF(host, UpdateGRSUrl)(), 1);
    EXPECT_TRUE(EXPORT_OF(host, UpdateLanguage)("it-IT"));
    changed = true;
    events.join();
    cards.join();
    host.UnInit();
    // UnInit is done only once the report program has left the library directory, so its journal
    // is complete.
    EXPECT_TRUE(reportkit::WaitUntil([&] { return reportkit::ProgramsIn(host.LibraryDir()).empty(); }));

    std::vector<std::string> journal = reportkit::Journal(host.LogDir());
    // The journal holds one init line, one report line per accepted event numbered from 1 in queue
    // order, and an exit line.
    ASSERT_EQ(journal.size(), queued.size() + 2);
    EXPECT_EQ(journal.front().rfind("init;", 0), 0u) << journal.front();
    for (size_t k = 0; k < queued.size(); ++k)
        EXPECT_EQ(journal[k + 1], "report;" + std::to_string(k + 1) + ";grs;" + queued[k]);
    EXPECT_EQ(journal.back(), "exit");

    EXPECT_EQ(failedCards, 0);
    std::vector<testcloud::CloudRequest> requests = host.Cloud().Requests();
    ASSERT_GE(requests.size(), 10u) << "card requests ran while the facts changed";
    for (const testcloud::CloudRequest& request : requests) {
        const std::string language = LanguageOf(request.body);
        // The initial language or one of the two set. The hyphen comes out as an underscore, as in
        // fr-FR giving fr_FR.
        EXPECT_TRUE(language == "de_DE" || language == "fr_FR" || language == "it_IT") << language;
    }
    for (const std::string& report : sanitizer.Reports()) ADD_FAILURE() << report;
}

}  // namespace
