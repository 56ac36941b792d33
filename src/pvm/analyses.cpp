/*
 * Passes the call on to two caches and leaves `saved_fights` untouched.
 */
#include "pvm/analyses.h"

namespace tickreel::pvm {

void Caches::forget_buffer() {
    attacks.forget_buffer();
    moments.forget_buffer();
}

}  // namespace tickreel::pvm
