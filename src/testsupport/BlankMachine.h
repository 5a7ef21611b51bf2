// BlankMachine: memory over two blank ROMs, and the ports over it, for tests of keys, joysticks
// and memory writes that run no program.
#pragma once

#include "core/MapMemBanXunit.h"
#include "core/PeriferiaUnit.h"

#include <array>
#include <cstdint>
#include <span>

namespace quillon::test {

struct BlankMemory {
    std::array<std::uint8_t, 0x8000> rom{};
    BankedMemory memory{std::span<const std::uint8_t, 0x4000>(rom.data(), 0x4000),
                        std::span<const std::uint8_t, 0x4000>(rom.data() + 0x4000, 0x4000)};
};

struct BlankPorts : BlankMemory {
    Peripherals ports{memory};
};

} // namespace quillon::test
