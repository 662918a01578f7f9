#include "cli/base/run_identity.h"

#include <array>

#include "cli/base/platform.h"
#include "codec/uuid.h"

namespace cli {

std::string NewRecordId(const Platform& platform) {
    std::array<std::uint8_t, 16> bytes{};
    if (!platform.randomBytes || !platform.randomBytes(bytes.data(), bytes.size()))
        return std::string();
    return codec::UuidV4(bytes);
}

}  // namespace cli
