// The host's CA bundle, parsed once into a certificate store that every
// request's TLS context shares, and parsed again only when the file changes.
#pragma once

#include <cstdint>
#include <string>

typedef struct x509_store_st X509_STORE;

namespace glanbox {

// The largest CA bundle read: a full public bundle is a few hundred KiB.
inline constexpr uint64_t kMaxCaBundleBytes = 16u * 1024u * 1024u;

// A reference to the store of the bundle at path, to be given back with
// X509_STORE_free; null when the bundle is missing, is not a regular file,
// is larger than kMaxCaBundleBytes or holds no certificate. The file is
// opened without blocking; a bundle found unusable is remembered by its
// file identity and not read again until it changes.
// The file is looked at again at most once a second (size, change time and
// file identity); a changed file is parsed anew. generation, when given,
// receives the number of the trust the answer belongs to: it changes whenever
// the store is parsed anew or dropped, so that whatever was verified under an
// older trust (kept connections, TLS sessions) can be told apart.
X509_STORE* AcquireCaStore(const std::string& path, uint64_t* generation = nullptr);

// Drops the parsed bundle; the next request parses it again.
void ReleaseCaStore();

}  // namespace glanbox
