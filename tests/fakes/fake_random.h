#pragma once
// A random source for runs in the tests: a fixed-seed generator, so that
// the ids differ from record to record and from run to run as the system's
// would, and a test reads the same ones each time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>

namespace fake {

inline std::function<bool(std::uint8_t*, std::size_t)> SeededRandom(std::uint32_t seed = 2027) {
    auto engine = std::make_shared<std::mt19937>(seed);
    return [engine](std::uint8_t* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>((*engine)());
        return true;
    };
}

}  // namespace fake
