// Durable appends on POSIX: data made durable, a torn tail cut back, and
// the hook that tells the library it now runs in a forked child.
#include "platform/platform.h"

#include <errno.h>
#include <pthread.h>
#include <unistd.h>

namespace plat {

bool SyncFileData(std::FILE* file) {
    if (file == nullptr) return false;
    int result;
    do result = fdatasync(fileno(file));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

bool TruncateFile(std::FILE* file, uint64_t size) {
    if (file == nullptr) return false;
    int result;
    do result = ftruncate(fileno(file), static_cast<off_t>(size));
    while (result != 0 && errno == EINTR);
    return result == 0;
}

void AtForkChild(void (*child)()) {
    if (child != nullptr) pthread_atfork(nullptr, nullptr, child);
}

void AtFork(void (*prepare)(), void (*parent)(), void (*child)()) {
    pthread_atfork(prepare, parent, child);
}

bool ProcessEnding() {
    return false;
}

}  // namespace plat
