/*
 * tessivane-heic: converts one HEIC photo to one JPEG.
 *
 *   tessivane-heic --quality N INPUT OUTPUT
 *
 * The shell runs it as a child process in a scratch folder and kills it at its time limit. Before
 * anything is decoded, every image size the file declares (the main image, its tiles, thumbnails
 * and auxiliary images) is checked against the limits the page applies to any image: at most
 * 12,000 pixels a side and 40 megapixels. A crafted file therefore cannot make this program
 * allocate gigabytes, whatever the decoder would otherwise accept.
 *
 * Exit status: 0 converted; 1 the photo could not be converted; 2 bad arguments; 3 the photo is
 * larger than the limits.
 */
#include <fcntl.h>
#include <libheif/heif.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "heic/image_sizes.h"

namespace {

constexpr int kConverted = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kTooLarge = 3;
constexpr std::size_t kMaxInputBytes = 26'214'400;

std::optional<std::vector<std::uint8_t>> read_input(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  std::uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || bytes.size() + static_cast<std::size_t>(n) > kMaxInputBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), block, block + n);
  }
  ::close(fd);
  return bytes;
}

bool write_output(const char* path, const unsigned char* data, unsigned long size) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  unsigned long done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += static_cast<unsigned long>(n);
  }
  return ::fsync(fd) == 0 && ::close(fd) == 0;
}

struct ContextFree {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
  void operator()(const heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
  void operator()(const heif_image* i) const { heif_image_release(i); }
};
struct DecodingOptionsFree {
  void operator()(heif_decoding_options* o) const { heif_decoding_options_free(o); }
};
struct JpegFree {
  void operator()(void* handle) const { tjDestroy(handle); }
};
struct JpegBufferFree {
  void operator()(unsigned char* buffer) const { tjFree(buffer); }
};

int convert(const std::vector<std::uint8_t>& input, const char* output, int quality) {
  // Every declared size first: nothing is decoded when one of them is over the limits.
  const auto sizes = heic::declared_image_sizes(input);
  if (sizes.empty()) return kFailed;
  for (const auto& size : sizes) {
    if (!heic::within_image_limits(size.width, size.height)) return kTooLarge;
  }

  std::unique_ptr<heif_context, ContextFree> context(heif_context_alloc());
  if (!context) return kFailed;
  // The decoder's own guard, in case a size hides where the box walk does not look.
  heif_context_set_maximum_image_size_limit(context.get(), heic::kMaxImageSide + 1);
  if (heif_context_read_from_memory_without_copy(context.get(), input.data(), input.size(), nullptr)
          .code != heif_error_Ok) {
    return kFailed;
  }
  heif_image_handle* raw_handle = nullptr;
  if (heif_context_get_primary_image_handle(context.get(), &raw_handle).code != heif_error_Ok) {
    return kFailed;
  }
  std::unique_ptr<const heif_image_handle, HandleFree> handle(raw_handle);
  if (!heic::within_image_limits(heif_image_handle_get_width(handle.get()),
                                 heif_image_handle_get_height(handle.get())) ||
      !heic::within_image_limits(heif_image_handle_get_ispe_width(handle.get()),
                                 heif_image_handle_get_ispe_height(handle.get()))) {
    return kTooLarge;
  }

  std::unique_ptr<heif_decoding_options, DecodingOptionsFree> options(
      heif_decoding_options_alloc());
  heif_image* raw_image = nullptr;
  if (heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB,
                        options.get())
          .code != heif_error_Ok) {
    return kFailed;
  }
  std::unique_ptr<const heif_image, ImageFree> image(raw_image);
  const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
  const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
  if (!heic::within_image_limits(width, height)) return kTooLarge;
  int stride = 0;
  const std::uint8_t* pixels =
      heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
  if (pixels == nullptr || stride < width * 3) return kFailed;

  std::unique_ptr<void, JpegFree> encoder(tjInitCompress());
  if (!encoder) return kFailed;
  unsigned char* raw_jpeg = nullptr;
  unsigned long jpeg_size = 0;
  const int encoded = tjCompress2(encoder.get(), pixels, width, stride, height, TJPF_RGB, &raw_jpeg,
                                  &jpeg_size, TJSAMP_420, quality, TJFLAG_ACCURATEDCT);
  std::unique_ptr<unsigned char, JpegBufferFree> jpeg(raw_jpeg);
  if (encoded != 0 || !jpeg) return kFailed;
  return write_output(output, jpeg.get(), jpeg_size) ? kConverted : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string_view(argv[1]) != "--quality") return kUsage;
  char* end = nullptr;
  const long quality = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || quality < 1 || quality > 100) return kUsage;
  const auto input = read_input(argv[3]);
  if (!input) return kFailed;
  heif_init(nullptr);
  const int status = convert(*input, argv[4], static_cast<int>(quality));
  heif_deinit();
  return status;
}
