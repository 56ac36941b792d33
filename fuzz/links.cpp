// tickreel: links as the desktop hands them over, and links the player pastes: the share id taken out of
// either form, or nothing; a refused link quoted for the log. An input is one link, or a whole command
// line (arguments one a line).
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "import/links.h"

namespace {

using namespace tickreel;

constexpr std::string_view kOrigin = "https://tickreel.example";

// A share id is 22 characters of the URL-safe Base64 alphabet.
void check_id(const std::optional<std::string>& id) {
    if (!id) return;
    if (id->size() != 22) std::abort();
    for (char c : *id)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::as_text(data, size);
    check_id(import::parse_share_id(text));
    check_id(import::parse_deep_link(text));
    check_id(import::parse_pasted_link(text, kOrigin));
    const auto quoted = import::clean_link_for_log(text);
    for (char c : quoted)
        if (c == '\n' || c == '\r') std::abort();
    std::vector<std::string> args{"tickreel"};
    for (std::string_view rest = text; !rest.empty();) {
        const auto end = rest.find('\n');
        args.emplace_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    (void)import::is_scheme_argument(args);
    return 0;
}
