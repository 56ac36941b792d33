/*
 * Turns the raw text of a profile's settings into switches, numbers and sorted webhook lines,
 * without changing anything. Webhook text goes through setting_lines, then classify_webhook, which
 * splits off scheme, host, port and path and decides whether a line is the app, another local
 * address, Discord or something else. summarize_webhooks and describe_webhooks both build on that
 * one classification, so they agree as long as they are given the same port. Malformed text isn't
 * an error: it ends up as none, off or a less specific webhook kind.
 */
#include "runelite/plugin_settings.h"

#include <charconv>

#include <fmt/format.h>

#include "base/text.h"

namespace tickreel::runelite {

namespace {

constexpr std::string_view kDiscordDomains[] = {"discord.com", "discordapp.com"};

// False for empty text, so callers need no separate check before parsing.
bool all_digits(std::string_view s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// Drops one plus at most; a second one then fails all_digits.
std::string_view without_plus(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    return s;
}

bool is_ipv4_loopback(std::string_view host) {
    std::size_t count = 1;
    for (char c : host) count += c == '.';
    if (count != 4) return false;
    std::size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        auto end = host.find('.', start);
        std::string_view part =
            host.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // After the last part `end` is npos and this wraps to 0, which is harmless because the
        // loop ends there.
        start = end + 1;
        std::string_view digits = without_plus(part);
        if (!all_digits(digits)) return false;
        // Strips leading zeros but keeps one digit: for "000" the search finds nothing, so two
        // characters go and "0" remains. The length test that follows keeps std::stoi within
        // range.
        digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
        if (digits.size() > 3 || std::stoi(std::string(digits)) > 255) return false;
        if (i == 0 && part != "127") return false;
    }
    return true;
}

bool is_loopback(std::string_view host) { return host == "localhost" || host == "[::1]" || is_ipv4_loopback(host); }

bool is_discord(std::string_view host) {
    // The character before the domain must be a dot, so subdomains match but a longer name with
    // the same ending doesn't. Equality is tested first, which leaves only longer hosts for the
    // index.
    for (auto domain : kDiscordDomains)
        if (host == domain || (host.ends_with(domain) && host[host.size() - domain.size() - 1] == '.')) return true;
    return false;
}

// "+080" gives 80; "65536", an empty text and a number too large for unsigned all give none.
std::optional<std::uint16_t> read_port(std::string_view text) {
    std::string_view digits = without_plus(text);
    if (!all_digits(digits)) return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc() || end != digits.data() + digits.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

struct HostPort {
    std::string host;
    std::optional<std::string> port;
};

// Drops user information up to the last '@' and lower-cases the rest. A bracketed IPv6 host keeps
// its brackets, which is_loopback relies on, and its inner colons aren't taken for a port. A colon
// with nothing after it gives an empty port, not an absent one.
HostPort split_host_port(std::string_view authority) {
    auto at = authority.rfind('@');
    std::string part = text::ascii_lower(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (part.starts_with('[')) {
        auto close = part.find(']');
        if (close == std::string::npos) return {part, std::nullopt};
        std::string rest = part.substr(close + 1);
        if (rest.starts_with(':')) return {part.substr(0, close + 1), rest.substr(1)};
        return {part.substr(0, close + 1), std::nullopt};
    }
    auto colon = part.rfind(':');
    if (colon == std::string::npos) return {part, std::nullopt};
    return {part.substr(0, colon), part.substr(colon + 1)};
}

}  // namespace

// classify_webhook must recognise this text as App for the same port; the plan adds it to a list
// and then tests that list with any_app.
std::string app_address(std::uint16_t port) { return fmt::format("http://127.0.0.1:{}/dink", port); }

// Compares whole entries, case included, so a longer name that merely contains `hub_name` isn't a
// match.
bool hub_listed(const Settings& settings, std::string_view hub_name) {
    auto list = runelite_props::get(settings, "runelite.externalPlugins").value_or("");
    for (auto piece : text::split_trim(list, ','))
        if (piece == hub_name) return true;
    return false;
}

bool switch_on(const Settings& settings, std::string_view key, bool fallback) {
    auto value = runelite_props::get(settings, key);
    // The fallback covers absence only: a stored "True" or an empty value is off even when
    // `fallback` is true.
    return value ? *value == "true" : fallback;
}

bool plugin_on(const Settings& settings, std::string_view plugin_key) {
    return switch_on(settings, fmt::format("runelite.{}", plugin_key), true);
}

std::vector<std::string> setting_lines(const Settings& settings, std::string_view key) {
    std::vector<std::string> lines;
    for (auto piece : text::split_trim(runelite_props::get(settings, key).value_or(""), '\n'))
        if (!piece.empty()) lines.emplace_back(piece);
    return lines;
}

// Accepts one sign and digits, so " +5 " gives 5 and "-3" gives -3. None stands for absent,
// non-numeric and out of 64-bit range alike.
std::optional<std::int64_t> kill_count_interval(const Settings& settings) {
    auto value = runelite_props::get(settings, "dinkplugin.killCountInterval");
    if (!value) return std::nullopt;
    std::string_view text = text::trim(*value);
    bool negative = !text.empty() && text.front() == '-';
    if (negative || (!text.empty() && text.front() == '+')) text.remove_prefix(1);
    if (!all_digits(text)) return std::nullopt;
    // The minus is put back because std::from_chars reads it, whereas it rejects a plus.
    std::string signed_text = (negative ? "-" : "") + std::string(text);
    std::int64_t number = 0;
    auto [end, ec] = std::from_chars(signed_text.data(), signed_text.data() + signed_text.size(), number);
    if (ec != std::errc() || end != signed_text.data() + signed_text.size()) return std::nullopt;
    return number;
}

std::string_view on_off(bool on) { return on ? "on" : "off"; }

WebhookKind classify_webhook(std::string_view line, std::uint16_t port) {
    std::string_view trimmed = text::trim(line);
    auto separator = trimmed.find("://");
    if (separator == std::string_view::npos) return WebhookKind::Other;
    std::string scheme = text::ascii_lower(trimmed.substr(0, separator));
    std::string_view rest = trimmed.substr(separator + 3);
    auto authority_end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, authority_end);
    // The path keeps any query or fragment and must equal "/dink" exactly, so a trailing slash or
    // a query makes the line Local.
    std::string_view path = authority_end == std::string_view::npos ? std::string_view() : rest.substr(authority_end);
    auto [host, port_text] = split_host_port(authority);
    if (!is_loopback(host)) return is_discord(host) ? WebhookKind::Discord : WebhookKind::Other;
    std::optional<std::uint16_t> line_port;
    if (port_text) {
        // A port that is present but unreadable becomes none, which equals no port, so the line
        // can't be App.
        line_port = read_port(*port_text);
    } else {
        if (scheme.size() == 5) return WebhookKind::Local;
        line_port = 80;
    }
    bool app = scheme == "http" && (host == "127.0.0.1" || host == "localhost") && line_port == port && path == "/dink";
    return app ? WebhookKind::App : WebhookKind::Local;
}

// Discord lines raise `others` as well as setting `discord`, so `others` is the total of outside
// webhooks. Only Local lines are kept separately by text.
WebhookSummary summarize_webhooks(const Settings& settings, std::string_view key, std::uint16_t port) {
    WebhookSummary summary;
    summary.lines = setting_lines(settings, key);
    for (const auto& line : summary.lines) {
        switch (classify_webhook(line, port)) {
            case WebhookKind::App:
                summary.hasApp = true;
                break;
            case WebhookKind::Other:
                ++summary.others;
                break;
            case WebhookKind::Discord:
                ++summary.others;
                summary.discord = true;
                break;
            case WebhookKind::Local:
                summary.local.push_back(line);
                break;
        }
    }
    return summary;
}

// Everything that isn't App counts as a webhook, Local lines included. Several App lines still
// read as one "the app's address".
std::string describe_webhooks(const std::vector<std::string>& lines, std::uint16_t port) {
    if (lines.empty()) return "empty";
    std::size_t apps = 0;
    for (const auto& line : lines) apps += classify_webhook(line, port) == WebhookKind::App;
    std::size_t n = lines.size() - apps;
    if (apps == 0) return fmt::format("{} {}", n, n == 1 ? "webhook" : "webhooks");
    if (n == 0) return "the app's address";
    return fmt::format("the app's address and {} {}", n, n == 1 ? "other" : "others");
}

}  // namespace tickreel::runelite
