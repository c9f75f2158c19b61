// Until the counter exists, nothing is counted.
#include "Counting.h"

namespace render::counting {

bool available() {
    return false;
}
void begin() {}
Counts end() {
    return {};
}

}  // namespace render::counting
