#include "cards/cardpattern.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <optional>

#include "common/urls.h"
#include "common/exportframe.h"
#include "log/maskrequest.h"
#include "text/textconv.h"
#include "makejson/makejson.h"

namespace glanbox {

CardUrl PathUrl(const char* path) {
    return CardUrl{.form = UrlForm::Path, .path = path};
}

CardUrl ChannelUrl(std::string channel, std::string method) {
    return CardUrl{.form = UrlForm::Channel, .channel = std::move(channel), .method = std::move(method)};
}

CardUrl ServiceUrl(std::string method, int kind) {
    return CardUrl{.form = UrlForm::Service, .method = std::move(method), .kind = kind};
}

CardUrl NewsViewUrl(std::string method) {
    return CardUrl{.form = UrlForm::NewsView, .method = std::move(method)};
}

namespace {

// The common and the news envelope as a step of their own kind, so that a
// card's run can tell them from other steps and print them without a tree
// (see BuildJsonBody).
struct EnvelopeStep {
    bool news;
    std::string cmdId;
    bool loginRequired;
    std::string channelId;

    bool operator()(cJSON* root) const {
        return news ? MakeNewsCommonJsonReq(root, cmdId) : MakeCommonJsonReq(root, cmdId, loginRequired, channelId);
    }

    // The members the tree would get, printed onto out; false (out
    // unchanged) when the envelope cannot be made.
    bool Print(std::string& out) const {
        if (!news) return PrintCommonJsonMembers(out, cmdId, loginRequired, channelId);
        PrintNewsCommonJsonMembers(out, cmdId);
        return true;
    }
};

}  // namespace

JsonStep CommonEnvelope(std::string cmdId, bool loginRequired, std::string channelId) {
    return EnvelopeStep{false, std::move(cmdId), loginRequired, std::move(channelId)};
}

JsonStep NewsEnvelope(std::string cmdId) {
    return EnvelopeStep{true, std::move(cmdId), false, std::string()};
}

CardAnswer BufferAnswer(char* buffer, uint32_t size) {
    return CardAnswer{.buffer = buffer, .size = size};
}

CardAnswer LengthAnswer(std::u16string* text, uint32_t* bytes) {
    return CardAnswer{.text = text, .bytes = bytes};
}

void WriteParamErrorAnswer(char* buffer, uint32_t size) {
    static constexpr char kText[] = "param error";
    if (buffer == nullptr || size == 0) return;
    if (size >= sizeof kText) {
        std::memcpy(buffer, kText, sizeof kText);
    } else {
        buffer[0] = '\0';
    }
}

std::string HostTextUtf8(const char16_t* text) {
    if (text == nullptr) return {};
    return WStringToUtf8(std::u16string(text));
}

bool HostTextEmpty(const char16_t* text) {
    return text == nullptr || text[0] == 0;
}

cJSON* AddDataAbility(cJSON* root, const char* abilityId) {
    cJSON* data = cJSON_AddObjectToObject(root, "data");
    cJSON* abilities = data != nullptr ? cJSON_AddArrayToObject(data, "abilities") : nullptr;
    cJSON* ability = cJSON_CreateObject();
    if (abilities == nullptr || ability == nullptr || !cJSON_AddItemToArray(abilities, ability)) {
        cJSON_Delete(ability);
        return nullptr;
    }
    cJSON_AddStringToObject(ability, "abilityId", abilityId);
    return ability;
}

namespace {

// The length of the last body printed with its envelope, up to a bound: one
// large body must not make every later one reserve as much.
constexpr size_t kBodyReserveLimit = 64 * 1024;
std::atomic<size_t> g_lastBodyBytes{1024};

// One run of the pattern: the request and what the steps have made so far.
class CardRun {
public:
    explicit CardRun(const CardRequest& request) : r_(request) {}

    CardOutcome Run() {
        if (!bInitFuncCallFlag.load()) {
            Log(r_.notInitialised);
            return CardOutcome::NotInitialised;
        }
        if (!r_.argumentsOk) {
            Log(r_.badArguments);
            if (r_.paramErrorOnBadArguments) WriteParamErrorAnswer(r_.answer.buffer, r_.answer.size);
            return CardOutcome::BadArguments;
        }
        if (!MakeUrl()) return CardOutcome::NoUrl;
        if (!MakeBody()) return CardOutcome::NoBody;
        return Post();
    }

private:
    bool BuildUrl() {
        switch (r_.url.form) {
        case UrlForm::Path:
            url_ = MakeFixedPathUrl(r_.url.path != nullptr ? r_.url.path : "");
            return true;
        case UrlForm::Channel:
            return GetRequesetUrl(r_.url.channel, r_.url.method, url_);
        case UrlForm::Service:
            return GetRequesetUrl(r_.url.method, url_, r_.url.kind);
        case UrlForm::NewsView:
            return GetNewsViewUrl(r_.url.method, url_);
        }
        return false;
    }

    bool MakeUrl() {
        bool built = BuildUrl();
        if (r_.urlLogAt == UrlLogAt::AfterUrlAttempt) Log(r_.urlBuilt);
        if (!built) {
            Log(r_.urlFailed);
            return false;
        }
        if (r_.urlLogAt == UrlLogAt::AfterUrl) Log(r_.urlBuilt);
        if (r_.maskedUrlLogName != nullptr) LogMaskedRequest(r_.maskedUrlLogName, url_);
        return true;
    }

