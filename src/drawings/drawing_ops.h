// The changes the viewer makes to a list of drawings (add, remove, clear), which list a request works on
// (the buffer's or a saved replay's), and the work of the drawings routes with their answers.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/clock.h"
#include "base/refusal.h"
#include "buffer/buffer.h"
#include "drawings/drawing.h"
#include "drawings/drawings_store.h"
#include "kept/kept_library.h"

namespace tickreel::drawings {

inline constexpr std::size_t kMaxOps = 100;
inline constexpr std::size_t kMaxRemovedIds = 300;

// What the drawings work reads; start-up makes them, none is null.
struct DrawingsParts {
    std::shared_ptr<Drawings> drawings;
    std::shared_ptr<buffer::IndexCell> buffer_index;
    std::shared_ptr<const kept::LibraryCell> library;
    ClockRef clock;
};

// The list a request works on: its file, clock ("wall" or "clip"), cap, and the moments [lo, hi] at which a
// drawing may start or a clear be aimed.
struct DrawingsTarget {
    std::filesystem::path path;
    std::string clock;
    std::size_t max = kBufferMax;
    double lo = 1;
    double hi = 0;
    bool is_buffer = true;
};

// The buffer without a kept id; a saved replay with one (an empty id included), or 404.
std::expected<DrawingsTarget, Refusal> resolve_target(const DrawingsParts& parts,
                                                      const std::optional<std::string>& kept_id);

struct AddOp {
    Drawing drawing;
};
struct RemoveOp {
    std::vector<std::string> ids;
};
struct ClearOp {
    std::optional<std::int64_t> at;
};
using DrawingOp = std::variant<AddOp, RemoveOp, ClearOp>;

// One operation of a request within [lo, hi], or the refusal's text.
std::expected<DrawingOp, std::string> read_op(const nlohmann::json& value, double lo, double hi);

// The list after the operations, applied to a copy in order; none when it would hold more than `max` after any.
std::optional<std::vector<Drawing>> apply_ops(std::span<const Drawing> current, std::span<const DrawingOp> ops,
                                              std::size_t max);

// GET: {"clock","drawings","max"} as JSON text.
std::expected<std::string, Refusal> run_get_drawings_task(const DrawingsParts& parts,
                                                          const std::optional<std::string>& kept_id);

// POST: applies the body's operations and keeps the list; the number of drawings it holds afterwards.
std::expected<std::size_t, Refusal> run_ops_task(const DrawingsParts& parts, const std::optional<std::string>& kept_id,
                                                 const nlohmann::json& body);

// The refusal of a body that isn't an operations request.
Refusal bad_ops_body();

}  // namespace tickreel::drawings
