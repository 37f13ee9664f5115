#pragma once
// Whether a web view has drawn anything yet. WebKit tells no one when the
// page's first frame reaches the toolkit (the page's animation frames run
// seconds earlier when it draws with the GPU but there is none), so the
// view's own drawing is looked at. In a header of its own, so that the
// benchmark's bare window takes the same moment as the host.

#include <cairo.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>

namespace velmora::host {

// Draws the view, from its "draw" handler, through a group of its own, and
// says whether that held a pixel that is not fully transparent (a drawing
// without transparency counts as drawn). The handler then returns TRUE: the
// view's own drawing is done. Main thread.
inline bool draw_view_checked(GtkWidget* view, cairo_t* cairo) {
  cairo_push_group(cairo);
  GTK_WIDGET_GET_CLASS(view)->draw(view, cairo);
  cairo_surface_t* group = cairo_get_group_target(cairo);
  cairo_surface_t* image = cairo_surface_map_to_image(group, nullptr);
  bool drawn = cairo_image_surface_get_format(image) != CAIRO_FORMAT_ARGB32;
  if (!drawn) {
    cairo_surface_flush(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int width = cairo_image_surface_get_width(image);
    const int height = cairo_image_surface_get_height(image);
    for (int y = 0; y < height && !drawn; ++y) {
      const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
      for (int x = 0; x < width && !drawn; ++x) drawn = (row[x] >> 24) != 0;
    }
  }
  cairo_surface_unmap_image(group, image);
  cairo_pop_group_to_source(cairo);
  cairo_paint(cairo);
  return drawn;
}

}  // namespace velmora::host
