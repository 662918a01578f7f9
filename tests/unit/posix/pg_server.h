#pragma once
// A PostgreSQL server of the test's own: a cluster made in a scratch folder
// by Debian's postgresql binaries, listening on a free loopback port and a
// socket in that folder, stopped and removed at the end. Never the
// machine's own cluster. As root, the server runs as the postgres user (or
// nobody): PostgreSQL refuses to run as root.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/unit/posix/posix_test_support.h"

namespace pg_test {

// Where the binaries are: the newest under /usr/lib/postgresql/*/bin; "" when
// there are none.
inline std::string BinFolder() {
    std::string found;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string bin = (entry.path() / "bin").string();
        if (access((bin + "/initdb").c_str(), X_OK) == 0 &&
            access((bin + "/pg_ctl").c_str(), X_OK) == 0 && bin > found)
            found = bin;
    }
    return found;
}

// A loopback port nobody listens on now.
inline int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

class PgServer {
public:
    PgServer() {
        m_bin = BinFolder();
        if (m_bin.empty()) {
            m_skip =
                "no PostgreSQL server binaries under /usr/lib/postgresql/*/bin "
                "(Debian's postgresql package)";
            return;
        }
        if (geteuid() == 0) {
            const passwd* user = getpwnam("postgres");
            m_uid = user != nullptr ? user->pw_uid : 65534;
            m_gid = user != nullptr ? user->pw_gid : 65534;
        }
        m_data = m_folder.MakeFolder("data", 0700);
        m_sockets = m_folder.MakeFolder("sockets", 0700);
        if (m_uid >= 0) {
            chown(m_data.c_str(), m_uid, m_gid);
            chown(m_sockets.c_str(), m_uid, m_gid);
        }
        m_port = FreePort();
        if (!RunAsServer({m_bin + "/initdb", "-D", m_data, "-U", "flashlyn", "--auth=trust",
                          "--encoding=UTF8", "--no-sync"},
                         "initdb"))
            return;
        m_made = Start();
    }
    ~PgServer() { Stop(); }
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    // Why the tests cannot run here ("" when they can).
    const std::string& Skip() const { return m_skip; }
    // Whether the server was made and started; else Failure() says why.
    bool Made() const { return m_made; }
    const std::string& Failure() const { return m_failure; }

    bool Start() {
        if (m_running) return true;
        m_running =
            RunAsServer({m_bin + "/pg_ctl", "-D", m_data, "-l", m_data + "/server.log", "-o",
                         "-p " + std::to_string(m_port) + " -k " + m_sockets +
                             " -c listen_addresses=127.0.0.1 -c fsync=off",
                         "-w", "start"},
                        "pg_ctl start");
        return m_running;
    }
    bool Stop() {
        if (!m_running) return true;
        m_running = !RunAsServer({m_bin + "/pg_ctl", "-D", m_data, "-m", "fast", "-w", "stop"},
                                 "pg_ctl stop");
        return !m_running;
    }

    // The URL of a database on the server, as --db takes it.
    std::string Url(const std::string& database = "postgres") const {
        return "postgresql://flashlyn@127.0.0.1:" + std::to_string(m_port) + "/" + database;
    }

    // Runs `sql` through psql; its output, one row a line, fields by '|'.
    std::string Sql(const std::string& sql, const std::string& database = "postgres") {
        const std::string out = m_folder.Path("psql.out"), err = m_folder.Path("psql.err");
        posix_test::Child child =
            posix_test::Spawn(m_bin + "/psql",
                              {"-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1", "-p",
                               std::to_string(m_port), "-U", "flashlyn", "-d", database, "-c", sql},
                              out, err);
        posix_test::WaitFor([&] { return child.Ended(); }, 60);
        if (child.status != 0) m_failure = "psql: " + child.Err();
        return child.Out();
    }

private:
    bool RunAsServer(const std::vector<std::string>& command, const std::string& what) {
        posix_test::SpawnOptions options;
        const int uid = m_uid, gid = m_gid;
        options.beforeExec = [uid, gid] {
            if (uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
                _exit(125);
        };
        options.directory = m_folder.Path();
        const std::vector<std::string> args(command.begin() + 1, command.end());
        posix_test::Child child = posix_test::Spawn(command[0], args, m_folder.Path("out"),
                                                    m_folder.Path("err"), options);
        if (!posix_test::WaitFor([&] { return child.Ended(); }, 120)) {
            m_failure = what + " did not end";
            return false;
        }
        if (child.status != 0) {
            m_failure = what + " failed (" + std::to_string(child.status) + "): " + child.Err() +
                        child.Out();
            return false;
        }
        return true;
    }

    posix_test::ScratchFolder m_folder;
    std::string m_bin, m_data, m_sockets, m_skip, m_failure;
    int m_uid = -1, m_gid = -1;
    int m_port = 0;
    bool m_made = false, m_running = false;
};

}  // namespace pg_test

// The first lines of a test that needs the server.
#define PG_SERVER_OR_SKIP(server)        \
    if (!(server).Skip().empty()) {      \
        GTEST_SKIP() << (server).Skip(); \
    }                                    \
    ASSERT_TRUE((server).Made()) << (server).Failure()
