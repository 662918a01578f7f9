#pragma once
// What a watcher of the downloads hears from the loop that runs them (the
// live web view): each call is made on the loop's thread and must return at
// once, with no I/O and no waiting on anyone.

#include <cstddef>
#include <string>
#include <vector>

#include "framework/serial_ports.h"

namespace cli {

struct DownloadRecord;
struct ProgressFigures;

class StationObserver {
public:
    virtual ~StationObserver() = default;
    // A port joined the run (in the order of the rows); `label` is printable.
    virtual void PortAdded(std::size_t row, const std::string& label) = 0;
    // The port waits for a display.
    virtual void PortWaiting(std::size_t row) = 0;
    // A download began on the port's display.
    virtual void UnitStarted(std::size_t row, const fw::PortStableNames& names) = 0;
    // The download's figures changed.
    virtual void UnitProgress(std::size_t row, const ProgressFigures& figures) = 0;
    // The download ended with this record (as the log keeps it) and status.
    virtual void UnitFinished(std::size_t row, const DownloadRecord& record, int status) = 0;

    // Scanned serials (a station with --scan or --scan-port); each text is
    // printable, 1 to 64 characters.
    // A serial was bound to the port's display: the one waiting there, or the
    // next to arrive; it stays the port's until that unit's download ends.
    virtual void SerialBound(std::size_t /*row*/, const std::string& /*serial*/) {}
    // The port's display arrived with no serial waiting: it is not flashed
    // until one is scanned (--require-scan).
    virtual void PortHeld(std::size_t /*row*/) {}
    // The serials scanned that wait for a display, in the order they bind.
    virtual void ScansWaiting(const std::vector<std::string>& /*serials*/) {}
    // A scan was refused: what was read (printable, cut short) and why.
    virtual void ScanRefused(const std::string& /*text*/, const std::string& /*why*/) {}

    // The records database's server (--db) stopped answering (`up` false)
    // or answers again; `waiting` records wait in the spool; `why` is the
    // reason it gave, printable or not.
    virtual void RecordsServer(bool /*up*/, std::size_t /*waiting*/, const std::string& /*why*/) {}
};

}  // namespace cli
