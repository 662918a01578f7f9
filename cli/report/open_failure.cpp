/*
 * Turns a failed port opening into one line of text: the port, a reason chosen by the failure's
 * kind and, for a system failure, a hint chosen by its cause. OpenFailureLine joins these parts,
 * and NoDisplayLine builds on it for the fixed path and adds endings of its own. Nothing is kept
 * between calls, and port names and the failure's text go through Printable before they are
 * joined.
 */
#include "cli/report/open_failure.h"

#include "cli/base/printable.h"

namespace cli {

namespace {

// An empty result means there is no advice for the cause, and OpenFailureLine then leaves out the
// "; " as well. The wording for a missing port is picked at compile time, so a build carries only
// that of its own platform.
std::string Hint(const fw::OpenFailure& failure, const CString& port, bool fixedPath) {
    using Cause = fw::OpenFailure::Cause;
    switch (failure.cause) {
        case Cause::Denied:
            return "add the user to the port's group, dialout on most systems "
                   "(sudo usermod -aG dialout $USER, then log in again)";
        case Cause::Missing:
#ifdef _WIN32
            // Neither Windows text names the port, so the cast marks the parameter as deliberately
            // unused.
            static_cast<void>(port);
            if (fixedPath)
                return "is the display connected and its driver installed? or give its port "
                       "with --port";
            return "is the display connected, and is this its name? the Device Manager lists "
                   "the COM ports";
#else
            if (fixedPath)
                return "is the display connected? check the udev rule that names it " +
                       Printable(port) + ", or give its port with --port";
            return "is the display connected, and is this its name? ls /dev/serial/by-id/ "
                   "lists the serial ports";
#endif
        case Cause::Busy:
            return "another program has the port open; end it and try again";
        case Cause::Other:
            break;
    }
    return std::string();
}

}  // namespace

std::string OpenFailureReason(const fw::OpenFailure& failure) {
    using Kind = fw::OpenFailure::Kind;
    switch (failure.kind) {
        case Kind::None:
            // It opened, but refused the serial line set-up.
            return "the port refused the serial line set-up";
        case Kind::InUse: {
            // A holder of 0 stands for an unknown process. Holder 4211 with the text
            // "LCK..ttyUSB0" gives "in use by process 4211 (LCK..ttyUSB0)".
            std::string reason = failure.holder
                                     ? "in use by process " + std::to_string(failure.holder)
                                     : std::string("in use by another program");
            // The lock's file or name, which a lock directory or a device
            // name of any bytes makes.
            if (!failure.text.empty()) {
                reason += " (";
                reason += Printable(failure.text);
                reason += ")";
            }
            return reason;
        }
        // These kinds are explained by the failure's own text, so they leave the switch for the
        // shared return below.
        case Kind::System:
        case Kind::NotAPort:
        case Kind::NoLock:
            break;
    }
    return Printable(failure.text);
}

std::string OpenFailureLine(const CString& port, const fw::OpenFailure& failure, bool fixedPath) {
    std::string line = Printable(port);
    line += ": ";
    line += OpenFailureReason(failure);
    // The hint goes by the cause, which is consulted for system failures alone; a port in use, for
    // instance, ends after its reason.
    if (failure.kind == fw::OpenFailure::Kind::System) {
        const std::string hint = Hint(failure, port, fixedPath);
        if (!hint.empty()) line += "; " + hint;
    }
    return line;
}

std::string LockWarningLine(const CString& port, const fw::OpenFailure& failure) {
    std::string line = "warning: ";
    line += Printable(port);
    line += " is not locked against other programs: ";
    line += Printable(failure.text);
#ifndef _WIN32
    line += " (FLASHLYN_LOCK_DIR names another lock directory)";
#endif
    return line;
}

std::string NoDisplayLine(const CString& path, const fw::OpenFailure& failure) {
    std::string line;
    // Kind None means the path did open. Handing it to OpenFailureLine would blame the serial line
    // set-up instead of saying that no display answered to the name.
    if (failure.kind == fw::OpenFailure::Kind::None) {
        line = Printable(path);
        line += ": no display there";
    } else {
        line = OpenFailureLine(path, failure, true);
    }
    // A name that is there but no port: the udev rule gave it to the wrong device.
#ifndef _WIN32
    if (failure.kind == fw::OpenFailure::Kind::NotAPort)
        line += "; check the udev rule that names it";
#endif
    line += "; --ports lists the ports a display may be on";
    return line;
}

}  // namespace cli
