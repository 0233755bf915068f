// Fuzzing of the CA bundle cache. The input is the bundle file's content;
// the cache reads it (bounded, without blocking) and parses it from memory.
// For any input: no fault, and a store comes back only for a bundle that
// holds a certificate or a revocation list in PEM form.
#include <unistd.h>

#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "makehttps/castore.h"

namespace {

const std::string& ScratchPath() {
    static const std::string path = [] {
        std::random_device random;
        std::string made = "/tmp/glanbox_castore_fuzz_" + std::to_string(random()) + ".pem";
        std::atexit([] { unlink(ScratchPath().c_str()); });
        return made;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::ofstream(ScratchPath(), std::ios::binary | std::ios::trunc) << text;
    // Each input is a new bundle: the cache is dropped, so that it parses.
    glanbox::ReleaseCaStore();
    X509_STORE* store = glanbox::AcquireCaStore(ScratchPath());
    if (store != nullptr && text.find("-----BEGIN ") == std::string::npos) {
        std::fprintf(stderr, "castore: a store from a text with no PEM object\n");
        __builtin_trap();
    }
    X509_STORE_free(store);
    return 0;
}
