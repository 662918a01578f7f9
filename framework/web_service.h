#pragma once
// A small web service as a server's thread sees it: the answer to each
// request's head, and now and then what goes out to the open event streams.
// The platform keeps the sockets and every bound on them; the program keeps
// the pages.

#include <cstdint>
#include <string>

namespace fw {

class IWebService {
public:
    virtual ~IWebService() = default;

    struct Reply {
        std::string bytes;    // the whole answer: head and body
        bool stream = false;  // an event stream: the connection stays open
        // No byte goes out before this long has passed.
        std::uint64_t holdNs = 0;
    };
    // The answer to the request whose bytes so far are `received`, from the
    // address `peer` (numeric), at `nowNs` (the steady clock of Publish);
    // false while its head is not whole yet.
    virtual bool Answer(const std::string& received, const std::string& peer, std::uint64_t nowNs,
                        Reply& reply) = 0;
    // The answer to a client beyond the bound on connections.
    virtual std::string Busy() = 0;
    // About ten times a second (`nowNs`: a steady clock): what goes out to
    // every event stream now; "": nothing.
    virtual std::string Publish(std::uint64_t nowNs) = 0;
};

// A bound listening socket that serves a service from a thread of its own.
class IWebListener {
public:
    virtual ~IWebListener() = default;
    // The port it is bound to: the system's choice for port 0.
    virtual int Port() const = 0;
    // Serves `service` from now on, until this object goes; `service` must
    // outlive it.
    virtual void Serve(IWebService& service) = 0;
};

}  // namespace fw
