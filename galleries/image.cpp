/*
 * Decodes photos into 8-bit RGB or RGBA, turns them upright and codes them as JPEG, calling
 * libjpeg and libpng directly and passing TIFF, WebP and HEIF to their own decoders.
 * decode_file_into picks the decoder from the file's bytes; pixels fill Decoded::image or, when
 * DecodeOptions::rows is set and the layout allows it, go to that sink row by row. JpegRowWriter
 * takes such rows and needs begin, then row for each one, then finish, which writes the file. Both
 * libraries report errors by longjmp, so the core functions borrow their vectors from the caller
 * and return failure text in a char buffer.
 */
#include "galleries/image.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <jpeglib.h>
#include <jerror.h>
#include <png.h>

#include "shell/ascii.h"
#include "shell/huge_pages.h"

namespace tolv::galleries {

namespace {

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

// The figure comes from the same kMaxPixels the decoders test against, so text and limit stay in
// step; the division drops any fraction of a megapixel.
std::string too_large_text(uint64_t w, uint64_t h) {
  return "the picture is too large (" + std::to_string(w) + " × " + std::to_string(h) + " pixels; at most " +
         std::to_string(kMaxPixels / 1'000'000) + " megapixels are supported)";
}

namespace {

// Only RGB profiles fit the RGB copies we write.
bool is_rgb_profile(const uint8_t* p, size_t n) { return n >= 128 && std::memcmp(p + 16, "RGB ", 4) == 0; }

// ---- JPEG ----

struct JpegError {
  // Must stay the first member: libjpeg holds only a pointer to pub, and jpeg_fatal casts it back
  // to the whole JpegError.
  jpeg_error_mgr pub;
  jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit never returns, so control jumps to the setjmp of the function
// running the coder. That function must still be on the stack when this happens.
void jpeg_fatal(j_common_ptr c) {
  auto* e = reinterpret_cast<JpegError*>(c->err);
  (*c->err->format_message)(c, e->message);
  longjmp(e->jump, 1);
}

// Data that runs out, stops at a marker or can't be decoded would otherwise come out as a grey picture or a grey
// lower part; other warnings are harmless.
void jpeg_message(j_common_ptr c, int level) {
  // libjpeg passes -1 for a warning and 0 or more for trace messages.
  if (level >= 0) return;
  switch (c->err->msg_code) {
    case JWRN_JPEG_EOF:
    case JWRN_HIT_MARKER:
    case JWRN_MUST_RESYNC:
    case JWRN_HUFF_BAD_CODE:
    case JWRN_ARITH_BAD_CODE: jpeg_fatal(c); break;
    default: break;
  }
}

constexpr const char* kJpegDamaged = "the JPEG file is damaged";
constexpr const char* kJpegEndsEarly = "the JPEG file ends before its picture does";

// The CMYK line and the RGB row are separate because a CMYK picture sent to a sink needs both at
// once: four bytes a pixel in, three out.
struct JpegOut {
  Decoded* out;
  std::vector<uint8_t>* line;  // CMYK scanline
  bool header_only;
  std::vector<uint8_t>* rgb = nullptr;  // an RGB row on its way to DecodeOptions::rows
};

// Bytes are put together one by one, so p needs no alignment and the host's byte order doesn't
// matter: 01 12 reads as 0x0112 big-endian and 0x1201 little-endian. The caller has to make sure
// the bytes are there.
uint16_t rd16(const uint8_t* p, bool le) { return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t* p, bool le) {
  return le ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
            : uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// All C++ objects live in the caller: a longjmp out of libjpeg must not skip destructors.
bool jpeg_core(const std::vector<uint8_t>& data, const DecodeOptions& opt, JpegOut& o, char* msg) {
  jpeg_decompress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_fatal;
  err.pub.emit_message = jpeg_message;
  if (setjmp(err.jump)) {
    // The caller's msg must have room for at least JMSG_LENGTH_MAX characters, the size of
    // err.message.
    std::strcpy(msg, err.message);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
  // Markers have to be asked for before jpeg_read_header, which otherwise drops them. APP1 carries
  // Exif and APP2 the colour profile, which a header-only read has no use for.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  if (!o.header_only) jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
  jpeg_read_header(&cinfo, TRUE);
  Decoded& d = *o.out;
  d.source_width = cinfo.image_width;
  d.source_height = cinfo.image_height;
  for (auto* m = cinfo.marker_list; m; m = m->next)
    if (m->marker == JPEG_APP0 + 1) {
      // A file may hold several APP1 markers, as XMP uses them too. Since exif_orientation answers
      // 1 for whatever isn't Exif, the search goes on until a marker asks for a turn.
      int orient = exif_orientation(m->data, m->data_length);
      if (orient != 1) {
        d.orientation = orient;
        break;
      }
    }
  if (uint64_t(cinfo.image_width) * cinfo.image_height > kMaxPixels) {
    std::strcpy(msg, too_large_text(cinfo.image_width, cinfo.image_height).c_str());
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Huffman coding spends at least a bit on every 8x8 block of the first component, so the data after the first
  // scan's header bounds the picture before its memory (the whole of it, for a progressive file) is taken.
  // Arithmetic coding can spend less on a flat block; those files are left to the decoder.
  if (!cinfo.arith_code) {
    // Both sides round up to whole blocks: 100 × 50 pixels make 13 × 7 = 91 blocks, so at least 91
    // bits, which is 12 bytes, must be left in the buffer.
    uint64_t blocks = (uint64_t(cinfo.image_width) + 7) / 8 * ((uint64_t(cinfo.image_height) + 7) / 8);
    if (uint64_t(cinfo.src->bytes_in_buffer) * 8 < blocks) {
      std::strcpy(msg, kJpegDamaged);
      jpeg_destroy_decompress(&cinfo);
      return false;
    }
  }
  // A header-only read leaves after the size and data tests, so these apply to it as they do to a
  // full decode.
  if (o.header_only) {
    jpeg_destroy_decompress(&cinfo);
    return true;
  }
  JOCTET* icc = nullptr;
  unsigned int icc_len = 0;
  // A profile may be split over several APP2 markers; libjpeg joins the pieces in malloc'd memory
  // that belongs to this function, hence the free.
  if (jpeg_read_icc_profile(&cinfo, &icc, &icc_len) && icc) {
    if (is_rgb_profile(icc, icc_len)) d.image.icc.assign(icc, icc + icc_len);
    std::free(icc);
  }
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK pixels become RGB by plain arithmetic below, so a profile that came with them would not
  // describe the result.
  if (cmyk) d.image.icc.clear();
  int ch = opt.keep_alpha ? 4 : 3;
  // libjpeg turns YCCK into CMYK but does not convert CMYK to RGB, so such rows take the way
  // through o.line.
  cinfo.out_color_space = cmyk ? JCS_CMYK : (opt.keep_alpha ? JCS_EXT_RGBA : JCS_RGB);
  if (opt.fit_within) {
    double w = cinfo.image_width, h = cinfo.image_height;
    double ratio = std::min(opt.fit_within / w, opt.fit_within / h);
    if (ratio < 1.0) {
      // Takes the smallest eighth that is not below the wanted ratio, so the result never falls
      // short of the fit. A 6000 × 4000 photo to fit in 2000 has ratio 0.333: 2/8 is too small,
      // 3/8 is taken, and the output is 2250 × 1500. The last reduction is left to the caller.
      int m = 1;
      while (m < 8 && m / 8.0 < ratio) ++m;
      cinfo.scale_num = m;
      cinfo.scale_denom = 8;
    }
  }
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_decompress(&cinfo);
  // A progressive file has been read whole by now; one whose scans stopped before every coefficient was sent in
  // full (an end marker early) would otherwise make a blurred or grey picture.
  if (cinfo.progressive_mode && cinfo.coef_bits) {
    // An entry is 0 once its coefficient has been sent to the last bit, above 0 while low bits are
    // missing, and -1 when no scan held it.
    for (int ci = 0; ci < cinfo.num_components; ++ci)
      for (int k = 0; k < DCTSIZE2; ++k)
        if (cinfo.coef_bits[ci][k] != 0) {
          std::strcpy(msg, kJpegEndsEarly);
          jpeg_destroy_decompress(&cinfo);
          return false;
        }
  }
  uint32_t w = cinfo.output_width, h = cinfo.output_height;
  // Only RGB is streamed. With keep_alpha the sink is passed over and the picture is gathered in
  // d.image; d.streamed tells the caller which of the two happened.
  RowSink* sink = ch == 3 ? opt.rows : nullptr;
  if (sink) {
    d.streamed = true;
    d.image.reshape(0, 0, ch);
    o.rgb->resize(size_t(w) * 3);
    // The sink gets the size in the file, the size of the rows to come and the orientation, but
    // the rows themselves arrive unturned. The profile is a pointer into d, valid only as long as
    // d is.
    sink->begin({cinfo.image_width, cinfo.image_height, w, h, &d.image.icc, d.orientation});
  } else {
    d.image.reshape(w, h, ch);
  }
  if (cmyk) o.line->resize(size_t(w) * 4);
  // Files with an Adobe marker store CMYK inverted, 255 meaning no ink. The others are flipped in
  // the loop, so the formula sees one convention.
  bool inverted = cinfo.saw_Adobe_marker;
  while (cinfo.output_scanline < h) {
    uint8_t* dst = sink ? o.rgb->data() : d.image.row(cinfo.output_scanline);
    if (!cmyk) {
      JSAMPROW rows[1] = {dst};
      jpeg_read_scanlines(&cinfo, rows, 1);
      if (sink) sink->row(dst);
      continue;
    }
    JSAMPROW rows[1] = {o.line->data()};
    jpeg_read_scanlines(&cinfo, rows, 1);
    const uint8_t* s = o.line->data();
    for (uint32_t x = 0; x < w; ++x, s += 4, dst += ch) {
      int c = s[0], m = s[1], yy = s[2], k = s[3];
      if (!inverted) c = 255 - c, m = 255 - m, yy = 255 - yy, k = 255 - k;
      // With 255 as no ink, each colour is its channel times black over 255, and the 127 rounds to
      // the nearest value: c = 200 and k = 128 give (25600 + 127) / 255 = 100.
      dst[0] = uint8_t((c * k + 127) / 255);
      dst[1] = uint8_t((m * k + 127) / 255);
      dst[2] = uint8_t((yy * k + 127) / 255);
      if (ch == 4) dst[3] = 255;
    }
    if (sink) sink->row(o.rgb->data());
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

struct JpegEncodeOut {
  unsigned char* buf = nullptr;
  unsigned long size = 0;
};

// Codes into a caller's vector, growing it by doubling; its memory stays with the caller for the next picture.
struct VectorDest {
  // Must stay first, as the callbacks below cast c->dest back to VectorDest.
  jpeg_destination_mgr pub;
  std::vector<uint8_t>* out;
};

void vector_dest_init(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  // Opens up all the memory the vector already owns, at least 64 KiB, so a later picture of
  // similar size codes without growing. Until vector_dest_term runs, the vector's size is the
  // buffer's length and not the number of bytes coded.
  d->out->resize(std::max<size_t>(d->out->capacity(), 1 << 16));
  d->pub.next_output_byte = d->out->data();
  d->pub.free_in_buffer = d->out->size();
}

boolean vector_dest_grow(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  // libjpeg calls this with the buffer full and counts all of it as taken, so `used` is the whole
  // size. Growing may move the memory, so both fields of pub are set again.
  size_t used = d->out->size();
  bool ok = true;
  // An exception must not pass through libjpeg's C frames, and ERREXIT1 jumps away, which should
  // not happen from inside a handler. The flag carries the failure out of the catch block first.
  try {
    d->out->resize(used * 2);
  } catch (...) {
    ok = false;
  }
  if (!ok) ERREXIT1(c, JERR_OUT_OF_MEMORY, 10);
  d->pub.next_output_byte = d->out->data() + used;
  d->pub.free_in_buffer = d->out->size() - used;
  return TRUE;
}

// Runs from jpeg_finish_compress and cuts the vector to what was coded: a buffer of 65,536 bytes
// with 60,000 free ends up 5,536 long.
void vector_dest_term(j_compress_ptr c) {
  auto* d = reinterpret_cast<VectorDest*>(c->dest);
  d->out->resize(d->out->size() - d->pub.free_in_buffer);
}

// Size, channels and profile come from img, the pixels from rgb_rows, which must hold rows without
// padding. The result lands in `into` when it is given, and o then stays untouched.
bool jpeg_encode_core(const Image& img, int quality, const uint8_t* rgb_rows, JpegEncodeOut& o, char* msg,
                      VectorDest* into = nullptr) {
  jpeg_compress_struct cinfo;
  JpegError err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = jpeg_fatal;
  if (setjmp(err.jump)) {
    std::strcpy(msg, err.message);
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  if (into) {
    into->pub.init_destination = vector_dest_init;
    into->pub.empty_output_buffer = vector_dest_grow;
    into->pub.term_destination = vector_dest_term;
    cinfo.dest = &into->pub;
  } else {
    jpeg_mem_dest(&cinfo, &o.buf, &o.size);
  }
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = img.channels;
  cinfo.in_color_space = img.channels == 4 ? JCS_EXT_RGBX : JCS_RGB;  // RGBX ignores the fourth byte
  jpeg_set_defaults(&cinfo);
  // TRUE holds the quantization values within a byte, so even a low quality gives a baseline file
  // that common decoders read.
  jpeg_set_quality(&cinfo, std::clamp(quality, 1, 100), TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&cinfo, TRUE);
  // The profile is written as markers, which libjpeg accepts only after jpeg_start_compress and
  // before the first row.
  if (!img.icc.empty()) jpeg_write_icc_profile(&cinfo, img.icc.data(), static_cast<unsigned>(img.icc.size()));
  size_t stride = size_t(img.width) * img.channels;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW rows[1] = {const_cast<uint8_t*>(rgb_rows + stride * cinfo.next_scanline)};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

// ---- PNG ----

// The file's bytes in memory, or read from an open file as libpng asks for them.
struct PngReader {
  const uint8_t* data = nullptr;  // null: read from fd
  uint64_t size = 0;
  int fd = -1;
  uint64_t pos = 0;
  jmp_buf jump;
  char message[200];
};

// Reads at a given place without moving pos, so the signature test and png_data_bytes can look
// around without disturbing png_read_mem.
bool png_peek(const PngReader& r, uint64_t at, uint8_t* out, size_t n) {
  // Written as a subtraction so that at + n can't wrap. A read that would pass the end fails whole
  // instead of giving fewer bytes.
  if (at > r.size || r.size - at < n) return false;
  if (r.data) {
    std::memcpy(out, r.data + at, n);
    return true;
  }
  // pread may return fewer bytes than asked for, so it is repeated until n are there; an end of
  // file before that is a failure.
  for (size_t got = 0; got < n;) {
    ssize_t k = ::pread(r.fd, out + got, n - got, off_t(at + got));
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    got += size_t(k);
  }
  return true;
}

// libpng's error handler must not return either. The text is cut to fit r->message, which the
// larger msg buffers of png_core's callers then hold.
void png_fatal(png_structp png, png_const_charp text) {
  auto* r = static_cast<PngReader*>(png_get_error_ptr(png));
  std::snprintf(r->message, sizeof r->message, "%s", text ? text : "bad PNG data");
  longjmp(r->jump, 1);
}
// Without a handler of its own libpng would print warnings to the error stream; here they are
// dropped.
void png_warn(png_structp, png_const_charp) {}

void png_read_mem(png_structp png, png_bytep out, png_size_t n) {
  auto* r = static_cast<PngReader*>(png_get_io_ptr(png));
  if (!png_peek(*r, r->pos, out, n)) png_error(png, "the file ends early");
  r->pos += n;
}

struct PngOut {
  Decoded* out;
  std::vector<png_bytep>* rows;
  bool header_only;
  std::vector<uint8_t>* line = nullptr;  // a row on its way to DecodeOptions::rows
};

constexpr const char* kPngDamaged = "the PNG file is damaged";

// The bytes of picture data the file holds: its IDAT chunks, each cut to what the file has of it.
uint64_t png_data_bytes(const PngReader& r) {
  uint64_t total = 0;
  uint8_t head[8];
  // Starts behind the 8-byte signature. A chunk is four bytes of length, four of type, the data
  // and a four-byte checksum, hence the step of len + 12.
  for (uint64_t at = 8; at + 8 <= r.size && png_peek(r, at, head, 8);) {
    uint64_t len = rd32(head, false);
    bool idat = std::memcmp(head + 4, "IDAT", 4) == 0;
    uint64_t there = r.size - (at + 8);
    if (idat) total += std::min(len, there);
    // Stops at a chunk that reaches the end of the file or claims to pass it. The sums are in 64
    // bits, so a length of 0xFFFFFFFF doesn't wrap.
    if (len + 4 >= there) break;
    at += len + 12;
  }
  return total;
}

bool png_core(PngReader& rd, const DecodeOptions& opt, PngOut& o, char* msg) {
  rd.pos = 0;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &rd, png_fatal, png_warn);
  if (!png) {
    std::strcpy(msg, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Set only after `png` and `info` have their final values, since a local changed after setjmp
  // can't be relied on after the jump. That is why a null info is reported below and not before.
  if (setjmp(rd.jump)) {
    std::strcpy(msg, rd.message);
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  if (!info) png_error(png, "out of memory");
  uint8_t signature[8];
  if (!png_peek(rd, 0, signature, 8) || png_sig_cmp(signature, 0, 8) != 0) png_error(png, "not a PNG file");
  png_set_read_fn(png, &rd, png_read_mem);
  // Lifts libpng's own limit on each side to the largest the format allows, so that the area test
  // against kMaxPixels decides.
  png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  Decoded& d = *o.out;
  d.source_width = w;
  d.source_height = h;
  // The product is taken in 64 bits: 70,000 × 70,000 is 4,900,000,000, which would wrap to
  // 605,032,704 in 32 bits and could pass as a smaller picture.
  if (uint64_t(w) * h > kMaxPixels) {
    std::strcpy(msg, too_large_text(w, h).c_str());
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  // Deflate says at most 258 bytes in two bits, so the data must be a 1032nd of the rows it is to make, checked
  // before any row's memory is taken.
  if (png_data_bytes(rd) * 1032 < uint64_t(png_get_rowbytes(png, info) + 1) * h) png_error(png, kPngDamaged);
  if (o.header_only) {
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  int type = png_get_color_type(png, info);
  png_charp name = nullptr;
  int compression = 0;
  png_bytep profile = nullptr;
  png_uint_32 profile_len = 0;
  // Grey pictures are widened to three equal channels, so a profile of theirs is not carried over.
  bool gray = !(type & PNG_COLOR_MASK_COLOR);
  if (!gray && png_get_iCCP(png, info, &name, &compression, &profile, &profile_len) && profile &&
      is_rgb_profile(profile, profile_len))
    d.image.icc.assign(profile, profile + profile_len);
  png_set_expand(png);  // palette to RGB, low bit depths to 8, tRNS to alpha
  // Scales 16-bit samples instead of cutting off the low byte: 0x00FF becomes 1, not 0.
  png_set_scale_16(png);
  if (gray) png_set_gray_to_rgb(png);
  bool has_alpha = (type & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);
  // An opaque channel is added when alpha is wanted but absent, and alpha is taken out when
  // present but unwanted. In the other two cases the row already has ch bytes a pixel.
  int ch = opt.keep_alpha ? 4 : 3;
  if (opt.keep_alpha && !has_alpha) png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
  if (!opt.keep_alpha && has_alpha) png_set_strip_alpha(png);
  // Answers 7 passes for an interlaced file and 1 otherwise. It has to come before
  // png_read_update_info, which settles the row layout checked next.
  bool interlaced = png_set_interlace_handling(png) > 1;
  png_read_update_info(png, info);
  // The memory for rows is sized as w × ch, so any other layout has to stop here, before a row is
  // written.
  if (png_get_rowbytes(png, info) != size_t(w) * ch) png_error(png, "unsupported PNG layout");
  // Rows one at a time; an interlaced file's passes need the whole picture.
  if (opt.rows && ch == 3 && !interlaced) {
    d.streamed = true;
    o.line->resize(size_t(w) * 3);
    // fit_within plays no part for a PNG: source size and row size are the same, and the
    // orientation is given as upright.
    opt.rows->begin({w, h, w, h, &d.image.icc, 1});
    for (png_uint_32 y = 0; y < h; ++y) {
      png_read_row(png, o.line->data(), nullptr);
      opt.rows->row(o.line->data());
    }
    // Reads on to the closing chunk, so a file cut off behind its last row still fails, although
    // the sink has had all its rows by then. Callers must look at the decoder's result as well as
    // the sink's.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
  }
  d.image.width = w;
  d.image.height = h;
  d.image.channels = ch;
  d.image.pixels.resize(size_t(w) * h * ch);
  o.rows->resize(h);
  // libpng writes through these pointers, so the pixels must not be resized until png_read_image
  // is done.
  for (png_uint_32 y = 0; y < h; ++y) (*o.rows)[y] = d.image.row(y);
  png_read_image(png, o.rows->data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

// src_of names the source pixel for each output pixel. The final swap leaves the old pixels in
// `out`, whose memory can serve the next picture; img and out must be different objects.
template <class Fn>
void remap(Image& img, Image& out, uint32_t nw, uint32_t nh, Fn src_of) {
  out.reshape(nw, nh, img.channels);
  out.icc = std::move(img.icc);
  int ch = img.channels;
  for (uint32_t y = 0; y < nh; ++y) {
    uint8_t* d = out.row(y);
    for (uint32_t x = 0; x < nw; ++x, d += ch) {
      auto [sx, sy] = src_of(x, y);
      std::memcpy(d, img.pixels.data() + (size_t(sy) * img.width + sx) * ch, ch);
    }
  }
  std::swap(img, out);
}

bool is_png_path(const std::string& path) { return ends_with(shell::ascii_lower(path), ".png"); }

}  // namespace

// Answers 1 to 8, and 1 (upright) for anything missing, malformed or out of range, so callers have
// no failure to handle.
int exif_orientation(const uint8_t* p, size_t n) {
  // The 14 bytes are the six of the Exif mark and the eight of the TIFF header behind it. Offsets
  // in the data count from that header, hence t and tn.
  if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 1;
  const uint8_t* t = p + 6;
  size_t tn = n - 6;
  bool le;
  if (t[0] == 'I' && t[1] == 'I') le = true;
  else if (t[0] == 'M' && t[1] == 'M') le = false;
  else return 1;
  if (rd16(t + 2, le) != 42) return 1;
  uint32_t ifd = rd32(t + 4, le);
  // The first test keeps the subtraction from wrapping; the second leaves room for the two-byte
  // entry count.
  if (ifd > tn || tn - ifd < 2) return 1;
  uint16_t count = rd16(t + ifd, le);
  for (uint32_t i = 0; i < count; ++i) {
    // Directory entries are 12 bytes long and follow the count. With the directory at 8, the first
    // entry starts at 10 and its value at 18.
    size_t e = size_t(ifd) + 2 + size_t(i) * 12;
    if (e + 12 > tn) return 1;
    // 0x0112 is the orientation tag and type 3 a 16-bit number, which sits at the start of the
    // value field in either byte order.
    if (rd16(t + e, le) == 0x0112 && rd16(t + e + 2, le) == 3) {
      int v = rd16(t + e + 8, le);
      return v >= 1 && v <= 8 ? v : 1;
    }
  }
  return 1;
}

// A buffer that is already large enough is left alone, so a reused one is advised only when it
// grows. The advice comes before the caller's resize fills the new part.
void reserve_large(std::vector<uint8_t>& v, size_t n) {
  if (n <= v.capacity()) return;
  v.reserve(n);
  shell::advise_huge_pages(v.data(), v.capacity());
}

Result<std::vector<uint8_t>> read_whole_file(const std::string& path) {
  std::vector<uint8_t> data;
  if (auto r = read_file_into(path, data); !r) return r.failure();
  return data;
}

// Replaces what data held but keeps its capacity for the next file. If the open fails data is
// untouched; after a read error it is empty.
Result<void> read_file_into(const std::string& path, std::vector<uint8_t>& data) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  // Sized from the file at once; a file still growing is read to its end all the same.
  size_t want = ::fstat(fd, &st) == 0 && st.st_size > 0 ? size_t(st.st_size) + 1 : size_t(1) << 16;
  // The one byte above the file's size lets the read that finds the end return 0 without doubling
  // the buffer first: a 1,000-byte file needs only 1,001 bytes.
  reserve_large(data, want);
  data.resize(want);
  size_t got = 0;
  for (;;) {
    if (got == data.size()) data.resize(data.size() * 2);
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before close, which may overwrite errno.
      int e = errno;
      ::close(fd);
      data.clear();
      return fail(std::strerror(e));
    }
    if (n == 0) break;
    got += size_t(n);
  }
  ::close(fd);
  data.resize(got);
  return {};
}

namespace {

// d may still hold the previous photo's values, and jpeg_core sets some fields only in certain
// cases: the orientation when it isn't 1, `streamed` when there is a sink. So they are reset
// first.
Result<void> decode_jpeg_into(const std::vector<uint8_t>& data, const DecodeOptions& opt, Decoded& d) {
  d.source_width = d.source_height = 0;
  d.orientation = 1;
  d.streamed = false;
  d.image.icc.clear();
  std::vector<uint8_t> line, rgb;
  JpegOut o{&d, &line, false, &rgb};
  char msg[JMSG_LENGTH_MAX + 200] = {0};
  if (!jpeg_core(data, opt, o, msg)) return fail(msg);
  return {};
}

}  // namespace

Result<Decoded> decode_jpeg(const std::vector<uint8_t>& data, const DecodeOptions& opt) {
  Decoded d;
  if (auto r = decode_jpeg_into(data, opt, d); !r) return r.failure();
  return d;
}

Result<Decoded> decode_png(const std::vector<uint8_t>& data, const DecodeOptions& opt) {
  Decoded d;
  std::vector<png_bytep> rows;
  std::vector<uint8_t> line;
  PngOut o{&d, &rows, false, &line};
  char msg[400] = {0};
  PngReader rd;
  rd.data = data.data(), rd.size = data.size();
  if (!png_core(rd, opt, o, msg)) return fail(msg);
  return d;
}

Result<Decoded> decode_file(const std::string& path, const DecodeOptions& opt) {
  std::vector<uint8_t> data;
  Decoded d;
  if (auto r = decode_file_into(path, opt, data, d); !r) return r.failure();
  return d;
}

// `data` is working memory for the file's bytes. A JPEG is decoded into the memory `out` already
// holds, while the other formats move a fresh Decoded over it.
Result<void> decode_file_into(const std::string& path, const DecodeOptions& opt, std::vector<uint8_t>& data,
                              Decoded& out) {
  // A TIFF or PNG is read from the file as its decoder asks rather than loaded whole: exports run to hundreds of
  // megabytes.
  {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(std::strerror(errno));
    uint8_t head[4] = {0};
    struct stat st {};
    // Four bytes are enough to tell TIFF and PNG, and both need the file's size and reads at any
    // place. Whatever is not a regular file, or is shorter, goes on to the whole-file read below.
    PhotoFormat format = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::pread(fd, head, 4, 0) == 4
                             ? sniff_format(std::vector<uint8_t>(head, head + 4))
                             : PhotoFormat::unknown;
    if (format == PhotoFormat::tiff || format == PhotoFormat::png) {
      data.clear();
      // Starts as a failure and is set by either branch, so the descriptor is closed in one place
      // before the result is looked at.
      Result<Decoded> d = fail("");
      if (format == PhotoFormat::tiff) {
        d = decode_tiff_fd(fd, uint64_t(st.st_size), opt);
      } else {
        Decoded png;
        std::vector<png_bytep> rows;
        std::vector<uint8_t> line;
        PngOut o{&png, &rows, false, &line};
        char msg[400] = {0};
        PngReader rd;
        rd.fd = fd, rd.size = uint64_t(st.st_size);
        if (png_core(rd, opt, o, msg)) d = std::move(png);
        else d = fail(msg);
      }
      ::close(fd);
      if (!d) return d.failure();
      out = std::move(d).value();
      return {};
    }
    ::close(fd);
  }
  if (auto r = read_file_into(path, data); !r) return r.failure();
  // Looked at again with all the bytes, because WebP and HEIF show themselves only beyond the
  // first four.
  PhotoFormat format = sniff_format(data);
  // With no known signature the file's name decides, and that decoder then reports what is wrong
  // with the data.
  if (format == PhotoFormat::unknown) format = is_png_path(path) ? PhotoFormat::png : PhotoFormat::jpeg;
  if (format == PhotoFormat::jpeg) return decode_jpeg_into(data, opt, out);
  auto d = format == PhotoFormat::png    ? decode_png(data, opt)
           : format == PhotoFormat::tiff ? decode_tiff(data, opt)
           : format == PhotoFormat::webp ? decode_webp(data, opt)
                                         : decode_heif(data, opt);
  if (!d) return d.failure();
  out = std::move(d).value();
  return {};
}

Result<PictureSize> probe_file(const std::string& path) {
  TOLV_TRY(data, read_whole_file(path));
  PhotoFormat format = sniff_format(data);
  if (format == PhotoFormat::unknown) format = is_png_path(path) ? PhotoFormat::png : PhotoFormat::jpeg;
  return probe_data(format, data);
}

Result<PictureSize> probe_data(PhotoFormat format, const std::vector<uint8_t>& data) {
  if (format == PhotoFormat::tiff || format == PhotoFormat::webp || format == PhotoFormat::heif)
    return probe_other(format, data);
  Decoded d;
  char msg[JMSG_LENGTH_MAX + 400] = {0};
  bool ok;
  std::vector<uint8_t> line;
  std::vector<png_bytep> rows;
  if (format == PhotoFormat::png) {
    PngOut o{&d, &rows, true};
    PngReader rd;
    rd.data = data.data(), rd.size = data.size();
    ok = png_core(rd, {}, o, msg);
  } else {
    JpegOut o{&d, &line, true};
    ok = jpeg_core(data, {}, o, msg);
  }
  if (!ok) return fail(msg);
  // Orientations 5 to 8 turn the picture by a quarter, so the sides change places: 6000 × 4000
  // with orientation 6 answers 4000 × 6000, the size as shown.
  if (d.orientation >= 5) return PictureSize{d.source_height, d.source_width};
  return PictureSize{d.source_width, d.source_height};
}

void apply_orientation(Image& img, int o) {
  Image spare;
  apply_orientation(img, o, spare);
}

// Gives remap the source of each output pixel; 1 and unknown values leave the picture alone. W and
// H are copied first because the swap in remap changes img. `spare` ends up with the old pixels'
// memory.
void apply_orientation(Image& img, int o, Image& spare) {
  uint32_t W = img.width, H = img.height;
  switch (o) {
    case 2: remap(img, spare, W, H, [&](uint32_t x, uint32_t y) { return std::pair{W - 1 - x, y}; }); break;
    case 3: remap(img, spare, W, H, [&](uint32_t x, uint32_t y) { return std::pair{W - 1 - x, H - 1 - y}; }); break;
    case 4: remap(img, spare, W, H, [&](uint32_t x, uint32_t y) { return std::pair{x, H - 1 - y}; }); break;
    case 5: remap(img, spare, H, W, [&](uint32_t x, uint32_t y) { return std::pair{y, x}; }); break;
    // A quarter turn clockwise: a 3 × 2 picture becomes 2 × 3, and its new top left pixel (0, 0)
    // comes from (0, 1), the old bottom left. Case 8 turns the other way.
    case 6: remap(img, spare, H, W, [&](uint32_t x, uint32_t y) { return std::pair{y, H - 1 - x}; }); break;
    case 7: remap(img, spare, H, W, [&](uint32_t x, uint32_t y) { return std::pair{W - 1 - y, H - 1 - x}; }); break;
    case 8: remap(img, spare, H, W, [&](uint32_t x, uint32_t y) { return std::pair{W - 1 - y, x}; }); break;
    default: break;
  }
}

Result<std::vector<uint8_t>> encode_jpeg(const Image& img, int quality) {
  if (img.width == 0 || img.height == 0 || (img.channels != 3 && img.channels != 4))
    return fail("nothing to encode");
  JpegEncodeOut o;
  char msg[JMSG_LENGTH_MAX] = {0};
  bool ok = jpeg_encode_core(img, quality, img.pixels.data(), o, msg);
  std::vector<uint8_t> out;
  if (ok) out.assign(o.buf, o.buf + o.size);
  std::free(o.buf);
  if (!ok) return fail(msg);
  return out;
}

Result<void> encode_jpeg_into(const Image& img, int quality, std::vector<uint8_t>& out) {
  if (img.width == 0 || img.height == 0 || (img.channels != 3 && img.channels != 4))
    return fail("nothing to encode");
  JpegEncodeOut unused;
  VectorDest dest{};
  dest.out = &out;
  char msg[JMSG_LENGTH_MAX] = {0};
  if (!jpeg_encode_core(img, quality, img.pixels.data(), unused, msg, &dest)) {
    // During coding the vector's size is the buffer's length, so a failed run would leave bytes
    // that look like a finished file.
    out.clear();
    return fail(msg);
  }
  return {};
}

// Lives on the heap because the coder's state must last from one row call to the next, and cinfo
// points at err and dest beside it, so the whole must not be copied or moved.
struct JpegRowWriter::Coder {
  jpeg_compress_struct cinfo;
  JpegError err;
  VectorDest dest;
  // True from jpeg_create_compress until the matching destroy, so the destructor neither destroys
  // a coder twice nor one that was never created.
  bool live = false;
};

JpegRowWriter::JpegRowWriter(std::string path, int quality, std::vector<uint8_t>& encoded)
    : path_(std::move(path)), quality_(quality), encoded_(encoded) {}

JpegRowWriter::~JpegRowWriter() {
  if (coder_ && coder_->live) jpeg_destroy_compress(&coder_->cinfo);
  delete coder_;
}

// Has no way to return a failure, so the first one is kept in error_; row then ignores what comes
// and finish reports it.
void JpegRowWriter::begin(const RowsAhead& a) {
  orientation_ = a.orientation;
  expected_ = a.h;
  rows_ = 0;
  if (a.w == 0 || a.h == 0) {
    error_ = "nothing to encode";
    return;
  }
  // Turned pictures may need the last source row, or a column, as their first row, so they are
  // gathered whole and turned in finish. Only upright ones are coded as they arrive.
  if (orientation_ != 1) {
    gathered_.reshape(a.w, a.h, 3);
    if (a.icc) gathered_.icc = *a.icc;
    return;
  }
  coder_ = new Coder();
  Coder& c = *coder_;
  c.cinfo.err = jpeg_std_error(&c.err.pub);
  c.err.pub.error_exit = jpeg_fatal;
  // Each method that calls libjpeg sets the jump again, because a jump into a method that has
  // already returned is undefined.
  if (setjmp(c.err.jump)) {
    error_ = c.err.message;
    return;
  }
  jpeg_create_compress(&c.cinfo);
  c.live = true;
  c.dest.out = &encoded_;
  c.dest.pub.init_destination = vector_dest_init;
  c.dest.pub.empty_output_buffer = vector_dest_grow;
  c.dest.pub.term_destination = vector_dest_term;
  c.cinfo.dest = &c.dest.pub;
  c.cinfo.image_width = a.w;
  c.cinfo.image_height = a.h;
  c.cinfo.input_components = 3;
  c.cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c.cinfo);
  jpeg_set_quality(&c.cinfo, std::clamp(quality_, 1, 100), TRUE);
  c.cinfo.dct_method = JDCT_ISLOW;
  jpeg_start_compress(&c.cinfo, TRUE);
  if (a.icc && !a.icc->empty())
    jpeg_write_icc_profile(&c.cinfo, a.icc->data(), static_cast<unsigned>(a.icc->size()));
}

void JpegRowWriter::row(const uint8_t* rgb) {
  // Rows after an error or beyond the announced height are dropped, which also keeps the copy
  // below inside gathered_.
  if (!error_.empty() || rows_ >= expected_) return;
  if (orientation_ != 1) {
    std::memcpy(gathered_.row(rows_++), rgb, size_t(gathered_.width) * 3);
    return;
  }
  if (!coder_) return;
  Coder& c = *coder_;
  if (setjmp(c.err.jump)) {
    error_ = c.err.message;
    return;
  }
  JSAMPROW rows[1] = {const_cast<uint8_t*>(rgb)};
  jpeg_write_scanlines(&c.cinfo, rows, 1);
  ++rows_;
}

Result<void> JpegRowWriter::finish() {
  // A decoder that gave up midway leaves fewer rows than announced; that is caught here, before
  // the output file is opened.
  if (error_.empty() && (rows_ != expected_ || expected_ == 0)) error_ = "the picture ended early";
  if (!error_.empty()) return fail(error_);
  if (orientation_ != 1) {
    apply_orientation(gathered_, orientation_);
    return write_jpeg_file(path_, gathered_, quality_, encoded_);
  }
  Coder& c = *coder_;
  if (setjmp(c.err.jump)) return fail(std::string(c.err.message));
  // Flushes the last bytes and has vector_dest_term cut encoded_ to its true length, so it must
  // come before the write.
  jpeg_finish_compress(&c.cinfo);
  jpeg_destroy_compress(&c.cinfo);
  c.live = false;
  std::FILE* f = std::fopen(path_.c_str(), "wb");
  if (!f) return fail(std::strerror(errno));
  bool ok = std::fwrite(encoded_.data(), 1, encoded_.size(), f) == encoded_.size();
  int e = errno;
  // fclose writes out what is still buffered, so a full disk may show only here. Its errno is
  // taken only when the write itself went well, which keeps the first cause.
  if (std::fclose(f) != 0 && ok) ok = false, e = errno;
  if (!ok) return fail(std::strerror(e));
  return {};
}

Result<void> write_jpeg_file(const std::string& path, const Image& img, int quality) {
  std::vector<uint8_t> encoded;
  return write_jpeg_file(path, img, quality, encoded);
}

Result<void> write_jpeg_file(const std::string& path, const Image& img, int quality, std::vector<uint8_t>& data) {
  // Opened before coding, so a path that can't be written is refused before the costly part. A
  // file already there is emptied at this point.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return fail(std::strerror(errno));
  if (auto r = encode_jpeg_into(img, quality, data); !r) {
    std::fclose(f);
    return r.failure();
  }
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  int e = errno;
  if (std::fclose(f) != 0 && ok) ok = false, e = errno;
  if (!ok) return fail(std::strerror(e));
  return {};
}

Image to_rgb(Image img) {
  if (img.channels == 3) return img;
  size_t n = size_t(img.width) * img.height;
  // Packs in place from the front: pixel i moves from byte 4i to 3i, so no unread pixel is
  // overwritten. The ranges can overlap (bytes 4–6 to 3–5 for pixel 1), hence memmove. Alpha is
  // dropped, not blended.
  for (size_t i = 0; i < n; ++i) std::memmove(&img.pixels[i * 3], &img.pixels[i * 4], 3);
  img.pixels.resize(n * 3);
  img.pixels.shrink_to_fit();
  img.channels = 3;
  return img;
}

Image to_rgba(Image img) {
  if (img.channels == 4) return img;
  size_t n = size_t(img.width) * img.height;
  img.pixels.resize(n * 4);
  // Widening has to run from the last pixel: going forward, pixel 1 would be written to bytes 4–7
  // and spoil pixel 2, still unread at 6–8.
  for (size_t i = n; i-- > 0;) {
    std::memmove(&img.pixels[i * 4], &img.pixels[i * 3], 3);
    img.pixels[i * 4 + 3] = 255;
  }
  img.channels = 4;
  return img;
}

}  // namespace tolv::galleries
