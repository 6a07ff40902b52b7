// Build-time tool for the application icon.
//   icon_rgba decode <32x32.png> <out.cpp>   the image as 32 x 32 RGBA bytes in a C++ source
//   icon_rgba render <in.svg> <size> <out.png>   draws the artwork at one size
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// Returns the failing exit status, so callers can report and leave with a single `return
// die(...)`.
static int die(const std::string& message) {
  std::fprintf(stderr, "icon_rgba: %s\n", message.c_str());
  return 1;
}

static int decode(const char* in, const char* out) {
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(in, &error);
  if (!pixbuf) return die(std::string(in) + ": " + error->message);
  if (gdk_pixbuf_get_width(pixbuf) != 32 || gdk_pixbuf_get_height(pixbuf) != 32)
    return die(std::string(in) + " is not 32 x 32 pixels");
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return die("expected 8 bits per sample");
  GdkPixbuf* rgba =
      gdk_pixbuf_get_has_alpha(pixbuf) ? g_object_ref(pixbuf) : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  int stride = gdk_pixbuf_get_rowstride(rgba);

  std::string text =
      "// Generated at build time from icons/32x32.png: 32 x 32 RGBA, rows top to bottom.\n"
      "namespace tw::generated {\nextern const unsigned char kWindowIconRgba[4096] = {";
  char buf[8];
  for (int y = 0; y < 32; ++y) {
    text += "\n ";
    for (int x = 0; x < 32 * 4; ++x) {
      std::snprintf(buf, sizeof buf, "%u,", pixels[y * stride + x]);
      text += buf;
    }
  }
  text += "\n};\n}  // namespace tw::generated\n";
  std::string tmp = std::string(out) + ".tmp";
  std::ofstream(tmp, std::ios::binary) << text;
  if (std::rename(tmp.c_str(), out) != 0) return die(std::string("cannot write ") + out);
  g_object_unref(rgba);
  g_object_unref(pixbuf);
  return 0;
}

static int render(const char* in, int size, const char* out) {
  GError* error = nullptr;
  // The image is scaled to fit a square of `size` pixels with its proportions kept, so artwork
  // that is not square comes out smaller on one side.
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file_at_size(in, size, size, &error);
  if (!pixbuf) return die(std::string(in) + ": " + error->message);
  if (!gdk_pixbuf_save(pixbuf, out, "png", &error, nullptr)) return die(std::string(out) + ": " + error->message);
  g_object_unref(pixbuf);
  return 0;
}

int main(int argc, char** argv) {
  // argc includes the program's name and the mode, so decode needs 4 and render 5.
  if (argc == 4 && std::strcmp(argv[1], "decode") == 0) return decode(argv[2], argv[3]);
  if (argc == 5 && std::strcmp(argv[1], "render") == 0) return render(argv[2], std::atoi(argv[3]), argv[4]);
  return die("usage: icon_rgba decode <png> <out.cpp> | render <svg> <size> <out.png>");
}
