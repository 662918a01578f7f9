#pragma once
// Splits the virtual driver's record stream into its frames, however the
// bytes arrive.

#include <cstdint>
#include <string>
#include <vector>

namespace vksim {

struct RecordFrame {
    std::uint16_t type = 0;
    std::uint64_t timeUs = 0;
    std::uint32_t seq = 0;
    std::vector<std::uint8_t> payload;
};

class RecordStream {
public:
    // Takes the next bytes of the stream; complete frames go to out.
    // Returns false once the stream is broken (a frame without the magic
    // number, or an absurd length); nothing more is decoded then.
    bool Feed(const std::uint8_t* data, std::size_t size, std::vector<RecordFrame>& out);
    bool Broken() const { return m_broken; }
    const std::string& Error() const { return m_error; }
    std::size_t Pending() const { return m_buffer.size(); }

private:
    std::vector<std::uint8_t> m_buffer;
    bool m_broken = false;
    std::string m_error;
};

}  // namespace vksim

namespace vksim {

class Checker;

// Hands one frame to the checker: opens, refused opens, DTR changes, writes
// and closes; the rest of the driver's records change nothing on the wire.
void ApplyFrame(const RecordFrame& frame, Checker& checker);

}  // namespace vksim
