#pragma once
// Who and what every record of a run names, beyond the download itself: the
// run, the station, the operator, the lot and the release; and the ids that
// make each record one of its own across stations and runs.

#include <string>

namespace cli {

struct Platform;

struct RunIdentity {
    std::string runId;         // one per program run
    std::string station;       // --station, else the host's name; "": neither
    std::string operatorName;  // "": none given
    std::string lot;           // "": none given
    std::string release;       // the release manifest's label; "": no manifest
};

// A random UUID from the platform's source; "" when it gives none.
std::string NewRecordId(const Platform& platform);

}  // namespace cli
