/*
 * Draws a cairo image surface at another size and encodes the result as a JPEG through gdk-pixbuf.
 * A picture owns its surface from adoption to destruction, and jpeg() only reads it: it draws into
 * a fresh surface, copies that into packed RGB bytes and hands these to the encoder. The fresh
 * surface is freed as soon as its bytes are copied.
 */
#include "platform/picture.h"

#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tickreel::platform {

namespace {

cairo_surface_t* as_surface(void* s) { return static_cast<cairo_surface_t*>(s); }

// The caller owns the result and must check its status: when creation fails, cairo gives a surface
// in an error state rather than null, and drawing on it does nothing.
cairo_surface_t* scaled_copy(cairo_surface_t* source, int width, int height) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    cairo_t* cr = cairo_create(out);
    // Each axis has its own factor because each side was rounded on its own: 101 by 50 at 0.5
    // becomes 51 by 25, so x scales by 51/101 and y by 25/50.
    cairo_scale(cr, static_cast<double>(width) / cairo_image_surface_get_width(source),
                static_cast<double>(height) / cairo_image_surface_get_height(source));
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    // Pending drawing must reach the pixels before rgb_bytes reads them directly.
    cairo_surface_flush(out);
    return out;
}

// Cairo keeps pixels as native-endian 32-bit words (xRGB); the JPEG encoder takes RGB bytes.
std::vector<guchar> rgb_bytes(cairo_surface_t* surface) {
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    std::vector<guchar> rgb(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        // Rows lie `stride` bytes apart, which may be more than width * 4, so the start of a row
        // is counted in bytes.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = row[x];
            guchar* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            out[0] = (p >> 16) & 0xFF;
            out[1] = (p >> 8) & 0xFF;
            out[2] = p & 0xFF;
        }
    }
    return rgb;
}

Result<std::string> encode_jpeg(std::vector<guchar>& rgb, int width, int height, int quality) {
    // The pixbuf borrows `rgb` without copying it and gets no destroy function, so the vector must
    // outlive it.
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height, width * 3, nullptr, nullptr);
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    const std::string q = std::to_string(std::clamp(quality, 0, 100));
    const gboolean saved =
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", &error, "quality", q.c_str(), nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string why = error ? error->message : "the JPEG encoder failed";
        if (error) g_error_free(error);
        return fail(why);
    }
    std::string out(buffer, size);
    g_free(buffer);
    return out;
}

}  // namespace

std::shared_ptr<const Picture> Picture::adopt_cairo_surface(void* surface) {
    return std::shared_ptr<const Picture>(new Picture(surface));
}

Picture::~Picture() { cairo_surface_destroy(as_surface(surface_)); }

int Picture::width() const { return cairo_image_surface_get_width(as_surface(surface_)); }
int Picture::height() const { return cairo_image_surface_get_height(as_surface(surface_)); }

Result<std::string> Picture::jpeg(double scale, int quality) const {
    if (!std::isfinite(scale) || scale <= 0) return fail("the picture can't be drawn at that scale");
    const int width = std::max(1, static_cast<int>(std::lround(this->width() * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(this->height() * scale)));
    // Cairo image surfaces go no further than 32767 pixels a side.
    if (width > 32'767 || height > 32'767) return fail("the picture would be too large");
    cairo_surface_t* scaled = scaled_copy(as_surface(surface_), width, height);
    if (cairo_surface_status(scaled) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(scaled);
        return fail("the picture couldn't be drawn smaller");
    }
    auto rgb = rgb_bytes(scaled);
    cairo_surface_destroy(scaled);
    return encode_jpeg(rgb, width, height, quality);
}

}  // namespace tickreel::platform
