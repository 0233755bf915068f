// glanbox_demo: a host program that loads libGlanboxMsgHandle.so the way the
// feed-board host does and talks to a local test cloud.
//
// Steps: make a temporary run directory with a host directory (the stand-in
// bridge and its answers), a library directory (the library, the report
// program and a configuration file) and a log directory; start
// glanbox_testcloud on 127.0.0.1 as a child process (it writes the CA bundle
// into the host directory); dlopen the library; post one raw request through
// PostCurl_S (fetching the answer through GetOutSizeResponse when it was
// parked); then Init, the agenda card, one usage event through the report
// program, and UnInit; print what the cloud answered, what the report
// program journaled and the library's log; stop the cloud and remove
// everything the demo made.
#include <dlfcn.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "glanboxmsghandle.h"
#include "reportprogram/journal.h"
#include "testsupport.h"

namespace {

using testsupport::U16;
using testsupport::U8;
using Library = testsupport::Module;
using RunDir = testsupport::TempDir;

// The test cloud program, running as our child until Stop().
class CloudProcess {
public:
    explicit CloudProcess(const std::string& hostDir) {
        int out[2];
        if (pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);  // never outlive the demo
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execl(GLANBOX_TESTCLOUD_PROGRAM, "glanbox_testcloud", "--host-dir", hostDir.c_str(), nullptr);
            _exit(127);
        }
        close(out[1]);
        baseUrl_ = ReadReadyLine(out[0]);
        close(out[0]);
        if (baseUrl_.empty()) {
            Stop();
            throw std::runtime_error("the test cloud did not start");
        }
    }
    ~CloudProcess() { Stop(); }

