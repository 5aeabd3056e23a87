// TIFF, WebP and HEIC/HEIF decoding, for photos exported in those formats.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>

#include "galleries/image.h"

namespace tolv::galleries {

namespace {

// ---- TIFF, read from memory ----

struct TiffMem {
  const std::vector<uint8_t>* data;
  toff_t pos;
};

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* m = static_cast<TiffMem*>(h);
  if (m->pos >= m->data->size() || n <= 0) return 0;
  size_t take = std::min<size_t>(size_t(n), m->data->size() - m->pos);
  std::memcpy(buf, m->data->data() + m->pos, take);
  m->pos += take;
  return tmsize_t(take);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* m = static_cast<TiffMem*>(h);
  toff_t base = whence == SEEK_CUR ? m->pos : whence == SEEK_END ? toff_t(m->data->size()) : 0;
  m->pos = base + off;
  return m->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<TiffMem*>(h)->data->size(); }
int tiff_map(thandle_t, void**, toff_t*) { return 0; }
void tiff_unmap(thandle_t, void*, toff_t) {}

// libtiff reports through a handler; the last error of this thread becomes the answer.
thread_local std::string tiff_error;
int tiff_on_error(TIFF*, void*, const char*, const char* fmt, va_list ap) {
  char buf[400];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  tiff_error = buf;
  return 1;
}
int tiff_on_warning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

Result<Decoded> tiff_core(const std::vector<uint8_t>& data, const DecodeOptions& opt, bool header_only) {
  TiffMem mem{&data, 0};
  tiff_error = "not a TIFF file";
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetErrorHandlerExtR(options, tiff_on_error, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, tiff_on_warning, nullptr);
  TIFF* tif = TIFFClientOpenExt("photo", "rm", &mem, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size, tiff_map,
                                tiff_unmap, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return fail(tiff_error);
  uint32_t w = 0, h = 0;
  uint16_t orientation = ORIENTATION_TOPLEFT;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orientation);
  Decoded d;
  d.source_width = w;
  d.source_height = h;
  // The reader below brings every orientation to top-left except the transposed ones (5 to 8).
  d.orientation = orientation >= 5 && orientation <= 8 ? int(orientation) : 1;
  if (w == 0 || h == 0) {
    TIFFClose(tif);
    return fail("the TIFF file has no picture size");
  }
  if (uint64_t(w) * h > kMaxPixels) {
    TIFFClose(tif);
    return fail(too_large_text(w, h));
  }
  if (header_only) {
    TIFFClose(tif);
    return d;
  }
  uint32_t icc_len = 0;
  void* icc = nullptr;
  std::vector<uint8_t> profile;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_len, &icc) && icc && icc_len >= 128 &&
      std::memcmp(static_cast<uint8_t*>(icc) + 16, "RGB ", 4) == 0)
    profile.assign(static_cast<uint8_t*>(icc), static_cast<uint8_t*>(icc) + icc_len);
  std::vector<uint32_t> raster(size_t(w) * h);
  int read_ok = TIFFReadRGBAImageOriented(tif, w, h, raster.data(), ORIENTATION_TOPLEFT, 0);
  TIFFClose(tif);
  if (!read_ok) return fail(tiff_error);
  int ch = opt.keep_alpha ? 4 : 3;
  d.image = Image(w, h, ch);
  d.image.icc = std::move(profile);
  uint8_t* out = d.image.pixels.data();
  for (uint32_t px : raster) {
    uint8_t a = uint8_t(TIFFGetA(px));
    // The reader answers premultiplied colours; photos want them straight.
    auto straight = [a](uint32_t c) { return a == 0 || a == 255 ? uint8_t(c) : uint8_t(std::min<uint32_t>(255, (c * 255 + a / 2) / a)); };
    *out++ = straight(TIFFGetR(px));
    *out++ = straight(TIFFGetG(px));
    *out++ = straight(TIFFGetB(px));
    if (ch == 4) *out++ = a;
  }
  return d;
}

// ---- WebP ----

