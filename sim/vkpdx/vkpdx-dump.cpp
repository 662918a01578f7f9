// vkpdx-dump - prints the record of the virtual VKPDX driver (vkpdx_record.h)
// one line per record:
//
//     seq time_us TYPE details
//
//   OPEN, OPEN_REFUSED, CLOSE, DTR_UP, DTR_DOWN, RTS_UP, RTS_DOWN  (no details)
//   WRITE n=3 1b4000                       (the bytes in hex)
//   TIMEOUTS ri=1 rm=2 rc=3 wm=10 wc=1000  (ReadInterval, ReadTotalMultiplier,
//                                           ReadTotalConstant, WriteTotalMultiplier,
//                                           WriteTotalConstant)
//   LINE_SETTINGS baud=115200 bits=7 parity=2 stop=2 hs=0x00000008 flow=0x00000080
//   OTHER_IOCTL code=0x001b0050
//
// usage: vkpdx-dump [--no-time] [--no-seq] [--check] [--count N] [FILE]
//   FILE        a record file or FIFO (default: standard input)
//   --no-time   leave out time_us (for comparing with an expected text)
//   --no-seq    leave out seq
//   --check     also check the stream: magic, flags 0, seq consecutive,
//               time not going back, lengths as the type needs; exit 1 if not
//   --count N   stop after N records (to follow a FIFO that stays open)
// Lines are flushed one by one, so the tool can follow a download live.
#include "vkpdx_record.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Reads exactly n bytes; returns the number read (less at end of input).
size_t ReadFull(FILE *in, void *buf, size_t n)
{
    size_t got = 0;
    while (got < n) {
        size_t r = std::fread(static_cast<char *>(buf) + got, 1, n - got, in);
        if (r == 0) {
            if (std::ferror(in) && errno == EINTR) {
                std::clearerr(in);
                continue;
            }
            break;
        }
        got += r;
    }
    return got;
}

uint32_t Le32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

uint16_t Le16(const unsigned char *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint64_t Le64(const unsigned char *p)
{
    return static_cast<uint64_t>(Le32(p)) | static_cast<uint64_t>(Le32(p + 4)) << 32;
}

const char *TypeName(unsigned type)
{
    switch (type) {
    case VKPDX_REC_OPEN: return "OPEN";
    case VKPDX_REC_OPEN_REFUSED: return "OPEN_REFUSED";
    case VKPDX_REC_CLOSE: return "CLOSE";
    case VKPDX_REC_WRITE: return "WRITE";
    case VKPDX_REC_DTR_UP: return "DTR_UP";
    case VKPDX_REC_DTR_DOWN: return "DTR_DOWN";
    case VKPDX_REC_RTS_UP: return "RTS_UP";
    case VKPDX_REC_RTS_DOWN: return "RTS_DOWN";
    case VKPDX_REC_TIMEOUTS: return "TIMEOUTS";
    case VKPDX_REC_LINE_SETTINGS: return "LINE_SETTINGS";
    case VKPDX_REC_OTHER_IOCTL: return "OTHER_IOCTL";
    default: return nullptr;
    }
}

// The payload length a type needs, or -1 for any.
long ExpectedLength(unsigned type)
{
    switch (type) {
    case VKPDX_REC_WRITE: return -1;
    case VKPDX_REC_TIMEOUTS: return sizeof(vkpdx_record_timeouts);
    case VKPDX_REC_LINE_SETTINGS: return sizeof(vkpdx_record_line_settings);
    case VKPDX_REC_OTHER_IOCTL: return 4;
    default: return 0;
    }
}

std::string Details(unsigned type, const std::vector<unsigned char> &p)
{
    char buf[160];
    switch (type) {
    case VKPDX_REC_WRITE: {
        std::string s = "n=" + std::to_string(p.size()) + " ";
        static const char hex[] = "0123456789abcdef";
        for (unsigned char c : p) {
            s += hex[c >> 4];
            s += hex[c & 15];
        }
        return s;
    }
    case VKPDX_REC_TIMEOUTS:
        if (p.size() < 20)
            break;
        std::snprintf(buf, sizeof(buf), "ri=%" PRIu32 " rm=%" PRIu32 " rc=%" PRIu32 " wm=%" PRIu32 " wc=%" PRIu32,
                      Le32(&p[0]), Le32(&p[4]), Le32(&p[8]), Le32(&p[12]), Le32(&p[16]));
        return buf;
    case VKPDX_REC_LINE_SETTINGS:
        if (p.size() < 16)
            break;
        std::snprintf(buf, sizeof(buf), "baud=%" PRIu32 " bits=%u parity=%u stop=%u hs=0x%08" PRIx32 " flow=0x%08" PRIx32,
                      Le32(&p[0]), p[4], p[5], p[6], Le32(&p[8]), Le32(&p[12]));
        return buf;
    case VKPDX_REC_OTHER_IOCTL:
        if (p.size() < 4)
            break;
        std::snprintf(buf, sizeof(buf), "code=0x%08" PRIx32, Le32(&p[0]));
        return buf;
    default:
        return "";
    }
    return "length=" + std::to_string(p.size());
}

} // namespace