    const std::string& BaseUrl() const { return baseUrl_; }

    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    // "ready https://127.0.0.1:<port>" gives the base URL.
    static std::string ReadReadyLine(int fd) {
        std::string line;
        char c;
        while (read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
        const std::string prefix = "ready ";
        return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
    }

    pid_t pid_ = -1;
    std::string baseUrl_;
};

HeaderPairW MakeHeader(const std::u16string& name, const std::u16string& value) {
    HeaderPairW header{};
    name.copy(header.name, 255);
    value.copy(header.value, 255);
    return header;
}

// One raw post through PostCurl_S; a parked answer is fetched by its key.
std::string PostOnce(const Library& library, const std::string& baseUrl) {
    auto postCurlS = library.Get<decltype(PostCurl_S)>("PostCurl_S");
    auto getOutSize = library.Get<decltype(GetOutSizeResponse)>("GetOutSizeResponse");
    std::u16string url = U16(baseUrl + "/glanbox/demo?nsp_svc=glanbox.demo&ver=11.11.6.308");
    std::u16string body = U16("{\n\t\"hello\":\t\"from the demo host\"\n}");
    HeaderPairW headers[] = {MakeHeader(u"Content-Type", u"application/json")};
    std::vector<GLANBOX_WCHAR> buffer(64, 0);
    int size = static_cast<int>(buffer.size() * sizeof(GLANBOX_WCHAR));
    int code = postCurlS(url.c_str(), body.c_str(), headers, 1, buffer.data(), &size);
    std::cout << "PostCurl_S returned " << code << "\n";
    if (code == -1) {
        std::u16string key(buffer.data());
        std::cout << "answer parked under key " << U8(key.c_str()) << ", size figure " << size << "\n";
        std::vector<GLANBOX_WCHAR> full(static_cast<size_t>(size), 0);
        int64_t fetched = getOutSize(key.c_str(), full.data(), size);
        std::cout << "GetOutSizeResponse returned " << fetched << "\n";
        return U8(full.data());
    }
    if (code != 0) throw std::runtime_error("the post failed with libcurl code " + std::to_string(code));
    return U8(buffer.data());
}

// The bridge answers as a signed-in host whose service directory points at
// the test cloud.
void WriteBridgeAnswers(const std::string& hostDir, const std::string& baseUrl) {
    std::filesystem::copy_file(GLANBOX_DEMO_BRIDGE, hostDir + "/libUiBridgeHost.so");
    std::ofstream answers(hostDir + "/bridge.ini");
    answers << "client_version=12.0.1.100\n"
            << "client_model=KTR-DEMO\n"
            << "sys_version=kyos3.1\n"
            << "bios_region=DE\n"
            << "launcher_language=de-DE\n"
            << "device_id=5e1f4c2a-demo-4d0e-9b7a-3f2d1c0b9a88\n"
            << "device_id_type=UUID\n"
            << "account_status=1\n"
            << "user_id=demo-user-0001\n"
            << "access_token=demo-token-not-a-secret\n"
            << "url:com.velmar.cloud.lumidesk:cloudlumidesk=" << baseUrl << "\n";
}

// The library directory: the library, the report program beside it, and a
// configuration file that turns every log level on.
std::string MakeLibraryDirectory(const std::string& runDir) {
    std::string libDir = runDir + "/lib";
    std::filesystem::create_directories(libDir);
    std::filesystem::copy_file(GLANBOX_DEMO_LIBRARY, libDir + "/libGlanboxMsgHandle.so");
    std::filesystem::copy_file(GLANBOX_DEMO_REPORT_PROGRAM, libDir + "/GlanboxDataReport");
    std::ofstream(libDir + "/glanboxconfig.ini") << "[DEVICEINFO]\nLOGLEVEL=31\n";
    return libDir;
}

// Init, the agenda card, one usage event, UnInit.
void RunHostSession(const Library& library) {
    auto init = library.Get<decltype(Init)>("Init");
    auto unInit = library.Get<decltype(UnInit)>("UnInit");
    auto bindAgenda = library.Get<decltype(BindAgenda)>("BindAgenda");
    auto qryAgendaLen = library.Get<decltype(QryAgendaLen)>("QryAgendaLen");
    auto agendaData = library.Get<decltype(AgendaData)>("AgendaData");
    auto initDataReport = library.Get<decltype(InitDataReport)>("InitDataReport");
    auto dataReport = library.Get<decltype(DataReport)>("DataReport");

    std::cout << "Init returned " << init() << "\n";
    std::vector<GLANBOX_WCHAR> answer(2048, 0);
    bool bound = bindAgenda(u"", reinterpret_cast<char*>(answer.data()),
                            static_cast<unsigned>(answer.size() * sizeof(GLANBOX_WCHAR)));
    std::cout << "BindAgenda returned " << bound << ", answer: " << U8(answer.data()) << "\n";

    std::vector<GLANBOX_WCHAR> key(40, 0);
    int length = qryAgendaLen(u"", reinterpret_cast<char*>(key.data()), static_cast<int>(key.size() * 2));
    std::cout << "QryAgendaLen returned " << length << " under key " << U8(key.data()) << "\n";
    if (length > 0) {
        std::vector<GLANBOX_WCHAR> agenda(static_cast<size_t>(length) / 2 + 1, 0);
        int fetched = agendaData(key.data(), reinterpret_cast<char*>(agenda.data()), length);
        std::cout << "AgendaData returned " << fetched << ", answer: " << U8(agenda.data()) << "\n";
    }

    initDataReport();
    std::cout << "DataReport returned " << dataReport("demo_card_shown", "card=agenda;source=demo") << "\n";
    unInit();
    std::cout << "UnInit returned\n";
}

void PrintJournal(const std::string& logDir) {
    std::ifstream in(logDir + "/" + journal::kFileName, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> commands;
    journal::DecodeRecords(text.str(), commands);
    std::cout << "report program journal:\n";
    for (const std::string& command : commands) std::cout << "  " << command << "\n";
}

void PrintLog(const std::string& logDir) {
    std::ifstream log(logDir + "/GlanboxMsgLog.log");
    std::string line;
    std::cout << "library log:\n";
    while (std::getline(log, line)) std::cout << "  " << line << "\n";
}

void AllowLoopbackPastProxies() {
    std::string noProxy = getenv("no_proxy") ? getenv("no_proxy") : "";
    setenv("no_proxy", (noProxy.empty() ? "" : noProxy + ",").append("127.0.0.1").c_str(), 1);
}

}  // namespace

int main() {
    try {
        RunDir run;
        std::string hostDir = run.Path() + "/host";
        std::string logDir = run.Path() + "/log";
        std::filesystem::create_directories(hostDir);
        CloudProcess cloud(hostDir);
        std::cout << "test cloud listening at " << cloud.BaseUrl() << "\n";

        WriteBridgeAnswers(hostDir, cloud.BaseUrl());
        std::string libDir = MakeLibraryDirectory(run.Path());
        std::ofstream(run.Path() + "/registry.ini") << "[SOFTWARE\\VELMAR\\VLID]\nServerCountry=DE\n";

        setenv("GLANBOX_HOST_DIR", hostDir.c_str(), 1);
        setenv("GLANBOX_LOG_DIR", logDir.c_str(), 1);
        setenv("GLANBOX_REGISTRY_FILE", (run.Path() + "/registry.ini").c_str(), 1);
        AllowLoopbackPastProxies();
        {
            Library library(libDir + "/libGlanboxMsgHandle.so");
            std::string answer = PostOnce(library, cloud.BaseUrl());
            std::cout << "answer: " << answer << "\n";
            RunHostSession(library);
        }
        PrintJournal(logDir);
        PrintLog(logDir);
        std::cout.flush();
        cloud.Stop();
        std::cout << "stopped the test cloud; done\n";
    } catch (const std::exception& e) {
        std::cerr << "glanbox_demo: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
