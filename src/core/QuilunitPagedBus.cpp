// Quilunit's instruction body on the paged 128K memory.
#include "core/QuilunitBody.h"

namespace quillon {

template void Z80Machine::execute<z80bus::PagedBus>(z80bus::PagedBus);

} // namespace quillon
