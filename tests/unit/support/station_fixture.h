#pragma once
// A station on the virtual clock: displays plugged in and out at set times,
// told apart by what is behind their names, and the run's log a real file.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "framework/device_watch.h"
#include "tests/unit/support/cli_run_fixture.h"
#include "tests/unit/support/command_set_folder.h"

namespace cli_test {

// Displays plugged in and out at set virtual times; a display that is there
// opens. Looked at every 100 ms, as a platform without word of changes is;
// with `words`, each change wakes the station at its time instead, as inotify
// does, except those said to come without word.
class ScriptedDevices : public fw::IDeviceWatch {
public:
    ScriptedDevices(fake::VirtualClock& clock, fake::FakeComm& comm)
        : m_clock(clock), m_comm(comm) {}
    void Watch(const CString& path) override { watched.push_back(path); }
    bool TakeEvents() override {
        Apply();
        const bool any = m_word;
        m_word = false;
        return words && any;
    }
    bool Exists(const CString& path) override {
        Apply();
        return m_comm.devices.count(path) != 0 || notPorts.count(path) != 0;
    }
    std::uint64_t PollIntervalNs() const override {
        return words ? fw::kNoDeadline : 100 * fake::kNsPerMs;
    }
    // The device `path` names now, as the platform's portIdentity tells it.
    CString Identity(const CString& path) {
        if (!Exists(path)) return "path " + path;
        const auto it = behind.find(path);
        return it == behind.end() ? "device " + path : it->second;
    }
    // When the next change with word comes; kNoDeadline: none.
    std::uint64_t NextWordNs() const {
        for (const Change& c : m_script)
            if (!c.silent) return c.ms * fake::kNsPerMs;
        return fw::kNoDeadline;
    }

    // At `ms`, `path` comes (true) or goes.
    void At(std::uint64_t ms, const CString& path, bool present) {
        Insert({ms, path, present, nullptr, {}, false});
    }
    // At `ms`, `path` names `device`, in one step; `silent`: no word of it.
    void At(std::uint64_t ms, const CString& path, const CString& device, bool silent) {
        Insert({ms, path, true, nullptr, device, silent});
    }
    // At `ms` (after the changes before it), `action` runs.
    void At(std::uint64_t ms, std::function<void()> action) {
        Insert({ms, CString(), false, std::move(action), {}, true});
    }
    std::vector<CString> watched;
    std::set<CString> notPorts;         // there, but no serial port (a file, /dev/null)
    std::map<CString, CString> behind;  // the device at a path; none: "device PATH"
    bool words = false;

private:
    struct Change {
        std::uint64_t ms;
        CString path;
        bool present;
        std::function<void()> action;
        CString device;  // the device it names from now on; empty: as before
        bool silent;
    };
    // In the order of their times; changes at one time in the order given.
    void Insert(Change change) {
        const auto later =
            std::upper_bound(m_script.begin(), m_script.end(), change.ms,
                             [](std::uint64_t t, const Change& c) { return t < c.ms; });
        m_script.insert(later, std::move(change));
    }
    void Apply() {
        while (!m_script.empty() && m_script.front().ms <= m_clock.now) {
            const Change change = m_script.front();
            m_script.erase(m_script.begin());
            m_word = m_word || !change.silent;
            if (change.action) {
                change.action();
            } else if (change.present) {
                m_comm.devices.insert(change.path);
                if (!change.device.empty()) behind[change.path] = change.device;
            } else {
                m_comm.devices.erase(change.path);
            }
        }
    }
    fake::VirtualClock& m_clock;
    fake::FakeComm& m_comm;
    std::vector<Change> m_script;
    bool m_word = false;
};

class CliParallel : public CliRun {
protected:
    CliParallel() {
        files.Write("USA_V1.C1F", support::kAddressRecord + Join(kept));
        comm.devices = {"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2"};
        configure = [this](cli::Platform& p) {
            p.deviceWatch = watch;
            if (m_identified)
                p.portIdentity = [this](const CString& name) { return m_devices->Identity(name); };
            p.wallClockMs = [this] {
                return std::int64_t{1797349237000} + static_cast<std::int64_t>(clock.now);
            };
        };
    }
    static std::string Join(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& l : lines) text += l;
        return text;
    }
    std::vector<std::string> LogLines() const {
        std::ifstream in(logFolder.Path() / "log.jsonl");
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // A station's displays at `path`: each there from the first time of a
    // span (ms) to the second (0: it stays).
    ScriptedDevices& DisplaysAt(
        const CString& path, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> spans) {
        m_devices = std::make_unique<ScriptedDevices>(clock, comm);
        watch = m_devices.get();
        comm.devices.clear();
        for (const auto& [from, to] : spans) {
            m_devices->At(from, path, true);
            if (to != 0) m_devices->At(to, path, false);
        }
        return *m_devices;
    }

    // A station's devices told apart by what is behind each name, as the
    // platform's portIdentity tells it, with word of every change but the
    // silent ones; none there to begin with.
    ScriptedDevices& DevicesByIdentity() {
        m_devices = std::make_unique<ScriptedDevices>(clock, comm);
        m_devices->words = true;
        watch = m_devices.get();
        comm.devices.clear();
        m_identified = true;
        timers.wordAtNs = [this] { return m_devices->NextWordNs(); };
        return *m_devices;
    }

    // The log is a real file, written where the program starts.
    cmdset_test::WorkingFolder logFolder;
    const std::vector<std::string> kept = support::KeptLines(12);
    fw::IDeviceWatch* watch = nullptr;

private:
    std::unique_ptr<ScriptedDevices> m_devices;
    bool m_identified = false;
};

}  // namespace cli_test
