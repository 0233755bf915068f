// The agenda card: a query whose answer is parked under a fresh key until the
// host fetches it with a buffer of the right size, and the binding of the
// calendar ability to the account.
#include <climits>
#include <cstring>
#include <mutex>
#include <string>

#include "glanboxmsghandle.h"

#include "cards/cardpattern.h"
#include "common/parking.h"
#include "common/urls.h"
#include "common/exportframe.h"
#include "common/guidkey.h"
#include "log/writelog.h"
#include "text/textconv.h"

namespace glanbox {

namespace {

constexpr size_t kKeyUnits = 32;
constexpr size_t kKeyBytes = (kKeyUnits + 1) * sizeof(char16_t);  // with its terminator
constexpr int kKeyBufferBytes = static_cast<int>(kKeyBytes) + 1;

// Answers of QryAgendaLen waiting for AgendaData, by agenda key. Host threads
// park and take answers concurrently; the oldest give way beyond the
// header's limits.
std::mutex g_agendaMutex;
Parking<std::u16string, std::u16string> AgendaAnswerMap{"[QryAgendaLen]"};

bool NewAgendaKey(std::u16string& key) {
    std::string digits;
    if (!NewGuidKey(digits)) return false;
    key.assign(digits.begin(), digits.end());
    return true;
}

void ParkAnswer(const std::u16string& key, std::u16string answer) {
    const size_t bytes = (answer.size() + 1) * sizeof(char16_t);
    std::lock_guard<std::mutex> lock(g_agendaMutex);
    AgendaAnswerMap.Park(key, std::move(answer), bytes);
}

enum class Take { Copied, NotFound, Refused };

// Copies size - 1 bytes of the stored text (terminator included) and closes
// them with a zero byte; a size beyond the stored bytes + 1 would read past
// the answer and is refused, leaving it parked.
Take TakeAnswer(const std::u16string& key, char* out, int size, size_t& mapSize) {
    std::lock_guard<std::mutex> lock(g_agendaMutex);
    const std::u16string* found = AgendaAnswerMap.Find(key);
    if (found == nullptr || found->empty()) {
        mapSize = AgendaAnswerMap.size();
        return Take::NotFound;
    }
    const std::u16string& answer = *found;
    size_t storedBytes = (answer.size() + 1) * sizeof(char16_t);
    size_t copyBytes = static_cast<size_t>(size) - 1;
    if (copyBytes > storedBytes) return Take::Refused;
    std::memcpy(out, answer.c_str(), copyBytes);
    out[copyBytes] = '\0';
    AgendaAnswerMap.Erase(key);
    return Take::Copied;
}

bool AddBindAgendaData(cJSON* root) {
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    if (data == nullptr) return false;
    cJSON_AddStringToObject(data, "abilityId", "Cloud_calendar");
    cJSON_AddStringToObject(data, "operateType", "1");
    cJSON_AddStringToObject(data, "openId", "123456");
    return true;
}

int QueryAgenda(char* keyBuf, int keySize) {
    std::u16string answer;
    uint32_t answerBytes = 0;
    CardRequest request{
        .argumentsOk = keyBuf != nullptr && keySize >= kKeyBufferBytes,
        .url = PathUrl(kQryAgendaPath),
        .urlBuilt = {{"qry agenda, url = %s\n", LOG_INFO, LogArgs::Url}},
        .envelope = CommonEnvelope("", true, ""),
        .envelopeFailed = {{"makeQryAgendaJson return false", LOG_INFO}},
        .bodyFailed = {{"qry agenda, MakeJsonReq error", LOG_ERROR}},
        .requestLogName = "qry agenda req:",
        .answer = LengthAnswer(&answer, &answerBytes),
        .transportFailed = {{"qry agenda response>>: %d\n", LOG_INFO, LogArgs::Code}},
    };
    if (RunCardRequest(request) != CardOutcome::Done) return -1;
    // A size the result cannot carry would read as a failure or a wrong length.
    if (answerBytes > static_cast<uint32_t>(INT_MAX)) return -1;
    std::u16string key;
    if (!NewAgendaKey(key)) {
        GLOG(LOG_ERROR, "qry agenda, no key for the answer: the random source failed");
        return -1;
    }
    std::memcpy(keyBuf, key.c_str(), kKeyBytes);
    ParkAnswer(key, std::move(answer));
    return static_cast<int>(answerBytes);
}

int FetchAgenda(const GLANBOX_WCHAR* key, char* outBuf, int size) {
    if (outBuf == nullptr || key == nullptr || size < 1) return -1;
    size_t mapSize = 0;
    // The key is read up to its 32 digits and no further: a host may hand
    // them back without their terminator.
    Take taken = TakeAnswer(BoundedUtf16(reinterpret_cast<const char16_t*>(key), kKeyUnits), outBuf, size, mapSize);
    if (taken == Take::NotFound)
        GLOG(LOG_INFO, "key not found , map size = %d\n", static_cast<int>(mapSize));
    return taken == Take::Copied ? 0 : -1;
}

bool BindAgendaAbility(char* outBuf, unsigned int size) {
    CardRequest request{
        .notInitialised = {{"bind agenda before init, quit", LOG_ERROR}},
        .url = PathUrl(kBindAgendaPath),
        .urlBuilt = {{"bind agenda, url = %s\n", LOG_INFO, LogArgs::Url}},
        .envelope = CommonEnvelope("1", true, "14"),
        .members = AddBindAgendaData,
        .envelopeFailed = {{"makeBindAgendaJson return false", LOG_ERROR}},
        .bodyFailed = {{"bind agenda, MakeJsonReq error", LOG_ERROR}},
        .requestLogName = "bind agenda req:",
        .answer = BufferAnswer(outBuf, size),
        .transportFailed = {{"bind agenda response>>: %d\n", LOG_INFO, LogArgs::Code}},
    };
    return RunCardRequest(request) == CardOutcome::Done;
}

}  // namespace

}  // namespace glanbox


using namespace glanbox;

// The text argument of QryAgendaLen and BindAgenda is part of the host's
// interface but the service does not take it, so it is neither read nor sent.
int QryAgendaLen(const GLANBOX_WCHAR* /*param*/, char* keyBuf, int keySize) {
    return GuardExport(-1, [&] { return QueryAgenda(keyBuf, keySize); });
}

int AgendaData(const GLANBOX_WCHAR* key, char* outBuf, int size) {
    return GuardExport(-1, [&] { return FetchAgenda(key, outBuf, size); });
}

bool BindAgenda(const GLANBOX_WCHAR* /*param*/, char* outBuf, unsigned int size) {
    return GuardExport(false, [&] { return BindAgendaAbility(outBuf, size); });
}
