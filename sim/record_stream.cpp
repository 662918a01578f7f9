#include "sim/record_stream.h"

#include <cstring>

#include "sim/vkpdx/vkpdx_record.h"

namespace vksim {
namespace {

// No event of the driver carries more than one write, and no program writes
// a megabyte in one call to a display.
constexpr std::uint32_t kLongestPayload = 1u << 20;
// The driver stamps in microseconds since its machine started: 2^52 of them
// are over a hundred years, so a later stamp is a broken stream (and the
// display's arithmetic on stamps stays far from overflow).
constexpr std::uint64_t kLatestTimeUs = std::uint64_t{1} << 52;

template <typename T>
T Little(const std::uint8_t* p) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(T(p[i]) << (8 * i));
    return value;
}

}  // namespace

bool RecordStream::Feed(const std::uint8_t* data, std::size_t size, std::vector<RecordFrame>& out) {
    if (m_broken) return false;
    m_buffer.insert(m_buffer.end(), data, data + size);
    std::size_t at = 0;
    constexpr std::size_t kHeader = sizeof(vkpdx_record_header);
    while (m_buffer.size() - at >= kHeader) {
        const std::uint8_t* h = m_buffer.data() + at;
        if (Little<std::uint32_t>(h) != VKPDX_RECORD_MAGIC) {
            m_broken = true;
            m_error = "a record frame without the magic number";
            break;
        }
        const std::uint32_t length = Little<std::uint32_t>(h + 16);
        if (length > kLongestPayload) {
            m_broken = true;
            m_error = "a record frame of absurd length";
            break;
        }
        if (Little<std::uint64_t>(h + 8) > kLatestTimeUs) {
            m_broken = true;
            m_error = "a record frame stamped more than a hundred years after its machine started";
            break;
        }
        if (m_buffer.size() - at < kHeader + length) break;
        RecordFrame frame;
        frame.type = Little<std::uint16_t>(h + 4);
        frame.timeUs = Little<std::uint64_t>(h + 8);
        frame.seq = Little<std::uint32_t>(h + 20);
        frame.payload.assign(h + kHeader, h + kHeader + length);
        out.push_back(std::move(frame));
        at += kHeader + length;
    }
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(at));
    return !m_broken;
}

}  // namespace vksim

#include "sim/checker.h"

namespace vksim {

void ApplyFrame(const RecordFrame& frame, Checker& checker) {
    const auto t = static_cast<Micros>(frame.timeUs);
    switch (frame.type) {
        case VKPDX_REC_OPEN:
            checker.Open(t);
            break;
        case VKPDX_REC_OPEN_REFUSED:
            checker.OpenRefused(t);
            break;
        case VKPDX_REC_CLOSE:
            checker.Close(t);
            break;
        case VKPDX_REC_WRITE:
            checker.Write(t, frame.payload.data(), frame.payload.size());
            break;
        case VKPDX_REC_DTR_UP:
            checker.Dtr(t, true);
            break;
        case VKPDX_REC_DTR_DOWN:
            checker.Dtr(t, false);
            break;
        default:
            break;
    }
}

}  // namespace vksim