    bool BuildJsonBody() {
        JsonTree root(cJSON_CreateObject());
        if (!root) return false;
        if (const EnvelopeStep* envelope = r_.envelope.target<EnvelopeStep>())
            return BuildWithPrintedEnvelope(*envelope, root.get());
        if (r_.envelope && !r_.envelope(root.get())) {
            Log(r_.envelopeFailed);
            return false;
        }
        if (r_.members && !r_.members(root.get())) return false;
        return PrintJsonBody(root.get(), body_);
    }

    // The same body with the envelope's members printed straight into it,
    // ahead of the card's own members, which cJSON prints as before: the
    // envelope was most of a card's tree, and making, printing and freeing
    // its items cost more than the post's own work around libcurl. Members
    // of a top-level object print alike whatever comes before them, so the
    // text is the one the whole tree gives.
    bool BuildWithPrintedEnvelope(const EnvelopeStep& envelope, cJSON* root) {
        std::string body;
        // Room for a body as long as the last one: the members alone would
        // grow the text several times over, each growth an allocation and a
        // copy (dear under Wine's heap).
        body.reserve(g_lastBodyBytes.load(std::memory_order_relaxed));
        body = "{\n";
        if (!envelope.Print(body)) {
            Log(r_.envelopeFailed);
            return false;
        }
        if (r_.members && !r_.members(root)) return false;
        std::string members;
        if (!PrintJsonBody(root, members) || members.compare(0, 2, "{\n") != 0) return false;
        // The envelope's last member takes a comma only when the card's follow.
        if (root->child == nullptr) body.erase(body.size() - 2, 1);
        body.append(members, 2, std::string::npos);
        g_lastBodyBytes.store(std::min(body.size(), kBodyReserveLimit), std::memory_order_relaxed);
        body_ = std::move(body);
        return true;
    }

    bool MakeBody() {
        bool built = r_.bodyText ? r_.bodyText(body_) : BuildJsonBody();
        if (r_.requestLogEvenIfBodyFails) LogRequest();
        if (built) return true;
        Log(r_.bodyFailed);
        if (r_.paramErrorOnBodyFailure) WriteParamErrorAnswer(r_.answer.buffer, r_.answer.size);
        return false;
    }

    void LogRequest() {
        requestLogged_ = true;
        if (r_.requestLogName != nullptr)
            LogMaskedRequest(r_.requestLogName, [this]() -> const std::string& { return MaskedBody(); });
    }

    // The lines between the body and the post. The transport writes them
    // while the request is on its way where it can (masking the body for
    // the log is most of a card's own work), and always before its own.
    void LogBeforePost() noexcept {
        if (loggedBeforePost_) return;
        loggedBeforePost_ = true;
        try {
            if (r_.urlLogAt == UrlLogAt::AfterBody) Log(r_.urlBuilt);
            if (!requestLogged_) LogRequest();
            Log(r_.requestLogged);
        } catch (...) {
            // Without memory for a masked copy the lines are left out; the
            // request goes on.
        }
    }

    CardOutcome Post() {
        const CardAnswer& answer = r_.answer;
        // Written here at the latest, should the post not get to it.
        struct Finally {
            CardRun& run;
            ~Finally() { run.LogBeforePost(); }
        } finally{*this};
        code_ = PostReuqestCurl(url_, body_, reinterpret_cast<char16_t*>(answer.buffer), answer.size,
                                r_.headers != nullptr ? *r_.headers : HeaderMap(), answer.text,
                                answer.buffer == nullptr ? answer.bytes : nullptr, [this] { LogBeforePost(); });
        LogBeforePost();
        Log(r_.posted);
        if (code_ != 0) {
            Log(r_.transportFailed);
            return CardOutcome::TransportFailed;
        }
        Log(r_.succeeded);
        return CardOutcome::Done;
    }

    std::string AnswerText() const {
        const CardAnswer& answer = r_.answer;
        if (answer.buffer != nullptr) return AnswerBufferText(answer.buffer, answer.size);
        return answer.text != nullptr ? WStringToUtf8(*answer.text) : std::string();
    }

    void Log(const LogLines& lines) const {
        for (const LogLine& line : lines) Write(line);
    }

    void Write(const LogLine& line) const {
        if (line.text == nullptr || !LogLevelEnabled(line.level)) return;
        const char* file = SourceBaseName(r_.where.file_name(), "/\\");
        int at = static_cast<int>(r_.where.line());
        switch (line.args) {
        case LogArgs::None:
            WriteLog(line.level, file, at, line.text);
            break;
        case LogArgs::Url:
            WriteLog(line.level, file, at, line.text, url_.c_str());
            break;
        case LogArgs::UrlMaskedBody:
            WriteLog(line.level, file, at, line.text, url_.c_str(), MaskedBody().c_str());
            break;
        case LogArgs::Code:
            WriteLog(line.level, file, at, line.text, code_);
            break;
        case LogArgs::MaskedBody:
            WriteLog(line.level, file, at, line.text, MaskedBody().c_str());
            break;
        case LogArgs::MaskedAnswer:
            WriteLog(line.level, file, at, line.text, MaskedAnswerText(AnswerText()).c_str());
            break;
        }
    }

    // The body as the log shows it, masked once for every line that shows it
    // (the body does not change once built).
    const std::string& MaskedBody() const {
        if (!masked_) masked_ = MaskRequestBody(body_);
        return *masked_;
    }

    const CardRequest& r_;
    std::string url_;
    std::string body_;
    mutable std::optional<std::string> masked_;
    int32_t code_ = 0;
    bool requestLogged_ = false;
    bool loggedBeforePost_ = false;
};

}  // namespace

CardOutcome RunCardRequest(const CardRequest& request) {
    return CardRun(request).Run();
}

}  // namespace glanbox
