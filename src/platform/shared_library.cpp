/*
 * Wraps dlopen and dlsym so that a failure comes back as an error carrying the loader's own text.
 */
#include "platform/shared_library.h"

#include <dlfcn.h>

#include <fmt/format.h>

namespace tickreel::platform {

namespace {

// dlerror's text, which names the file and the missing piece.
std::string loader_error() {
    // dlerror clears its message when read, so it is called once, right after the failure.
    const char* text = ::dlerror();
    return text ? text : "the loader gave no reason";
}

}  // namespace

Result<void*> open_library(const std::string& file, std::string_view name) {
    // RTLD_NOW makes unresolved functions fail here and not at a later call.
    void* library = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail(fmt::format("can't load {}: {}", name, loader_error()));
    return library;
}

Result<void*> library_symbol(void* library, const char* entry, std::string_view name) {
    void* symbol = ::dlsym(library, entry);
    if (!symbol) return fail(fmt::format("{} has no {}: {}", name, entry, loader_error()));
    return symbol;
}

}  // namespace tickreel::platform
