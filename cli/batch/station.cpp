#include "cli/batch/station.h"

#include <algorithm>
#include <utility>

#include "cli/base/printable.h"
#include "link/enum_interfaces.h"

namespace cli {

namespace {
// A display that is there but does not open yet (its node's permissions
// still being set) is tried again after this long.
constexpr std::uint64_t kRetryOpenNs = 250'000'000;
// How often a platform without word of devices is looked at.
constexpr std::uint64_t kPollNs = 250'000'000;
// How often a display waited on to go is looked at when the watch has word of
// every node and so does not poll: a device made again behind the same name
// (a link left as it was, a pseudo-terminal's number given out again) may
// come with no word in the folders watched. A look is a stat; the next
// display, found this way, still begins far sooner than a person connects one.
constexpr std::uint64_t kGoneLookNs = 100'000'000;

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

std::string UsbIdRefusal(const Platform& platform, const std::vector<UsbIdMatch>& matches,
                         const CString& path) {
    if (matches.empty()) return std::string();
#ifdef _WIN32
    // No COM port: the driver's interface is the display's own.
    if (path == kPoleDisplayInterfacePath) return std::string();
#endif
    const std::string port = Printable(path);
    if (!platform.usbIdsOf)
        return "this system does not tell the USB device of " + port +
               "; --usb-id cannot be checked";
    if (platform.deviceWatch && !platform.deviceWatch->Exists(path)) return std::string();
    const fw::UsbIds ids = platform.usbIdsOf(path);
    if (UsbIdMatches(matches, ids)) return std::string();
    if (ids.vendorId.empty()) return port + " is no USB device, not the display's; not opened";
    const std::string vendor = Lower(ids.vendorId), product = Lower(ids.productId);
    std::string line =
        port + " is a USB " + Printable(vendor) + ":" + Printable(product) + " device";
    // Its serial only where a match of its ids asks for another one.
    const bool serialAsked = std::any_of(matches.begin(), matches.end(), [&](const UsbIdMatch& m) {
        return m.vendorId == vendor && m.productId == product && !m.serial.empty();
    });
    if (serialAsked)
        line += ids.serialNumber.empty() ? " with no serial number"
                                         : " with serial " + Printable(ids.serialNumber);
    return line + ", not the display's; not opened";
}

Station::Station(bool wait, int count, fw::IDeviceWatch* watch, fw::ICommApi& comm,
                 fw::ITimerHost& host, Identity identity)
    : m_wait(wait),
      m_count(count),
      m_watch(watch),
      m_comm(comm),
      m_host(host),
      m_identity(std::move(identity)) {}

void Station::AddPort(const CString& path) {
    Port port;
    port.path = path;
    port.state = m_wait ? State::Waiting : State::Flashing;
    m_ports.push_back(port);
    if (m_watching && m_watch) m_watch->Watch(path);
}

bool Station::Open() const {
    if (m_matching && !m_interrupted && !CountReached()) return true;
    return std::any_of(m_ports.begin(), m_ports.end(),
                       [](const Port& p) { return p.state != State::Done; });
}

void Station::WatchAll() {
    m_watching = true;
    if (m_watch)
        for (const Port& p : m_ports) m_watch->Watch(p.path);
}

bool Station::CountReached() const {
    return m_count > 0 && m_completed >= static_cast<std::size_t>(m_count);
}

bool Station::CountFilled() const {
    if (m_count <= 0) return false;
    const auto flashing =
        static_cast<std::size_t>(std::count_if(m_ports.begin(), m_ports.end(), [](const Port& p) {
            return p.state == State::Flashing;
        }));
    return m_completed + flashing >= static_cast<std::size_t>(m_count);
}

bool Station::Opens(const Port& port, fw::OpenFailure* why) {
    // A port whose lock another program holds is in the middle of that
    // program's download: an open now could make its next write cycle fail.
    if (m_comm.PortLockTaken(port.path)) return false;
    const fw::PortHandle h = m_comm.OpenExclusive(port.path);
    if (h == fw::kInvalidPort) {
        if (why) *why = m_comm.LastOpenFailure();
        return false;
    }
    m_comm.CloseHandle(h);
    return true;
}

bool Station::Present(std::size_t port) {
    const Port& p = m_ports[port];
    if (m_watch) return m_watch->Exists(p.path);
    return m_comm.PortLockTaken(p.path) || Opens(p);
}

bool Station::Gone(std::size_t port) {
    if (!Present(port)) return true;
    return m_identity && DeviceAt(m_ports[port].path) != m_ports[port].device;
}

void Station::Look(const std::function<void(std::size_t)>& waiting,
                   const std::function<void(std::size_t)>& start,
                   const std::function<void(std::size_t, const CString&)>& noDisplay,
                   const std::function<void(std::size_t)>& othersDisplay,
                   const std::function<void(std::size_t, const std::string&)>& refused) {
    if (!m_wait) return;
    const std::uint64_t now = m_host.NowNs();
    for (std::size_t i = 0; i < m_ports.size(); ++i) {
        Port& p = m_ports[i];
        if (p.state == State::Held) {
            if (m_interrupted || CountReached()) {
                p.state = State::Done;
                continue;
            }
            if (Gone(i)) {
                p.state = State::Waiting;
                waiting(i);
            } else if (p.released && !CountFilled()) {
                p.state = State::Flashing;
                start(i);
            }
            continue;
        }
        if (p.state == State::Removal) {
            // The count is complete: the displays still there are done with.
            if (CountReached()) {
                p.state = State::Done;
                continue;
            }
            if (!Gone(i)) continue;
            p.state = m_interrupted || CountReached() ? State::Done : State::Waiting;
            waiting(i);
        }
        if (p.state != State::Waiting || now < p.retryNs) continue;
        if (m_interrupted || CountReached()) {
            p.state = State::Done;
            continue;
        }
        if (m_watch && !m_watch->Exists(p.path)) {
            p.saidNoDisplay = false;
            // The device refused went: the port waits for the next one.
            if (!p.refusedAs.empty()) {
                p.refusedAs.clear();
                waiting(i);
            }
            continue;
        }
        // A device that is not the display's is never opened, and said once:
        // again only for another one in its place.
        if (m_gate) {
            if (!p.refusedAs.empty() && m_identity && DeviceAt(p.path) == p.device) continue;
            const std::string line = m_gate(p.path);
            if (!line.empty()) {
                const bool another =
                    line != p.refusedAs || (m_identity && DeviceAt(p.path) != p.device);
                p.refusedAs = line;
                p.device = DeviceAt(p.path);
                if (another && refused) refused(i, line);
                continue;
            }
            p.refusedAs.clear();
        }
        // Another program is flashing the display there: it is that
        // program's, even once its lock is given up; the next one to come is
        // this station's.
        if (m_comm.PortLockTaken(p.path)) {
            p.device = DeviceAt(p.path);
            p.state = State::Removal;
            othersDisplay(i);
            continue;
        }
        // Its display waits until one under way fails or completes the count.
        if (CountFilled()) continue;
        fw::OpenFailure why;
        if (!Opens(p, &why)) {
            p.retryNs = now + kRetryOpenNs;
            if (why.kind == fw::OpenFailure::Kind::NotAPort && !p.saidNoDisplay) {
                p.saidNoDisplay = true;
                noDisplay(i, why.text);
            }
            continue;
        }
        p.saidNoDisplay = false;
        // What the display came on: it is gone once another device is there.
        p.device = DeviceAt(p.path);
        p.state = State::Flashing;
        start(i);
    }
}

std::uint64_t Station::NextLookNs() const {
    if (!m_wait) return fw::kNoDeadline;
    const std::uint64_t now = m_host.NowNs();
    const std::uint64_t poll = m_watch ? m_watch->PollIntervalNs() : kPollNs;
    // Patterns are matched again on the watch's word, or on each poll.
    std::uint64_t due = m_matching && poll != fw::kNoDeadline ? now + poll : fw::kNoDeadline;
    for (const Port& p : m_ports) {
        if (p.state == State::Waiting) {
            if (p.retryNs > now)
                due = std::min(due, p.retryNs);
            else if (poll != fw::kNoDeadline)
                due = std::min(due, now + poll);
        } else if (p.state == State::Removal || p.state == State::Held) {
            // A watch that polls sees another device on its own polls.
            const std::uint64_t look = m_identity && poll == fw::kNoDeadline ? kGoneLookNs : poll;
            if (look != fw::kNoDeadline) due = std::min(due, now + look);
        }
    }
    return due;
}

void Station::Counts(std::size_t port) {
    Port& p = m_ports[port];
    p.counts = true;
    p.device = DeviceAt(p.path);
}

bool Station::Finished(std::size_t port, bool completed, bool changed) {
    Port& p = m_ports[port];
    const bool counted = p.counts;
    if (counted && completed) ++m_completed;
    p.counts = false;
    p.state = State::Removal;  // no longer counted as flashing
    if (!m_wait || m_interrupted || CountReached()) {
        p.state = State::Done;
        return false;
    }
    // A node that went before the entry command (a connector that flaps) is
    // waited for again at once: when it comes back, it is no new display.
    if ((!counted && !Present(port)) || changed) {
        p.state = State::Waiting;
        return false;
    }
    return true;
}

void Station::Hold(std::size_t port) {
    m_ports[port].state = State::Held;
    m_ports[port].released = false;
}

void Station::Release(std::size_t port) {
    m_ports[port].released = true;
}

void Station::Interrupt() {
    m_interrupted = true;
    for (Port& p : m_ports)
        if (p.state == State::Waiting || p.state == State::Removal || p.state == State::Held)
            p.state = State::Done;
}

}  // namespace cli
