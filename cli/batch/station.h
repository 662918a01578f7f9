#pragma once
// The ports' turns: without --wait each port flashes once, all at once; the
// station has each port wait for a display to come, flash it, and wait for
// it to go before the next, until the count is reached or Ctrl-C.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cli/base/platform.h"
#include "cli/base/usb_id.h"
#include "framework/comm.h"
#include "framework/device_watch.h"
#include "framework/timer_loop.h"

namespace cli {

// --usb-id: why the device at `path` is not to be opened, as the line says
// it (no program name); "" when it may be. Nothing is opened: the platform's
// usbIdsOf tells the device. No matches, a path that is not there (its open
// says why), and the Windows fixed path (the display's own driver
// interface, no COM port) are not refused.
std::string UsbIdRefusal(const Platform& platform, const std::vector<UsbIdMatch>& matches,
                         const CString& path);

class Station {
public:
    // Held: a display is there, but its download waits (for its serial).
    enum class State { Waiting, Held, Flashing, Removal, Done };

    // The device a port's name stands for now, only compared: another one
    // behind the same name (a link repointed, a node made again) is another
    // display.
    using Identity = std::function<CString(const CString&)>;

    // `wait`: the station, ending after `count` displays (0: no end); `watch`
    // none: it opens the port to look; `identity` none: a display is gone only
    // when its node is.
    Station(bool wait, int count, fw::IDeviceWatch* watch, fw::ICommApi& comm, fw::ITimerHost& host,
            Identity identity = {});

    // What refuses a port's device before it is opened (--usb-id): the line
    // that says why, "" for a device that may be opened; none: every one may.
    using Gate = std::function<std::string(const CString& path)>;
    void SetGate(Gate gate) { m_gate = std::move(gate); }

    // A port whose display comes and goes at `path`; one added once the
    // station watches is watched from then on.
    void AddPort(const CString& path);
    // Patterns of port names are still matched as devices come: the station
    // stays open while it waits, even with no port (yet).
    void KeepMatching() { m_matching = true; }
    State StateOf(std::size_t port) const { return m_ports[port].state; }
    bool Waits() const { return m_wait; }
    bool Interrupted() const { return m_interrupted; }
    // --count displays completed: the station takes no more.
    bool CountReached() const;
    // Some port still has work: a download, or a display to wait for.
    bool Open() const;

    // Has the system tell of each port's display coming and going.
    void WatchAll();
    // Looks at the ports without a download: `waiting(port)` for one whose
    // display went (its node, or another device in its place), `start(port)`
    // for one whose display came and opens (it counts as flashing from the
    // call on), `noDisplay(port, why)` once for a path that is there but is no
    // serial port (a file, /dev/null), until it goes, `othersDisplay(port)` for
    // a display that another program is flashing: it is waited on to go like
    // one of ours, and the lock given up alone starts nothing;
    // `refused(port, line)` once for each device the gate refuses, which is
    // never opened; `waiting(port)` again once it went. Nothing without
    // --wait.
    void Look(const std::function<void(std::size_t)>& waiting,
              const std::function<void(std::size_t)>& start,
              const std::function<void(std::size_t, const CString&)>& noDisplay,
              const std::function<void(std::size_t)>& othersDisplay,
              const std::function<void(std::size_t, const std::string&)>& refused = {});
    // When to look again; kNoDeadline: only when woken.
    std::uint64_t NextLookNs() const;

    // The port's display had its entry command: a display whose download
    // ended before that (a node that came and went) is waited for again, and
    // no completion of its counts.
    // What is at the port then is what its entry command went to: the
    // display waited on to go after the download.
    void Counts(std::size_t port);
    // Whether the port's display is there: its node, or (without word of
    // devices) a port that opens.
    bool Present(std::size_t port);
    // A port's download ended, `completed` or not (only a completed display
    // counts toward the count: a failed one is flashed again): true when it
    // now waits for its display to go; false when it is done, or waits for a
    // display to come.
    // `changed`: the download found another device in its display's place,
    // which is a display gone and a new one come.
    bool Finished(std::size_t port, bool completed, bool changed = false);
    // The display just started at `port` waits before its download: it no
    // longer counts as flashing, and is looked at for going like one done.
    // A held display that goes makes its port wait for the next (`waiting`).
    void Hold(std::size_t port);
    // The held display may go on: the next look starts it (`start`), once
    // the count leaves room.
    void Release(std::size_t port);
    // Ctrl-C: no port waits any more.
    void Interrupt();

private:
    struct Port {
        CString path;
        State state = State::Waiting;
        std::uint64_t retryNs = 0;   // there but not opening: when to try again
        bool counts = false;         // the display under way had its entry command
        bool saidNoDisplay = false;  // told that the path is no serial port
        CString device;              // what the display waited on to go was found on
        bool released = false;       // held: may go on
        std::string refusedAs;       // the gate's line for the device there now; "": none
    };
    // The completed displays and those under way (from their start: displays
    // that arrive together begin together) fill the count: no port starts
    // another, but one under way may still fail.
    bool CountFilled() const;
    bool Opens(const Port& port, fw::OpenFailure* why = nullptr);
    // The port's display went: its node, or another device is there now.
    bool Gone(std::size_t port);
    CString DeviceAt(const CString& path) const {
        return m_identity ? m_identity(path) : CString();
    }

    bool m_wait;
    int m_count;
    fw::IDeviceWatch* m_watch;
    fw::ICommApi& m_comm;
    fw::ITimerHost& m_host;
    Identity m_identity;
    Gate m_gate;
    std::vector<Port> m_ports;
    std::size_t m_completed = 0;  // the displays that counted
    bool m_interrupted = false;
    bool m_watching = false;
    bool m_matching = false;
};

}  // namespace cli
