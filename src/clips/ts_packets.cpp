/*
 * Parses a whole MPEG-TS segment in memory into a list of picture and sound packets with times in
 * seconds. The reader first looks for the program table, then the program's map, and from then on
 * follows just the streams that map lists. A picture is recorded from its first transport packet,
 * while sound is gathered until its PES ends and then split into ADTS frames. Times are held as 90
 * kHz ticks relative to the first one read, and shifted to start at zero at the very end. Whatever
 * doesn't parse fails the whole read, so no partial list is returned.
 */
#include "clips/ts_packets.h"

#include <algorithm>
#include <bitset>
#include <cmath>
#include <cstdint>

namespace tickreel::clips {

namespace {

constexpr std::size_t kPacketSize = 188;
constexpr std::uint8_t kSync = 0x47;
constexpr std::uint16_t kPatPid = 0;
constexpr std::uint16_t kNullPid = 0x1FFF;
constexpr std::int64_t kPtsRange = std::int64_t{1} << 33;
constexpr double kTicksPerSec = 90'000;
constexpr std::size_t kAdtsHeader = 7;
constexpr std::int64_t kAacFrameSamples = 1024;
// Indexed by the rate index of the ADTS header, so the order matters: 3 is 48000. The four-bit
// index can also be 13 to 15, which add_adts_frames refuses.
constexpr std::int64_t kAdtsRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};

enum class Kind { picture, sound };

struct Elementary {
    std::uint16_t pid = 0;
    Kind kind = Kind::picture;
    std::size_t stream = 0;  // as `-map 0:v -map 0:a` numbers it
};

// One packet before its time is put on the segment's own timeline.
struct Raw {
    std::size_t stream = 0;
    std::int64_t ticks = 0;  // 90 kHz, from the first time stamp read, past any wrap
    // Stays 0 for a picture; Reader::packets gives the pictures one shared length.
    std::int64_t duration = 0;
    bool key = false;
};

// A sound PES being gathered across transport packets.
struct OpenPes {
    bool open = false;
    std::int64_t ticks = 0;
    std::string payload;
};

struct TsPacket {
    std::uint16_t pid = 0;
    bool unit_start = false;
    bool random_access = false;
    std::string_view payload;
};

// Goes through an unsigned byte because char may be signed, and a negative value would spoil the
// shifts and comparisons. There is no bounds check here, so callers check the size first.
std::uint8_t byte_at(std::string_view s, std::size_t at) { return static_cast<std::uint8_t>(s[at]); }

std::uint16_t be16(std::string_view s, std::size_t at) {
    return static_cast<std::uint16_t>((byte_at(s, at) << 8) | byte_at(s, at + 1));
}

// Errored or scrambled packets, or an adaptation field longer than the packet, don't read.
std::optional<TsPacket> read_packet(std::string_view p) {
    if (byte_at(p, 0) != kSync || (byte_at(p, 1) & 0x80) != 0 || (byte_at(p, 3) & 0xC0) != 0) return std::nullopt;
    TsPacket packet{static_cast<std::uint16_t>(be16(p, 1) & 0x1FFF), (byte_at(p, 1) & 0x40) != 0, false, {}};
    const int control = (byte_at(p, 3) >> 4) & 3;
    std::size_t at = 4;
    // Bit 2 says an adaptation field comes before the payload, bit 1 that there is a payload.
    if ((control & 2) != 0) {
        const std::size_t length = byte_at(p, 4);
        // A length of 183 fills the packet: `at` becomes 188 and substr gives an empty payload.
        // With 184 it would be 189, past the end, and substr would throw.
        if (length > kPacketSize - 5) return std::nullopt;
        // The flags byte exists only when the field's length isn't 0.
        packet.random_access = length > 0 && (byte_at(p, 5) & 0x40) != 0;
        at = 5 + length;
    }
    if ((control & 1) != 0) packet.payload = p.substr(at);
    return packet;
}

// The entries of a table section that starts in this packet and ends in it, without their CRC.
std::optional<std::string_view> section_entries(std::string_view payload, std::uint8_t table_id,
                                                std::size_t fixed) {
    if (payload.empty()) return std::nullopt;
    const std::size_t pointer = byte_at(payload, 0);
    // Leaves at least three bytes after the pointer, enough for the table id and the section
    // length read below.
    if (pointer + 4 > payload.size()) return std::nullopt;
    const std::string_view section = payload.substr(1 + pointer);
    if (byte_at(section, 0) != table_id) return std::nullopt;
    // The length counts what follows its own field, including the 4-byte CRC. A program table with
    // one entry has 13: 5 fixed bytes, 4 of entry and 4 of CRC, so 4 bytes are returned from
    // offset 8.
    const std::size_t length = be16(section, 1) & 0x0FFF;
    if (length < fixed + 4 || 3 + length > section.size()) return std::nullopt;
    return section.substr(3 + fixed, length - fixed - 4);
}

// The first program's map PID.
std::optional<std::uint16_t> read_pat(std::string_view payload) {
    auto entries = section_entries(payload, 0x00, 5);
    if (!entries) return std::nullopt;
    for (std::size_t at = 0; at + 4 <= entries->size(); at += 4) {
        // Program number 0 points to network information, not to a program's map.
        if (be16(*entries, at) != 0) return static_cast<std::uint16_t>(be16(*entries, at + 2) & 0x1FFF);
    }
    return std::nullopt;
}

std::optional<Kind> kind_of(std::uint8_t stream_type) {
    switch (stream_type) {
        case 0x1B:  // H.264
        case 0x24:  // HEVC
            return Kind::picture;
        case 0x0F:  // AAC in ADTS
            return Kind::sound;
        default:
            return std::nullopt;
    }
}

// The program's one picture and its sound tracks, numbered picture first, then the sound in table order.
std::optional<std::vector<Elementary>> read_pmt(std::string_view payload) {
    auto entries = section_entries(payload, 0x02, 9);
    if (!entries || payload.size() < 2) return std::nullopt;
    // The fixed part ends with the program's own descriptors, whose length it gives.
    const std::string_view section = payload.substr(1 + byte_at(payload, 0));
    // The 9 fixed bytes follow the 3-byte start, so this length is in bytes 10 and 11.
    // section_entries has already shown that they are there.
    const std::size_t info = be16(section, 10) & 0x0FFF;
    if (info > entries->size()) return std::nullopt;
    std::vector<Elementary> streams;
    std::size_t pictures = 0;
    for (std::size_t at = info; at < entries->size();) {
        if (entries->size() - at < 5) return std::nullopt;
        auto kind = kind_of(byte_at(*entries, at));
        // One unknown stream type refuses the whole program, so the list can't silently lack a
        // track.
        if (!kind) return std::nullopt;
        pictures += *kind == Kind::picture ? 1 : 0;
        streams.push_back({static_cast<std::uint16_t>(be16(*entries, at + 1) & 0x1FFF), *kind, 0});
        at += 5 + (be16(*entries, at + 3) & 0x0FFF);
    }
    if (pictures != 1) return std::nullopt;
    std::size_t sound = 1;
    // A table listing sound, picture, sound is numbered 1, 0, 2.
    for (auto& s : streams) s.stream = s.kind == Kind::picture ? 0 : sound++;
    return streams;
}

// The 33 bits are spread over five bytes as groups of 3, 15 and 15, each followed by a marker bit
// that the masks and the last shift drop. The first term needs 64 bits before its shift. Bytes 21
// 00 05 BF 21 (hex) give 65536 + 24448 + 16 = 90000, one second.
std::int64_t read_timestamp(std::string_view s, std::size_t at) {
    return (static_cast<std::int64_t>(byte_at(s, at) & 0x0E) << 29) | (std::int64_t{byte_at(s, at + 1)} << 22) |
           (std::int64_t{byte_at(s, at + 2) & 0xFE} << 14) | (std::int64_t{byte_at(s, at + 3)} << 7) |
           (byte_at(s, at + 4) >> 1);
}

struct PesStart {
    std::int64_t pts = 0;
    std::string_view rest;  // the payload after the header
};

// Every PES of ours carries a presentation time in a header that fits its first transport packet.
std::optional<PesStart> read_pes_header(std::string_view payload) {
    // 14 bytes are the 9 fixed ones plus the 5 of the presentation time, so read_timestamp at
    // offset 9 stays inside the payload.
    if (payload.size() < 14 || be16(payload, 0) != 0 || byte_at(payload, 2) != 1) return std::nullopt;
    if ((byte_at(payload, 7) & 0x80) == 0) return std::nullopt;
    // Byte 8 counts the optional header bytes after the first 9. With just a presentation time it
    // is 5, and the stream data starts at 14.
    const std::size_t header = 9 + std::size_t{byte_at(payload, 8)};
    if (header < 14 || header > payload.size()) return std::nullopt;
    return PesStart{read_timestamp(payload, 9), payload.substr(header)};
}

// Each ADTS frame is a packet; those after a PES's first take its time plus the samples before them.
bool add_adts_frames(std::string_view payload, std::int64_t ticks, std::size_t stream, std::vector<Raw>& out) {
    // Offsets come from the running sample count instead of adding up rounded durations, which
    // would drift. At 44100 Hz the frames start at 0, 2090 and 4180 ticks, though each lasts 2089
    // after the division.
    std::int64_t samples = 0;
    for (std::size_t at = 0; at < payload.size();) {
        if (payload.size() - at < kAdtsHeader) return false;
        // The mask checks the rest of the sync word and the layer bits, and ignores the MPEG
        // version and the bit that tells whether a CRC follows.
        if (byte_at(payload, at) != 0xFF || (byte_at(payload, at + 1) & 0xF6) != 0xF0) return false;
        const std::size_t rate_index = (byte_at(payload, at + 2) >> 2) & 0x0F;
        if (rate_index >= std::size(kAdtsRates)) return false;
        const std::size_t length = (std::size_t{byte_at(payload, at + 3) & 3u} << 11) |
                                   (std::size_t{byte_at(payload, at + 4)} << 3) | (byte_at(payload, at + 5) >> 5);
        // The 13-bit length includes the header. Refusing less than 7 also guarantees that the
        // loop moves on, and the second test keeps the frame inside the payload.
        if (length < kAdtsHeader || length > payload.size() - at) return false;
        const std::int64_t rate = kAdtsRates[rate_index];
        // The low two bits hold the number of 1024-sample blocks minus one.
        const std::int64_t frame = kAacFrameSamples * ((byte_at(payload, at + 6) & 3) + 1);
        const auto offset = std::llround(static_cast<double>(samples) * kTicksPerSec / static_cast<double>(rate));
        out.push_back({stream, ticks + offset, frame * 90'000 / rate, true});
        samples += frame;
        at += length;
    }
    return true;
}

// The usual gap between pictures shown one after another: how long each shows.
std::int64_t picture_length(const std::vector<Raw>& raws) {
    std::vector<std::int64_t> times;
    for (const auto& r : raws) {
        if (r.stream == 0) times.push_back(r.ticks);
    }
    // Pictures may be stored in decoding order, so the gaps are measured between sorted times.
    std::sort(times.begin(), times.end());
    std::vector<std::int64_t> gaps;
    for (std::size_t i = 1; i < times.size(); ++i) {
        if (times[i] > times[i - 1]) gaps.push_back(times[i] - times[i - 1]);
    }
    if (gaps.empty()) return 0;
    // The middle gap isn't swayed by a dropped picture: times 0, 1500, 3000 and 6000 have gaps
    // 1500, 1500 and 3000, which gives 1500. A lone picture has no gap and gets 0.
    std::nth_element(gaps.begin(), gaps.begin() + static_cast<std::ptrdiff_t>(gaps.size() / 2), gaps.end());
    return gaps[gaps.size() / 2];
}

// Works in two stages, told apart by whether `streams_` is empty: on_tables until the map is read,
// on_stream afterwards. Call packets() only after read() answered true, since it needs at least
// one packet.
class Reader {
public:
    bool read(std::string_view bytes);
    std::vector<Packet> packets() const;

private:
    bool on_packet(const TsPacket& packet);
    bool on_tables(const TsPacket& packet);
    bool on_stream(const Elementary& stream, const TsPacket& packet);
    bool close_sound(const Elementary& stream);
    std::int64_t unwrapped(std::int64_t pts);

    std::optional<std::uint16_t> pmt_pid_;
    std::vector<Elementary> streams_;
    // Slot 0 belongs to the picture and is never opened.
    std::vector<OpenPes> sound_;  // by stream number
    // One bit for each 13-bit PID, so a masked PID is always a valid index.
    std::bitset<8192> seen_before_map_;
    std::optional<std::int64_t> first_pts_;
    std::vector<Raw> raws_;
};

bool Reader::read(std::string_view bytes) {
    if (bytes.empty() || bytes.size() % kPacketSize != 0) return false;
    for (std::size_t at = 0; at < bytes.size(); at += kPacketSize) {
        auto packet = read_packet(bytes.substr(at, kPacketSize));
        if (!packet || !on_packet(*packet)) return false;
    }
    // A sound PES is closed by the start of the next one, so the last of each track is still open
    // here.
    for (const auto& s : streams_) {
        if (s.kind == Kind::sound && !close_sound(s)) return false;
    }
    return !streams_.empty() && std::any_of(raws_.begin(), raws_.end(), [](const Raw& r) { return r.stream == 0; });
}

bool Reader::on_packet(const TsPacket& packet) {
    if (streams_.empty()) return on_tables(packet);
    for (const auto& s : streams_) {
        if (s.pid == packet.pid) return on_stream(s, packet);
    }
    // Other PIDs are skipped, which includes tables repeated later in the segment.
    return true;
}

// Until the program's map is read; a stream's packet before it would have been missed.
bool Reader::on_tables(const TsPacket& packet) {
    if (packet.pid == kPatPid && packet.unit_start && !pmt_pid_) {
        pmt_pid_ = read_pat(packet.payload);
        return pmt_pid_.has_value();
    }
    if (pmt_pid_ && packet.pid == *pmt_pid_ && packet.unit_start) {
        auto streams = read_pmt(packet.payload);
        if (!streams) return false;
        for (const auto& s : *streams) {
            // A packet seen before the map can't be recovered in this single pass, and going on
            // would give a list without it.
            if (seen_before_map_[s.pid]) return false;
        }
        streams_ = std::move(*streams);
        sound_.resize(streams_.size() + 1);
        return true;
    }
    // Null packets are padding and belong to no stream.
    if (packet.pid != kNullPid) seen_before_map_[packet.pid] = true;
    return true;
}

bool Reader::on_stream(const Elementary& stream, const TsPacket& packet) {
    OpenPes& sound = sound_[stream.stream];
    // The rest of a picture isn't needed, as its time and key flag come from the first packet.
    // Sound bytes that arrive before the track's first PES start are dropped.
    if (!packet.unit_start) {
        if (stream.kind == Kind::sound && sound.open) sound.payload.append(packet.payload);
        return true;
    }
    // Must come before the new PES overwrites the payload. It also means sound frames enter
    // `raws_` when their PES closes, so they can follow pictures that began after them.
    if (stream.kind == Kind::sound && !close_sound(stream)) return false;
    auto pes = read_pes_header(packet.payload);
    if (!pes) return false;
    const std::int64_t ticks = unwrapped(pes->pts);
    if (stream.kind == Kind::picture) {
        raws_.push_back({0, ticks, 0, packet.random_access});
    } else {
        sound.open = true;
        sound.ticks = ticks;
        sound.payload.assign(pes->rest);
    }
    return true;
}

bool Reader::close_sound(const Elementary& stream) {
    OpenPes& sound = sound_[stream.stream];
    if (!sound.open) return true;
    sound.open = false;
    return add_adts_frames(sound.payload, sound.ticks, stream.stream, raws_);
}

// Time stamps count modulo 2^33; each is taken as the nearest to the first one read.
std::int64_t Reader::unwrapped(std::int64_t pts) {
    if (!first_pts_) first_pts_ = pts;
    // The mask gives the forward distance modulo 2^33. With a first stamp of 8589934000, a stamp
    // of 408 lies past the wrap and gives 1000. One 1500 ticks before the first gives 2^33 - 1500,
    // which the next line turns into -1500.
    std::int64_t difference = (pts - *first_pts_) & (kPtsRange - 1);
    if (difference >= kPtsRange / 2) difference -= kPtsRange;
    return difference;
}

std::vector<Packet> Reader::packets() const {
    // The earliest packet may be a sound frame or a picture stored later, so the first entry can't
    // be assumed to be time zero.
    std::int64_t earliest = raws_.front().ticks;
    for (const auto& r : raws_) earliest = std::min(earliest, r.ticks);
    const std::int64_t picture = picture_length(raws_);
    std::vector<Packet> packets;
    packets.reserve(raws_.size());
    for (const auto& r : raws_) {
        packets.push_back({r.stream, static_cast<double>(r.ticks - earliest) / kTicksPerSec,
                           static_cast<double>(r.stream == 0 ? picture : r.duration) / kTicksPerSec, r.key});
    }
    return packets;
}

}  // namespace

std::optional<std::vector<Packet>> read_ts_packets(std::string_view bytes) {
    Reader reader;
    if (!reader.read(bytes)) return std::nullopt;
    return reader.packets();
}

}  // namespace tickreel::clips
