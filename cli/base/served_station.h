#pragma once
// The live web view of a run (--serve), as the program's run sees it: an
// observer of the downloads, served by the platform from its own thread.

#include <functional>
#include <string>

#include "cli/base/run_identity.h"
#include "cli/base/station_observer.h"

namespace cli {

// The command set in use.
struct SetInfo {
    std::string name;  // the display name, printable
    std::string file;  // as on disk, printable
    std::string sha256;
    int lines = 0;
    std::string release = {};  // the release manifest's label, printable; "": none
    // The name's bytes where it is no UTF-8 (see NameBytesHex); "": it is.
    std::string fileNameHex = {};
};

// What --serve asks for.
struct ServeSettings {
    std::string address;  // [ADDR:]PORT as given
    std::string token;    // "": none
    CString logPath;      // the --log file whose records the view starts with; "": none
    // Where the server's lines for the operator go (wrong tokens), from its
    // own thread; none: nowhere.
    std::function<void(const std::string&)> say = {};
    std::string host;     // the host's name, for the page's header; "": not known
    RunIdentity identity = {};  // who and what the run's records name
};

class ServedStation : public StationObserver {
public:
    // The view's address, for the line that announces it ("http://127.0.0.1:8080/").
    virtual std::string Url() const = 0;
    // Serves the run of `set` from now on, until this object goes.
    virtual void Begin(const SetInfo& set) = 0;
};

}  // namespace cli
