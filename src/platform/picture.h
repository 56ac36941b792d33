// A picture held in memory (the viewer's snapshot), and JPEGs of it drawn at a smaller scale.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"

namespace tickreel::platform {

class Picture {
public:
    // Takes over a cairo image surface (a cairo_surface_t*, so callers need no cairo header).
    static std::shared_ptr<const Picture> adopt_cairo_surface(void* surface);
    ~Picture();
    Picture(const Picture&) = delete;
    Picture& operator=(const Picture&) = delete;

    int width() const;
    int height() const;
    // The picture drawn at `scale` (each side rounded, at least one pixel) as a JPEG of `quality` (0-100).
    Result<std::string> jpeg(double scale, int quality) const;

private:
    explicit Picture(void* surface) : surface_(surface) {}
    void* surface_;
};

}  // namespace tickreel::platform
