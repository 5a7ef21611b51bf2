// Quilunit on a plain 64K RAM: the processor as tests and benchmarks drive it.
#include "core/QuilunitBody.h"

namespace quillon {

void Z80Machine::runOn(FlatRamBus& ram) {
    z80bus::RamBus bus(ram);
    execute(bus);
}

} // namespace quillon
