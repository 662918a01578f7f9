#include "sim/sim_options.h"

#include <cstdlib>

namespace vksim {
namespace {

bool ToLong(const std::string& text, long& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < 0) return false;
    value = v;
    return true;
}

bool ToSeconds(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (*end != '\0' || !(v > 0) || v > 86400) return false;
    value = v;
    return true;
}

}  // namespace

std::string SimUsage() {
    return "usage: vk2200-sim (--link PATH | --record PATH) [--report FILE] [--image FILE]\n"
           "                  [--trace FILE] [--erase-ms N] [--tolerance-ms N]\n"
           "                  [--refuse-open-after N] [--stop-reading-after N]\n"
           "                  [--timeout S] [--idle S] [--quiet]\n"
           "  --link PATH     play the display on a pseudo-terminal linked at PATH\n"
           "  --record PATH   read the virtual driver's record stream (FIFO or file; a FIFO\n"
           "                  is made when PATH does not exist)\n"
           "  --report FILE   write the verdict and measurements as JSON\n"
           "  --image FILE    write the rebuilt flash image as Intel HEX\n"
           "  --trace FILE    write every open, DTR change, write (its size) and close with\n"
           "                  its time in microseconds\n"
           "  --erase-ms N    how long the erase lasts (1000)\n"
           "  --tolerance-ms N  how much shorter than its minimum a pause may seem before it\n"
           "                  is a fault: 1 on the record stream, whose times the driver\n"
           "                  takes; 3 on a pseudo-terminal, whose times are when the\n"
           "                  display sees each event\n"
           "  --refuse-open-after N   remove the link after line N: the next open fails\n"
           "  --stop-reading-after N  take no byte after line N: the writer's time-out fires\n"
           "  --timeout S     end after S seconds whatever happens (120)\n"
           "  --idle S        end after S quiet seconds once traffic began (10)\n"
           "Exit status: 0 for a clean download, 1 for any other verdict, 2 for a usage or\n"
           "set-up error.\n";
}

SimParse ParseSimOptions(const std::vector<std::string>& args) {
    SimParse result;
    SimOptions& o = result.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i];
        std::string value;
        bool hasValue = false;
        const std::size_t eq = name.find('=');
        if (name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
            hasValue = true;
        }
        if (name == "--help" || name == "-h") {
            result.help = true;
            result.ok = true;
            return result;
        }
        if (name == "--quiet") {
            o.quiet = true;
            continue;
        }
        static const char* const kValued[] = {"--link",
                                              "--record",
                                              "--report",
                                              "--image",
                                              "--trace",
                                              "--erase-ms",
                                              "--tolerance-ms",
                                              "--refuse-open-after",
                                              "--stop-reading-after",
                                              "--timeout",
                                              "--idle"};
        bool known = false;
        for (const char* k : kValued) known = known || name == k;
        if (!known) {
            result.error = "unknown option " + name;
            return result;
        }
        if (!hasValue) {
            if (i + 1 >= args.size()) {
                result.error = name + " needs a value";
                return result;
            }
            value = args[++i];
        }
        bool good = true;
        if (name == "--link") o.link = value;
        if (name == "--record") o.record = value;
        if (name == "--report") o.report = value;
        if (name == "--image") o.image = value;
        if (name == "--trace") o.trace = value;
        if (name == "--erase-ms") good = ToLong(value, o.eraseMs);
        if (name == "--tolerance-ms") good = ToLong(value, o.toleranceMs);
        if (name == "--refuse-open-after") good = ToLong(value, o.refuseOpenAfter);
        if (name == "--stop-reading-after") good = ToLong(value, o.stopReadingAfter);
        if (name == "--timeout") good = ToSeconds(value, o.timeoutS);
        if (name == "--idle") good = ToSeconds(value, o.idleS);
        if (!good || value.empty()) {
            result.error = "bad value for " + name + ": " + value;
            return result;
        }
    }
    if (o.link.empty() == o.record.empty()) {
        result.error = "give exactly one of --link and --record";
        return result;
    }
    if (!o.record.empty() && (o.refuseOpenAfter >= 0 || o.stopReadingAfter >= 0)) {
        result.error = "--refuse-open-after and --stop-reading-after need --link";
        return result;
    }
    result.ok = true;
    return result;
}

}  // namespace vksim
