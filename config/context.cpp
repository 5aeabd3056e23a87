/*
 * Assembles the start-up context and decodes the window icon. make_context loads the
 * configuration, then picks an icon from the PNG table linked into the executable. A failing
 * configuration ends it with that error, while a missing or undecodable icon only leaves the icon
 * field empty.
 */
#include "config/context.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "shell/gobject.h"

namespace tolv::config {

namespace generated {
struct BinaryBlob {
  const char* name;
  const unsigned char* data;
  size_t size;
};
extern const BinaryBlob kIconGroup[];
}  // namespace generated

std::vector<IconImage> builtin_icon_group() {
  std::vector<IconImage> out;
  // The table carries no count; an entry with a null name ends it.
  for (const auto* b = generated::kIconGroup; b->name; ++b) {
    // names are icon-<size>.png
    std::string n = b->name;
    // In "icon-32.png" the dash is at 4, so atoi starts at "32.png" and stops at the dot.
    int size = std::atoi(n.c_str() + n.find('-') + 1);
    out.push_back({size, b->data, b->size});
  }
  return out;
}

namespace {
using Pixbuf = shell::GPtr<GdkPixbuf>;

Pixbuf decode_png(const IconImage& img) {
  GInputStream* in = g_memory_input_stream_new_from_data(img.png, static_cast<gssize>(img.png_size), nullptr);
  GdkPixbuf* pb = gdk_pixbuf_new_from_stream(in, nullptr, nullptr);
  g_object_unref(in);
  return Pixbuf(pb);
}
}  // namespace

std::optional<RgbaImage> load_window_icon(const std::vector<IconImage>& group, int system_size) {
  if (system_size <= 0) system_size = 32;
  const IconImage* pick = nullptr;
  // The smallest image that is large enough wins: from 16, 48 and 256, a request for 32 picks 48.
  // A request for 512 finds none, so the loop after it takes the largest, 256, which is scaled up.
  for (const auto& img : group)
    if (img.size >= system_size && (!pick || img.size < pick->size)) pick = &img;
  if (!pick)
    for (const auto& img : group)
      if (!pick || img.size > pick->size) pick = &img;
  if (!pick) return std::nullopt;
  Pixbuf pb = decode_png(*pick);
  if (!pb) return std::nullopt;
  if (gdk_pixbuf_get_width(pb.get()) != system_size || gdk_pixbuf_get_height(pb.get()) != system_size)
    pb.reset(gdk_pixbuf_scale_simple(pb.get(), system_size, system_size, GDK_INTERP_HYPER));
  if (!pb) return std::nullopt;
  // The copy below needs four channels, so an image without alpha gets an opaque one.
  Pixbuf rgba(gdk_pixbuf_get_has_alpha(pb.get()) ? GDK_PIXBUF(g_object_ref(pb.get()))
                                                  : gdk_pixbuf_add_alpha(pb.get(), FALSE, 0, 0, 0));
  RgbaImage out;
  out.width = gdk_pixbuf_get_width(rgba.get());
  out.height = gdk_pixbuf_get_height(rgba.get());
  // Pixbuf rows may end in padding, so the stride can exceed width * 4; copying row by row leaves
  // the padding out.
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* px = gdk_pixbuf_read_pixels(rgba.get());
  out.pixels.resize(static_cast<size_t>(out.width) * out.height * 4);
  for (int y = 0; y < out.height; ++y)
    std::copy_n(px + static_cast<size_t>(y) * stride, out.width * 4, out.pixels.data() + static_cast<size_t>(y) * out.width * 4);
  return out;
}

Result<ApplicationContext> make_context(EmbeddedFiles assets) {
  TOLV_TRY(cfg, make_app_configuration());
  // Copies from cfg, so it has to come before cfg is moved into the result.
  PackageInfo pkg{cfg.product_name, cfg.version, "brenvoldt", cfg.description, cfg.short_name};
  auto group = builtin_icon_group();
  auto icon = load_window_icon(group, 32);
  return ApplicationContext{std::move(cfg), std::move(assets), std::move(icon), std::move(pkg), std::move(group)};
}

}  // namespace tolv::config
