// Quilunit's instruction body on the flat 48K memory.
#include "core/QuilunitBody.h"

namespace quillon {

template void Z80Machine::execute<z80bus::Flat48Bus>(z80bus::Flat48Bus);

} // namespace quillon
