#pragma once
// What a watcher of the downloads hears from the loop that runs them (the
// live web view): each call is made on the loop's thread and must return at
// once, with no I/O and no waiting on anyone.

#include <cstddef>
#include <string>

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
};

}  // namespace cli
