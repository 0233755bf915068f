// The yardstick of the post benchmarks: one POST on a fresh libcurl easy
// handle with the transport's options, written out by hand, so that the
// difference to a library call is the library's own work.
#pragma once

#include <curl/curl.h>

#include <string>

namespace bench {

inline size_t CollectAnswer(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// The transport's options with the CA file named, as libcurl is told it
// without the library. url, body, caFile and answer must outlive the handle's use.
inline void SetBareOptions(CURL* curl, curl_slist* headers, const std::string& url, const std::string& body,
                           const std::string& caFile, std::string& answer) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_SSL_CIPHER_LIST, "AESGCM:!RSA");
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, 0x10006L);
    curl_easy_setopt(curl, CURLOPT_CAINFO, caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, CollectAnswer);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 3L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
}

// True when the exchange completed; answer receives the body.
inline bool BarePost(const std::string& url, const std::string& body, const std::string& caFile,
                     std::string& answer) {
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return false;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type:application/json");
    SetBareOptions(curl, headers, url, body, caFile, answer);
    CURLcode code = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return code == CURLE_OK;
}

// One handle for all posts, options set once: libcurl keeps the parsed CA
// file between transfers (its CA cache). The server closes each connection,
// so every post still makes its own TCP and TLS handshakes.
class ReusedPost {
public:
    ReusedPost(const std::string& url, const std::string& body, const std::string& caFile)
        : url_(url), body_(body), caFile_(caFile), curl_(curl_easy_init()),
          headers_(curl_slist_append(nullptr, "Content-Type:application/json")) {
        SetBareOptions(curl_, headers_, url_, body_, caFile_, answer_);
    }
    ~ReusedPost() {
        curl_easy_cleanup(curl_);
        curl_slist_free_all(headers_);
    }
    ReusedPost(const ReusedPost&) = delete;
    ReusedPost& operator=(const ReusedPost&) = delete;

    bool operator()() {
        answer_.clear();
        return curl_easy_perform(curl_) == CURLE_OK;
    }

private:
    std::string url_;
    std::string body_;
    std::string caFile_;
    std::string answer_;
    CURL* curl_;
    curl_slist* headers_;
};

}  // namespace bench
