// A mount namespace of the test process's own, for tests that must change
// what a system path holds without touching the system: what is mounted
// after entering it is seen by this process alone and goes with it.
//
//   std::string why;
//   if (!testsupport::EnterPrivateMountNamespace(why)) GTEST_SKIP() << why;
//   mount(dir.c_str(), "/etc/ssl/certs", nullptr, MS_BIND, nullptr);
#pragma once

// Linux only: Windows has no mount namespaces (the shared suites leave the
// cases that need one out of their Windows build).
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace testsupport {

// False, with the reason in why, where the process may not (entering one
// needs CAP_SYS_ADMIN). Only the calling thread and the threads it starts
// afterwards are in the new namespace.
inline bool EnterPrivateMountNamespace(std::string& why) {
    if (unshare(CLONE_NEWNS) != 0) {
        why = std::string("no mount namespace of our own: ") + std::strerror(errno);
        return false;
    }
    // Mounts made here must not propagate back to the system's namespace.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("mounts cannot be made private: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace testsupport

#endif  // _WIN32