int main(int argc, char **argv)
{
    bool show_time = true, show_seq = true, check = false;
    long long count = -1;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--no-time")
            show_time = false;
        else if (a == "--no-seq")
            show_seq = false;
        else if (a == "--check")
            check = true;
        else if (a == "--count" && i + 1 < argc)
            count = std::atoll(argv[++i]);
        else if (a == "-h" || a == "--help") {
            std::puts("usage: vkpdx-dump [--no-time] [--no-seq] [--check] [--count N] [FILE]");
            return 0;
        } else if (!path && (a == "-" || a[0] != '-'))
            path = argv[i];
        else {
            std::fprintf(stderr, "vkpdx-dump: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    FILE *in = stdin;
    if (path && std::strcmp(path, "-") != 0) {
        in = std::fopen(path, "rb");
        if (!in) {
            std::fprintf(stderr, "vkpdx-dump: cannot open %s: %s\n", path, std::strerror(errno));
            return 2;
        }
    }

    int problems = 0;
    auto problem = [&](long long index, const std::string &what) {
        ++problems;
        std::fprintf(stderr, "vkpdx-dump: record %lld: %s\n", index, what.c_str());
    };
    bool have_prev = false;
    uint32_t prev_seq = 0;
    uint64_t prev_time = 0;
    long long index = 0;
    std::vector<unsigned char> payload;
    while (count < 0 || index < count) {
        unsigned char h[24];
        size_t got = ReadFull(in, h, sizeof(h));
        if (got == 0)
            break;
        if (got < sizeof(h)) {
            problem(index, "truncated header");
            break;
        }
        uint32_t magic = Le32(&h[0]);
        unsigned type = Le16(&h[4]);
        unsigned flags = Le16(&h[6]);
        uint64_t time_us = Le64(&h[8]);
        uint32_t length = Le32(&h[16]);
        uint32_t seq = Le32(&h[20]);
        if (magic != VKPDX_RECORD_MAGIC) {
            problem(index, "bad magic");
            break; // the framing is lost
        }
        if (length > (64u << 20)) {
            problem(index, "implausible length");
            break;
        }
        payload.resize(length);
        if (length && ReadFull(in, payload.data(), length) < length) {
            problem(index, "truncated payload");
            break;
        }
        const char *name = TypeName(type);
        if (check) {
            if (flags != 0)
                problem(index, "flags not 0");
            if (!name)
                problem(index, "unknown type " + std::to_string(type));
            else if (ExpectedLength(type) >= 0 && static_cast<long>(length) != ExpectedLength(type))
                problem(index, std::string(name) + " with payload length " + std::to_string(length));
            if (have_prev && seq != prev_seq + 1)
                problem(index, "seq " + std::to_string(seq) + " after " + std::to_string(prev_seq));
            if (have_prev && time_us < prev_time)
                problem(index, "time goes back");
        }
        have_prev = true;
        prev_seq = seq;
        prev_time = time_us;

        std::string line;
        if (show_seq)
            line += std::to_string(seq) + " ";
        if (show_time)
            line += std::to_string(time_us) + " ";
        line += name ? name : ("TYPE" + std::to_string(type));
        std::string d = Details(type, payload);
        if (!d.empty())
            line += " " + d;
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        ++index;
    }
    if (in != stdin)
        std::fclose(in);
    return problems ? 1 : 0;
}
