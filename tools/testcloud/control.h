// The test cloud's control server: serves test clouds and test proxies to
// test programs that cannot host them themselves (the Windows suites, which
// run under Wine while the clouds run natively beside them). A client asks
// over a plain TCP connection on 127.0.0.1 for a cloud, sets its answers and
// reads what it received (testcloud/wire.h has the message format; the
// client is testcloud/remote_win32.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace testcloud {

class ControlServer {
public:
    // Listens on 127.0.0.1 at a free port; the clouds write their CA
    // certificate into scratchDir (which must exist) and send it back too.
    explicit ControlServer(const std::string& scratchDir);
    ~ControlServer();  // ends every cloud and proxy it made
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    uint16_t Port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace testcloud
