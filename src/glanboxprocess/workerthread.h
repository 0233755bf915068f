// Starting one of the pipeline's worker threads.
#pragma once

#include <atomic>
#include <exception>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include "log/writelog.h"
#include "platform/platform.h"

namespace glanbox {

// Starts body on a thread named name; false, said in the log, when no
// thread could be started. The thread publishes its OS id before running
// body, so that the starter can log it; the promise lives in the thread,
// which may outlast the call.
template <typename Body>
bool StartWorkerThread(std::thread& thread, std::atomic<long>& threadId, const char* name, Body body) {
    // A host may unload the library without UnInit; its threads must not
    // lose their code.
    plat::PinModule();
    try {
        if (plat::FaultDue(plat::Fault::ThreadStart))
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        std::promise<long> started;
        std::future<long> id = started.get_future();
        thread = std::thread([started = std::move(started), name, body]() mutable {
            plat::SetCurrentThreadName(name);
            started.set_value(plat::CurrentThreadId());
            body();
        });
        threadId = id.get();
        return true;
    } catch (const std::exception& error) {
        GLOG(LOG_ERROR, "data thread start failed: %s", error.what());
        return false;
    } catch (...) {
        GLOG(LOG_ERROR, "data thread start failed");
        return false;
    }
}

}  // namespace glanbox