Result<Decoded> webp_core(const std::vector<uint8_t>& data, const DecodeOptions& opt, bool header_only) {
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK) return fail("not a WebP file");
  Decoded d;
  d.source_width = uint32_t(f.width);
  d.source_height = uint32_t(f.height);
  if (uint64_t(f.width) * uint64_t(f.height) > kMaxPixels) return fail(too_large_text(f.width, f.height));
  if (header_only) return d;
  int ch = opt.keep_alpha ? 4 : 3;
  d.image = Image(uint32_t(f.width), uint32_t(f.height), ch);
  size_t stride = size_t(f.width) * ch;
  uint8_t* ok = ch == 4 ? WebPDecodeRGBAInto(data.data(), data.size(), d.image.pixels.data(), d.image.pixels.size(), int(stride))
                        : WebPDecodeRGBInto(data.data(), data.size(), d.image.pixels.data(), d.image.pixels.size(), int(stride));
  if (!ok) return fail(f.has_animation ? "animated WebP files aren't supported" : "the WebP file is damaged");
  return d;
}

// ---- HEIC / HEIF ----

Result<Decoded> heif_core(const std::vector<uint8_t>& data, const DecodeOptions& opt, bool header_only) {
  heif_context* ctx = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* img = nullptr;
  auto done = [&] {
    if (img) heif_image_release(img);
    if (handle) heif_image_handle_release(handle);
    heif_context_free(ctx);
  };
  heif_error e = heif_context_read_from_memory_without_copy(ctx, data.data(), data.size(), nullptr);
  if (e.code == heif_error_Ok) e = heif_context_get_primary_image_handle(ctx, &handle);
  if (e.code != heif_error_Ok) {
    std::string why = e.message;
    done();
    return fail(why);
  }
  // The handle's size is the upright one: decoding applies the file's rotation and mirroring.
  uint32_t w = uint32_t(heif_image_handle_get_width(handle)), h = uint32_t(heif_image_handle_get_height(handle));
  Decoded d;
  d.source_width = w;
  d.source_height = h;
  if (uint64_t(w) * h > kMaxPixels) {
    done();
    return fail(too_large_text(w, h));
  }
  if (header_only) {
    done();
    return d;
  }
  int ch = opt.keep_alpha ? 4 : 3;
  e = heif_decode_image(handle, &img, heif_colorspace_RGB, ch == 4 ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                        nullptr);
  if (e.code != heif_error_Ok) {
    std::string why = e.message;
    done();
    return fail(why);
  }
  int stride = 0;
  const uint8_t* plane = heif_image_get_plane_readonly(img, heif_channel_interleaved, &stride);
  uint32_t iw = uint32_t(heif_image_get_width(img, heif_channel_interleaved));
  uint32_t ih = uint32_t(heif_image_get_height(img, heif_channel_interleaved));
  if (!plane || iw == 0 || ih == 0 || uint64_t(iw) * ih > kMaxPixels || stride < int(iw * ch)) {
    done();
    return fail("the HEIC file is damaged");
  }
  d.image = Image(iw, ih, ch);
  for (uint32_t y = 0; y < ih; ++y) std::memcpy(d.image.row(y), plane + size_t(y) * size_t(stride), size_t(iw) * ch);
  done();
  return d;
}

}  // namespace

PhotoFormat sniff_format(const std::vector<uint8_t>& d) {
  auto at = [&](size_t off, const char* s) { return d.size() >= off + std::strlen(s) && std::memcmp(d.data() + off, s, std::strlen(s)) == 0; };
  if (d.size() >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF) return PhotoFormat::jpeg;
  if (at(0, "\x89PNG")) return PhotoFormat::png;
  if (at(0, "II*") || at(0, "MM\0*")) return PhotoFormat::tiff;
  if (at(0, "RIFF") && at(8, "WEBP")) return PhotoFormat::webp;
  if (at(4, "ftyp")) {
    for (const char* brand : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1"})
      if (at(8, brand)) return PhotoFormat::heif;
  }
  return PhotoFormat::unknown;
}

Result<Decoded> decode_tiff(const std::vector<uint8_t>& data, const DecodeOptions& opt) { return tiff_core(data, opt, false); }
Result<Decoded> decode_webp(const std::vector<uint8_t>& data, const DecodeOptions& opt) { return webp_core(data, opt, false); }
Result<Decoded> decode_heif(const std::vector<uint8_t>& data, const DecodeOptions& opt) { return heif_core(data, opt, false); }

Result<PictureSize> probe_other(PhotoFormat format, const std::vector<uint8_t>& data) {
  auto d = format == PhotoFormat::tiff ? tiff_core(data, {}, true)
           : format == PhotoFormat::webp ? webp_core(data, {}, true)
                                         : heif_core(data, {}, true);
  if (!d) return d.failure();
  if (d->orientation >= 5) return PictureSize{d->source_height, d->source_width};
  return PictureSize{d->source_width, d->source_height};
}

}  // namespace tolv::galleries
