#pragma once
// Whether a device path is there, and word when it may have come or gone:
// what a station that waits for the next display needs. A platform whose
// system tells of new and removed device nodes wakes the timer host's wait
// when one comes; one that cannot is looked at again every PollIntervalNs.

#include <cstdint>

#include "framework/types.h"

namespace fw {

class IDeviceWatch {
public:
    virtual ~IDeviceWatch() = default;
    // From now on, word of `path` coming or going wakes the timer host.
    virtual void Watch(const CString& path) = 0;
    // Takes the word that came since the last call; true when there was any.
    virtual bool TakeEvents() = 0;
    // Whether `path` is there now (it may still not open).
    virtual bool Exists(const CString& path) = 0;
    // The longest a waiting caller should go before looking again; kNoDeadline
    // (from timer_loop.h) when word of every change wakes the host.
    virtual std::uint64_t PollIntervalNs() const = 0;
};

}  // namespace fw
