/*
 * Records from a PulseAudio server through libpulse functions looked up at run time. Connection
 * forwards to Impl, which owns the main loop, the context and the record streams. Requests are
 * asynchronous, so each query starts an operation and turns the loop until a callback has filled a
 * local result or a limit passes. Callbacks run on the caller's thread, inside these methods.
 * Sound goes from the read callback through deliver to the function given to pump, while playback
 * changes and stream ends are kept in Impl until the caller collects them.
 */
#include "platform/pulse.h"

#include <pulse/pulseaudio.h>

#include <charconv>
#include <map>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "platform/shared_library.h"

namespace tickreel::pulse {

namespace {

// libpulse's functions, looked up when the first connection is opened: a run that records no sound never
// loads libpulse and the codecs and services it links, which would cost every start time and memory.
#define TICKREEL_PULSE_FUNCTIONS(X)        \
    X(pa_context_connect)                  \
    X(pa_context_disconnect)               \
    X(pa_context_errno)                    \
    X(pa_context_get_server_info)          \
    X(pa_context_get_sink_info_by_index)   \
    X(pa_context_get_sink_input_info)      \
    X(pa_context_get_sink_input_info_list) \
    X(pa_context_get_source_info_list)     \
    X(pa_context_get_state)                \
    X(pa_context_new_with_proplist)        \
    X(pa_context_set_state_callback)       \
    X(pa_context_set_subscribe_callback)   \
    X(pa_context_subscribe)                \
    X(pa_context_unref)                    \
    X(pa_mainloop_dispatch)                \
    X(pa_mainloop_free)                    \
    X(pa_mainloop_get_api)                 \
    X(pa_mainloop_new)                     \
    X(pa_mainloop_poll)                    \
    X(pa_mainloop_prepare)                 \
    X(pa_operation_cancel)                 \
    X(pa_operation_get_state)              \
    X(pa_operation_unref)                  \
    X(pa_proplist_free)                    \
    X(pa_proplist_gets)                    \
    X(pa_proplist_new)                     \
    X(pa_proplist_sets)                    \
    X(pa_stream_connect_record)            \
    X(pa_stream_disconnect)                \
    X(pa_stream_drop)                      \
    X(pa_stream_get_state)                 \
    X(pa_stream_new)                       \
    X(pa_stream_peek)                      \
    X(pa_stream_readable_size)             \
    X(pa_stream_set_monitor_stream)        \
    X(pa_stream_set_read_callback)         \
    X(pa_stream_set_state_callback)        \
    X(pa_stream_unref)                     \
    X(pa_strerror)

struct Libpulse {
#define TICKREEL_PULSE_MEMBER(name) decltype(&::name) name = nullptr;
    TICKREEL_PULSE_FUNCTIONS(TICKREEL_PULSE_MEMBER)
#undef TICKREEL_PULSE_MEMBER
};

constexpr std::string_view kLibpulseFile = "libpulse.so.0";

// Stops at the first function that can't be found, so callers get a complete table or an error.
// The handle isn't closed here, which keeps the pointers valid.
Result<Libpulse> load_libpulse() {
    auto library = platform::open_library(std::string(kLibpulseFile), kLibpulseFile);
    if (!library) return fail(library.error());
    Libpulse lib;
#define TICKREEL_PULSE_LOOK_UP(name)                                                               \
    if (auto found = platform::look_up_function(*library, #name, kLibpulseFile, lib.name); !found) \
        return fail(found.error());
    TICKREEL_PULSE_FUNCTIONS(TICKREEL_PULSE_LOOK_UP)
#undef TICKREEL_PULSE_LOOK_UP
    return lib;
}

#undef TICKREEL_PULSE_FUNCTIONS

// Loaded once; a failure is kept and told to every connection.
const Result<Libpulse>& loaded_libpulse() {
    static const Result<Libpulse> loaded = load_libpulse();
    return loaded;
}

// Only called once a connection found libpulse loaded.
const Libpulse& libpulse() { return *loaded_libpulse(); }

}  // namespace

namespace {


// Operations on a server that answers take a few ms; one that doesn't answer in this long is stuck.
constexpr std::chrono::milliseconds kAnswerLimit{1500};
// Chunks of 10 ms: the pipe writers run 100 ms behind, so every chunk finds its place in time.
constexpr std::uint32_t kFragmentBytes = 480 * 8;

// Four-byte floats on two channels make 8 bytes a frame. kFragmentBytes and the hole count in
// deliver rest on that size: 480 frames * 8 = 3840 bytes, and 480 / 48,000 s = 10 ms.
const pa_sample_spec kSpec{PA_SAMPLE_FLOAT32LE, 48'000, 2};

std::string prop(pa_proplist* list, const char* key) {
    const char* value = list ? libpulse().pa_proplist_gets(list, key) : nullptr;
    return value ? value : "";
}

// The whole text must be a decimal number: "1234" gives 1234, while "12a" stops short of the end
// and gives none, as does an empty string.
std::optional<std::int64_t> number(const std::string& text) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

}  // namespace

// Callbacks receive a raw pointer to this object, so its address must not change. Holding it by
// unique_ptr keeps it in place when ownership moves.
struct Connection::Impl {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    std::map<int, pa_stream*> streams;
    // The reverse of `streams`, because callbacks get only the stream pointer. connect_record and
    // forget change both maps together.
    std::map<pa_stream*, int> ids;
    int next_id = 1;
    bool playbacks_changed = false;
    std::vector<StreamEnd> ended;
    // Points at the caller's function during pump only; at other times it is null and deliver
    // drops what it reads.
    const std::function<void(const Chunk&)>* on_chunk = nullptr;
    bool delivered = false;

    // Callbacks go first, since disconnecting changes states and would otherwise call back into an
    // object being destroyed. The loop is freed last because the context and its streams work
    // through its API. The null tests matter when open fails half-way.
    ~Impl() {
        for (auto& [id, s] : streams) {
            libpulse().pa_stream_set_state_callback(s, nullptr, nullptr);
            libpulse().pa_stream_set_read_callback(s, nullptr, nullptr);
            libpulse().pa_stream_disconnect(s);
            libpulse().pa_stream_unref(s);
        }
        if (context) {
            libpulse().pa_context_set_state_callback(context, nullptr, nullptr);
            libpulse().pa_context_set_subscribe_callback(context, nullptr, nullptr);
            libpulse().pa_context_disconnect(context);
            libpulse().pa_context_unref(context);
        }
        if (loop) libpulse().pa_mainloop_free(loop);
    }

    std::string context_error() const { return libpulse().pa_strerror(libpulse().pa_context_errno(context)); }

    std::optional<std::string> lost() const {
        auto state = libpulse().pa_context_get_state(context);
        if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) return context_error();
        return std::nullopt;
    }

    // One round of the loop, waiting at most `wait`.
    void iterate(std::chrono::microseconds wait) {
        // A negative timeout would make the poll block without limit, so the wait is clamped to 0,
        // which handles what is pending and returns.
        if (libpulse().pa_mainloop_prepare(loop, static_cast<int>(std::max<std::int64_t>(0, wait.count()))) < 0) return;
        if (libpulse().pa_mainloop_poll(loop) < 0) return;
        libpulse().pa_mainloop_dispatch(loop);
    }

    // Runs the loop until `done` holds, the connection fails or the limit passes.
    bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = SystemClock::instance().deadline_in(limit);
        // `done` is tested first, so an answer from the last round counts even if the limit passed
        // meanwhile. Each round waits only for what is left of one fixed deadline, so unrelated
        // events can't stretch it.
        while (!done()) {
            if (lost()) return false;
            if (deadline.passed()) return false;
            iterate(deadline.left());
        }
        return true;
    }

    Result<void> wait_for(pa_operation* op, const char* what) {
        if (!op) return fail(std::string("Can't ask the sound server for ") + what + ": " + context_error());
        bool done =
            run_until([op] { return libpulse().pa_operation_get_state(op) != PA_OPERATION_RUNNING; }, kAnswerLimit);
        // Request callbacks write into local variables of the calling method. Cancelling keeps a
        // late answer from reaching them after that method has returned.
        if (!done) libpulse().pa_operation_cancel(op);
        libpulse().pa_operation_unref(op);
        if (!done) {
            if (auto reason = lost()) return fail("The sound server connection was lost: " + *reason);
            return fail(std::string("The sound server didn't tell the ") + what + " in time");
        }
        return {};
    }

    // Empties the stream's buffer, as several fragments may be waiting. Each is lent to the
    // caller's function straight from libpulse's memory, so `samples` is valid only until
    // pa_stream_drop below and must be copied to be kept.
    void deliver(pa_stream* s) {
        auto id = ids.find(s);
        if (id == ids.end()) return;
        while (libpulse().pa_stream_readable_size(s) > 0) {
            const void* data = nullptr;
            std::size_t bytes = 0;
            if (libpulse().pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
            Chunk chunk;
            chunk.stream = id->second;
            // Null data with a length is a hole. For 3840 bytes, sound gives 3840 / 4 = 960
            // floats, and a hole gives 3840 / 8 = 480 frames.
            if (data) {
                chunk.samples = {static_cast<const float*>(data), bytes / sizeof(float)};
            } else {
                chunk.hole_frames = bytes / 8;
            }
            if (on_chunk) (*on_chunk)(chunk);
            delivered = true;
            // Holes must be dropped as well, or the next peek would return the same one again.
            libpulse().pa_stream_drop(s);
        }
    }

    // Opens a record stream on `device` and waits until the server accepts or refuses it. With
    // `sink_input` the stream takes only that playback stream from the monitor, which has to be
    // set before connecting.
    Result<int> connect_record(const std::string& device, std::optional<std::uint32_t> sink_input) {
        pa_stream* s = libpulse().pa_stream_new(context, "Tickreel recording", &kSpec, nullptr);
        if (!s) return fail("Can't make a record stream: " + context_error());
        if (sink_input && libpulse().pa_stream_set_monitor_stream(s, *sink_input) < 0) {
            libpulse().pa_stream_unref(s);
            return fail("Can't follow that playback stream: " + context_error());
        }
        pa_buffer_attr attr{};
        attr.maxlength = static_cast<std::uint32_t>(-1);
        attr.fragsize = kFragmentBytes;
        attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
        libpulse().pa_stream_set_read_callback(
            s, [](pa_stream* st, std::size_t, void* self) { static_cast<Impl*>(self)->deliver(st); }, this);
        libpulse().pa_stream_set_state_callback(
            s,
            [](pa_stream* st, void* self) {
                auto* impl = static_cast<Impl*>(self);
                auto state = libpulse().pa_stream_get_state(st);
                if (state != PA_STREAM_FAILED && state != PA_STREAM_TERMINATED) return;
                if (auto id = impl->ids.find(st); id != impl->ids.end()) {
                    impl->ended.push_back({id->second, impl->context_error()});
                }
            },
            this);
        // PA_STREAM_ADJUST_LATENCY asks the server to fit the device's latency to fragsize.
        // PA_STREAM_DONT_MOVE ties the stream to this device, so the server can't move it to
        // another.
        const int flags = PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE;
        const int id = next_id++;
        // Registered before connecting, because both callbacks find the id through these maps and
        // can run as soon as the loop turns.
        streams[id] = s;
        ids[s] = id;
        if (libpulse().pa_stream_connect_record(s, device.c_str(), &attr, static_cast<pa_stream_flags_t>(flags)) < 0) {
            std::string reason = context_error();
            forget(id);
            return fail(reason);
        }
        // Failure also ends the wait, so a refused stream is reported without using up the limit.
        // `ready` says only that the state settled, hence the second test of the state below.
        bool ready = run_until(
            [s] {
                auto state = libpulse().pa_stream_get_state(s);
                return state == PA_STREAM_READY || state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED;
            },
            kAnswerLimit);
        if (!ready || libpulse().pa_stream_get_state(s) != PA_STREAM_READY) {
            std::string reason = ready ? context_error() : "the sound server didn't open it in time";
            forget(id);
            // The state callback may have queued this stream's end, but the caller never got the
            // id, so the entry is removed.
            std::erase_if(ended, [id](const StreamEnd& e) { return e.stream == id; });
            return fail(reason);
        }
        return id;
    }

    // An unknown id is ignored, so a stream may be closed again after its end was reported.
    // Callbacks are cleared first so that disconnecting isn't queued as an end.
    void forget(int id) {
        auto it = streams.find(id);
        if (it == streams.end()) return;
        pa_stream* s = it->second;
        libpulse().pa_stream_set_state_callback(s, nullptr, nullptr);
        libpulse().pa_stream_set_read_callback(s, nullptr, nullptr);
        // A stream that failed or ended has nothing to disconnect, only a reference to give back.
        if (libpulse().pa_stream_get_state(s) == PA_STREAM_READY ||
            libpulse().pa_stream_get_state(s) == PA_STREAM_CREATING) {
            libpulse().pa_stream_disconnect(s);
        }
        libpulse().pa_stream_unref(s);
        ids.erase(s);
        streams.erase(it);
    }

    // In the callback, eol is 0 with an entry, positive at the end of the list and negative on an
    // error. A sink the server doesn't know thus leaves `monitor` empty.
    Result<std::string> monitor_of_sink(std::uint32_t sink) {
        std::optional<std::string> monitor;
        auto* op = libpulse().pa_context_get_sink_info_by_index(
            context, sink,
            [](pa_context*, const pa_sink_info* info, int eol, void* out) {
                if (eol == 0 && info && info->monitor_source_name) {
                    *static_cast<std::optional<std::string>*>(out) = info->monitor_source_name;
                }
            },
            &monitor);
        if (auto waited = wait_for(op, "outputs"); !waited) return std::unexpected(waited.error());
        if (!monitor) return fail("its output is gone");
        return *monitor;
    }

    Result<std::uint32_t> sink_of(std::uint32_t sink_input) {
        std::optional<std::uint32_t> sink;
        auto* op = libpulse().pa_context_get_sink_input_info(
            context, sink_input,
            [](pa_context*, const pa_sink_input_info* info, int eol, void* out) {
                if (eol == 0 && info) *static_cast<std::optional<std::uint32_t>*>(out) = info->sink;
            },
            &sink);
        if (auto waited = wait_for(op, "playback streams"); !waited) return std::unexpected(waited.error());
        if (!sink) return fail("the playback stream is gone");
        return *sink;
    }
};

Connection::Connection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Connection::~Connection() = default;

// The order is fixed: library, loop, context, connection, then the subscription, which needs a
// ready context. An early return destroys `impl`, which releases whatever was made so far.
Result<std::unique_ptr<Connection>> Connection::open(const std::string& client_name, std::chrono::milliseconds limit) {
    if (const auto& loaded = loaded_libpulse(); !loaded) return fail(loaded.error());
    auto impl = std::make_unique<Impl>();
    impl->loop = libpulse().pa_mainloop_new();
    if (!impl->loop) return fail("Can't make the sound server's event loop");
    pa_proplist* props = libpulse().pa_proplist_new();
    libpulse().pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, client_name.c_str());
    impl->context =
        libpulse().pa_context_new_with_proplist(libpulse().pa_mainloop_get_api(impl->loop), client_name.c_str(), props);
    libpulse().pa_proplist_free(props);
    if (!impl->context) return fail("Can't make a sound server connection");
    if (libpulse().pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        return fail(impl->context_error());
    }
    // Stays valid as the callback's argument after the move below, since moving the unique_ptr
    // leaves the object where it is.
    Impl* raw = impl.get();
    bool ready =
        raw->run_until([raw] { return libpulse().pa_context_get_state(raw->context) == PA_CONTEXT_READY; }, limit);
    if (!ready) {
        if (auto reason = raw->lost()) return fail(*reason);
        return fail("the sound server didn't answer in time");
    }
    libpulse().pa_context_set_subscribe_callback(
        raw->context,
        [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
            const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
            const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
            // Streams appearing or leaving count; changes to an existing one, such as its volume,
            // don't.
            if (facility == PA_SUBSCRIPTION_EVENT_SINK_INPUT && kind != PA_SUBSCRIPTION_EVENT_CHANGE) {
                static_cast<Impl*>(self)->playbacks_changed = true;
            }
        },
        raw);
    if (auto* op = libpulse().pa_context_subscribe(raw->context, PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) {
        libpulse().pa_operation_unref(op);
    }
    return std::unique_ptr<Connection>(new Connection(std::move(impl)));
}

Result<ServerInfo> Connection::server_info() {
    ServerInfo info;
    auto* op = libpulse().pa_context_get_server_info(
        impl_->context,
        [](pa_context*, const pa_server_info* i, void* out) {
            auto* o = static_cast<ServerInfo*>(out);
            if (!i) return;
            if (i->default_source_name) o->default_source = i->default_source_name;
            if (i->default_sink_name) o->default_sink = i->default_sink_name;
        },
        &info);
    if (auto waited = impl_->wait_for(op, "its defaults"); !waited) return std::unexpected(waited.error());
    return info;
}

Result<std::vector<SourceInfo>> Connection::sources() {
    std::vector<SourceInfo> out;
    auto* op = libpulse().pa_context_get_source_info_list(
        impl_->context,
        [](pa_context*, const pa_source_info* i, int eol, void* list) {
            if (eol != 0 || !i) return;
            SourceInfo s;
            s.name = i->name ? i->name : "";
            s.description = i->description ? i->description : "";
            s.monitor = i->monitor_of_sink != PA_INVALID_INDEX;
            // A source without an active port, or whose port state is unknown, counts as
            // available; only an explicit "no" rules it out.
            s.available = !(i->active_port && i->active_port->available == PA_PORT_AVAILABLE_NO);
            static_cast<std::vector<SourceInfo>*>(list)->push_back(std::move(s));
        },
        &out);
    if (auto waited = impl_->wait_for(op, "microphones"); !waited) return std::unexpected(waited.error());
    return out;
}

Result<std::vector<PlaybackInfo>> Connection::playbacks() {
    std::vector<PlaybackInfo> out;
    auto* op = libpulse().pa_context_get_sink_input_info_list(
        impl_->context,
        [](pa_context*, const pa_sink_input_info* i, int eol, void* list) {
            if (eol != 0 || !i) return;
            PlaybackInfo p;
            p.index = i->index;
            p.pid = number(prop(i->proplist, PA_PROP_APPLICATION_PROCESS_ID));
            p.binary = prop(i->proplist, PA_PROP_APPLICATION_PROCESS_BINARY);
            p.app_id = prop(i->proplist, "pipewire.access.portal.app_id");
            if (p.app_id.empty()) p.app_id = prop(i->proplist, "application.flatpak.id");
            p.name = prop(i->proplist, PA_PROP_APPLICATION_NAME);
            static_cast<std::vector<PlaybackInfo>*>(list)->push_back(std::move(p));
        },
        &out);
    if (auto waited = impl_->wait_for(op, "playback streams"); !waited) return std::unexpected(waited.error());
    return out;
}

// Goes from the playback stream to its output and on to that output's monitor, then records the
// monitor narrowed to this stream. Each of the three steps can wait up to kAnswerLimit, so the
// call may block for about 3 * 1500 ms = 4.5 s.
Result<int> Connection::record_playback(std::uint32_t sink_input) {
    auto sink = impl_->sink_of(sink_input);
    if (!sink) return std::unexpected(sink.error());
    auto monitor = impl_->monitor_of_sink(*sink);
    if (!monitor) return std::unexpected(monitor.error());
    return impl_->connect_record(*monitor, sink_input);
}

Result<int> Connection::record_source(const std::string& source) { return impl_->connect_record(source, std::nullopt); }

void Connection::close_stream(int stream) { impl_->forget(stream); }

void Connection::pump(std::chrono::milliseconds limit, const std::function<void(const Chunk&)>& on_chunk) {
    impl_->on_chunk = &on_chunk;
    impl_->delivered = false;
    const auto deadline = SystemClock::instance().deadline_in(limit);
    // Ends after the first round that delivered something; that round may hand over several
    // chunks, from more than one stream.
    while (!impl_->lost() && !impl_->delivered) {
        if (deadline.passed()) break;
        impl_->iterate(deadline.left());
    }
    impl_->on_chunk = nullptr;
}

// Reading clears the flag, so several changes between two calls are reported as one.
bool Connection::playbacks_changed() { return std::exchange(impl_->playbacks_changed, false); }

// Takes the queue, then releases the streams, so the returned ids are already closed and need no
// close_stream.
std::vector<StreamEnd> Connection::ended_streams() {
    auto ended = std::exchange(impl_->ended, {});
    for (const auto& e : ended) impl_->forget(e.stream);
    return ended;
}

std::optional<std::string> Connection::lost() const { return impl_->lost(); }

}  // namespace tickreel::pulse
