#pragma once
// The command line of vk2200-sim.

#include <string>
#include <vector>

namespace vksim {

struct SimOptions {
    std::string link;    // --link PATH: a pseudo-terminal linked there
    std::string record;  // --record PATH: the virtual driver's record stream
    std::string report;  // --report FILE (JSON)
    std::string image;   // --image FILE (Intel HEX)
    std::string trace;   // --trace FILE: every port event with its time
    long eraseMs = 1000;
    long toleranceMs = 1;        // how far below its minimum a pause may be
    long refuseOpenAfter = -1;   // remove the link after this many lines (-1: never)
    long stopReadingAfter = -1;  // take no more bytes after this many lines (-1: never)
    long lookMs = 1;             // on a pseudo-terminal: how often the stamps look for events
    double timeoutS = 120;       // the whole run
    double idleS = 10;           // quiet time that ends a run once something came
    bool quiet = false;
    bool lowPriority = false;    // nice 10 instead of a raised priority
};

struct SimParse {
    bool ok = false;
    bool help = false;
    bool version = false;
    SimOptions options;
    std::string error;
};

// Every number is range-checked and every option may come once; an error
// says which option and what it takes.
SimParse ParseSimOptions(const std::vector<std::string>& args);
std::string SimUsage();

}  // namespace vksim
