#pragma once
// Real things of a POSIX system for the port tests: a scratch folder, a
// pseudo-terminal whose master the test holds, a socket in the file system,
// and child processes.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace posix_test {

// A folder of its own under the temporary directory, removed at the end;
// open to every user, so that a child that gave up root can work in it.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "flashlyn-port-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            m_path = pattern;
            chmod(m_path.c_str(), 0755);
        }
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    std::string Path(const std::string& name = std::string()) const {
        return name.empty() ? m_path.string() : (m_path / name).string();
    }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream out(m_path / name, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::string Read(const std::string& name) const { return ReadFile(Path(name)); }
    bool Exists(const std::string& name) const {
        struct stat st {};
        return lstat(Path(name).c_str(), &st) == 0;
    }
    // A folder inside, with `mode`.
    std::string MakeFolder(const std::string& name, mode_t mode = 0755) const {
        const std::string path = Path(name);
        mkdir(path.c_str(), mode);
        chmod(path.c_str(), mode);
        return path;
    }

    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path m_path;
};

// A pseudo-terminal: the test holds the master and, like the display's
// reader, a slave descriptor too, so that the master never reads end of file
// between the program's own opens and closes.
class Pty {
public:
    Pty() {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        slave = ptsname(master);
        keep = open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios tio{};
        if (keep >= 0 && tcgetattr(keep, &tio) == 0) {
            cfmakeraw(&tio);
            tcsetattr(keep, TCSANOW, &tio);
        }
    }
    ~Pty() {
        if (keep >= 0) close(keep);
        if (master >= 0) close(master);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Ready() const { return keep >= 0 && !slave.empty(); }
    // Reads what the master has now, waiting at most `ms` for the first byte.
    void Drain(int ms = 0) {
        pollfd pfd{master, POLLIN, 0};
        while (poll(&pfd, 1, ms) > 0) {
            char buffer[4096];
            const ssize_t n = read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
            ms = 0;
        }
    }

    int master = -1;
    int keep = -1;
    std::string slave;
    std::string received;
};

// A listening socket at `path`, open until it goes; fd is -1 when none
// could be made.
class ListeningSocket {
public:
    explicit ListeningSocket(const std::string& path) {
        fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 1) != 0) {
            close(fd);
            fd = -1;
        }
    }
    ~ListeningSocket() {
        if (fd >= 0) close(fd);
    }
    ListeningSocket(const ListeningSocket&) = delete;
    ListeningSocket& operator=(const ListeningSocket&) = delete;

    int fd = -1;
};

// A child process with its standard output and error in files.
struct Child {
    pid_t pid = -1;
    int status = -1;  // the exit status once ended; 128 + signal when killed
    std::string outPath, errPath;

    bool Ended() {
        if (pid < 0) return true;
        int raw = 0;
        if (waitpid(pid, &raw, WNOHANG) != pid) return false;
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        pid = -1;
        return true;
    }
    std::string Out() const { return ScratchFolder::ReadFile(outPath); }
    std::string Err() const { return ScratchFolder::ReadFile(errPath); }
};

struct SpawnOptions {
    std::string directory;             // the child's working directory
    std::vector<std::string> env;      // NAME=VALUE set in the child
    std::function<void()> beforeExec;  // run in the child, last
};

// Starts `program` with `args`; its output goes to `outPath` and `errPath`,
// its input is /dev/null.
inline Child Spawn(const std::string& program, const std::vector<std::string>& args,
                   const std::string& outPath, const std::string& errPath,
                   const SpawnOptions& options = SpawnOptions()) {
    Child child;
    child.outPath = outPath;
    child.errPath = errPath;
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    child.pid = fork();
    if (child.pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0) _exit(126);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
        for (const std::string& e : options.env) putenv(const_cast<char*>(e.c_str()));
        if (options.beforeExec) options.beforeExec();
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(program.c_str(), raw.data());
        _exit(127);
    }
    return child;
}

// Polls `condition` every millisecond, calling `meanwhile` too, for at most
// `seconds`; whether it came true.
inline bool WaitFor(const std::function<bool()>& condition, double seconds,
                    const std::function<void()>& meanwhile = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    for (;;) {
        if (meanwhile) meanwhile();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        poll(nullptr, 0, 1);
    }
}

// Gives up root, for the tests of permissions: as root every file opens.
inline bool DropRoot() {
    if (geteuid() != 0) return true;
    return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0;
}

}  // namespace posix_test
