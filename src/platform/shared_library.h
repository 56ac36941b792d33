// Libraries loaded while the program runs, when first needed, rather than linked: a run that never needs
// one doesn't map it, nor the libraries it links in turn.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tickreel::platform {

// Opens the library `file` (a path, or a file name the loader looks for as it does for linked libraries),
// named `name` in errors. It stays loaded for the rest of the program.
Result<void*> open_library(const std::string& file, std::string_view name);

// The address of the symbol `entry` in a library opened by open_library.
Result<void*> library_symbol(void* library, const char* entry, std::string_view name);

// Sets `out` to the function `entry` of a library opened by open_library; `Function` is its pointer type.
template <typename Function>
Status look_up_function(void* library, const char* entry, std::string_view name, Function& out) {
    auto symbol = library_symbol(library, entry, name);
    if (!symbol) return fail(symbol.error());
    out = reinterpret_cast<Function>(*symbol);
    return {};
}

}  // namespace tickreel::platform
