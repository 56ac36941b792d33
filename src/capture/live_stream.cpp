/*
 * Turns a viewer's query into preferences and the hub's messages into the parts of one multipart
 * answer. A Client joins the hub when made; its first next_part() gives the status it joined with,
 * and later calls read the channel from its own position until something is due. Pictures pass
 * while they belong to the capture of the last status sent and, for H.264, from a key frame on. A
 * lag or a new capture brings the wait for a key frame back.
 */
#include "capture/live_stream.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

#include "json/writer.h"

namespace tickreel::live {

namespace {


constexpr auto kStatusRepeat = std::chrono::seconds(1);
constexpr std::uint32_t kDefaultWidth = 1280;

std::string bad_query(std::string_view why) { return fmt::format("Failed to deserialize query string: {}", why); }

// An absent key gives an empty optional, not an error, so the caller picks the default; a repeated
// key fails. The number is read as 64 bits and then held against T: "300" parses but is too large
// for a std::uint8_t.
template <typename T>
Result<std::optional<T>> unsigned_value(const std::multimap<std::string, std::string>& query, const char* key) {
    auto [first, last] = query.equal_range(key);
    if (first == last) return std::nullopt;
    if (std::next(first) != last) return fail(bad_query(fmt::format("duplicate field `{}`", key)));
    const auto& text = first->second;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars takes no sign or leading blank for an unsigned number, so "+5" and " 5" fail
    // here. "12x" fails because reading stops at the x. Digits that overflow are read to their end
    // and reach the next check.
    if (text.empty() || error == std::errc::invalid_argument || end != text.data() + text.size()) {
        return fail(bad_query("invalid digit found in string"));
    }
    if (error == std::errc::result_out_of_range || value > std::numeric_limits<T>::max()) {
        return fail(bad_query("number too large to fit in target type"));
    }
    return static_cast<T>(value);
}

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n\f\v") + 1 - first);
}

// Compares whole entries, case included. In "vp9, h264" the first comma is at 3, so the next entry
// starts at 4 and " h264" matches once trimmed. An empty list is one empty entry, and the search
// ends.
bool accepts_h264(std::string_view codecs) {
    for (std::size_t start = 0; start <= codecs.size();) {
        auto comma = codecs.find(',', start);
        if (comma == std::string_view::npos) comma = codecs.size();
        if (trimmed(codecs.substr(start, comma - start)) == "h264") return true;
        start = comma + 1;
    }
    return false;
}

std::string hex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) out += fmt::format("{:02x}", c);
    return out;
}

nlohmann::json config_json(const std::string& record) {
    // The three bytes after the first become the codec's suffix: a record starting 01 64 00 1f
    // gives "avc1.64001f". A record of three bytes or fewer can't supply them and gets the fixed
    // text.
    const std::string codec = record.size() > 3 ? "avc1." + hex(std::string_view(record).substr(1, 3)) : "avc1.64001f";
    return {{"codec", codec}, {"description", hex(record)}};
}

}  // namespace

Result<ClientPrefs> read_stream_query(const std::multimap<std::string, std::string>& query) {
    ClientPrefs prefs;
    auto width = unsigned_value<std::uint32_t>(query, "width");
    if (!width) return fail(width.error());
    auto standby = unsigned_value<std::uint8_t>(query, "standby");
    if (!standby) return fail(standby.error());
    auto [first, last] = query.equal_range("codecs");
    if (first != last && std::next(first) != last) return fail(bad_query("duplicate field `codecs`"));
    prefs.width = width->value_or(kDefaultWidth);
    prefs.h264 = first != last && accepts_h264(first->second);
    // Only 1 means standby; an absent key, 0 or 2 leaves the connection active.
    prefs.active = standby->value_or(0) != 1;
    return prefs;
}

std::string status_json(const LiveStatus& status) {
    // nlohmann::json sorts an object's keys by default, so the order of these assignments doesn't
    // matter.
    nlohmann::json object = {{"state", status.state}};
    if (status.codec) object["codec"] = codec_text(*status.codec);
    if (status.config) object["config"] = config_json(*status.config);
    if (status.error) object["error"] = *status.error;
    if (status.size) {
        object["width"] = status.size->first;
        object["height"] = status.size->second;
    }
    return json::dump(object);
}

std::string make_part(std::string_view type, std::optional<bool> x_key, std::string_view body) {
    // The length counts the body alone, without the line break after it; a reader must skip that
    // break to reach the next boundary.
    std::string part = fmt::format("--live-part\r\nContent-Type: {}\r\nContent-Length: {}\r\n", type, body.size());
    if (x_key) part += fmt::format("X-Key: {}\r\n", *x_key ? 1 : 0);
    part.reserve(part.size() + body.size() + 4);
    part += "\r\n";
    part += body;
    part += "\r\n";
    return part;
}

std::string status_part(const LiveStatus& status) {
    return make_part("application/json", std::nullopt, status_json(status));
}

Client::Client(std::shared_ptr<LiveHub> hub, ClientPrefs prefs) : hub_(std::move(hub)), active_(prefs.active) {
    auto subscription = hub_->add_client(prefs);
    id_ = subscription.client_id;
    next_message_ = subscription.next_message;
    // The same status goes into both: pending_ is sent first, and last_ must never be null because
    // forwards() and send_status() read through it.
    pending_ = subscription.status;
    last_ = subscription.status;
}

Client::~Client() { hub_->remove_client(id_); }

std::string Client::send_status(StatusRef status) {
    // Must compare before last_ is replaced. H.264 pictures of a new capture can't be decoded from
    // the old one's, so a key frame has to come first.
    if (status->capture != last_->capture) need_key_ = true;
    last_ = std::move(status);
    return status_part(*last_);
}

bool Client::forwards(const LiveFrame& frame) const {
    // Pictures of another capture than the last status named are dropped; a JPEG stands alone and
    // needs no key frame.
    return active_ && frame.capture == last_->capture && last_->state == "live" &&
           (frame.jpeg || !need_key_ || frame.key);
}

std::optional<std::string> Client::next_part() {
    if (pending_) return status_part(*std::exchange(pending_, nullptr));
    // Set once per call, so pictures that are filtered out don't push it back and a standby
    // connection still gets its repeated status.
    const auto deadline = hub_->clock().deadline_in(kStatusRepeat);
    for (;;) {
        auto received = hub_->channel().receive(next_message_, deadline);
        switch (received.kind) {
            case Broadcast::Received::Kind::closed:
                return std::nullopt;
            case Broadcast::Received::Kind::timed_out:
                return status_part(*last_);
            case Broadcast::Received::Kind::lagged: {
                // Pictures were missed, and later ones may build on them. A status may have been
                // missed too, so the hub's current one is compared with the last sent and goes out
                // if it differs.
                need_key_ = true;
                auto current = hub_->current_status();
                if (!(*current == *last_)) return send_status(std::move(current));
                continue;
            }
            case Broadcast::Received::Kind::message:
                break;
        }
        if (auto* status = std::get_if<StatusRef>(&received.message)) return send_status(*status);
        const auto& frame = *std::get<FrameRef>(received.message);
        if (!forwards(frame)) continue;
        // Cleared only when a picture really goes out; from then on the ones between key frames
        // pass as well.
        need_key_ = false;
        return make_part(frame.jpeg ? "image/jpeg" : "video/h264", frame.jpeg ? std::nullopt : std::optional(frame.key),
                         frame.data);
    }
}

}  // namespace tickreel::live
