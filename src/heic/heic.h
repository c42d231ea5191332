/*
 * HEIC photos converted to JPEG by the shell. The conversion itself runs in a helper program
 * built beside the application (libheif decodes, libjpeg-turbo encodes), as a child process in a
 * scratch folder of its own: its standard streams go nowhere, it inherits no descriptors, and it
 * is killed when it runs past the time limit. The scratch folder is removed however the
 * conversion ends.
 *
 * The helper's path is a parameter, so tests can put a program in its place that hangs, fails or
 * writes nothing.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "desktop/invocation.h"

namespace heic {

using Bytes = std::vector<std::uint8_t>;

inline constexpr const char* kConvertFailed =
    "This HEIC photo could not be converted. Save it as JPG or PNG and try again.";
inline constexpr const char* kTookTooLong =
    "HEIC conversion took too long and was stopped. Save the photo as JPG or PNG and try again.";

inline constexpr std::size_t kMinInputBytes = 12;
inline constexpr std::size_t kMaxInputBytes = 26'214'400;  // 25 MiB
inline constexpr int kJpegQuality = 92;

struct ConvertOptions {
  std::filesystem::path helper;     // the converting program
  std::filesystem::path temp_root;  // where scratch folders are made
  std::chrono::milliseconds time_limit{12'000};
  std::chrono::milliseconds poll{20};
};

// The helper beside the running program ("tessivane-heic" in the program's own folder) and the
// system's temporary folder.
ConvertOptions default_options();

// Whether the bytes can be handed to the helper at all: 12 bytes to 25 MiB, "ftyp" at offset 4.
bool acceptable_input(std::span<const std::uint8_t> bytes);

// The JPEG made from the HEIC bytes, or one of the two sentences above.
tl::expected<Bytes, std::string> convert(std::span<const std::uint8_t> bytes,
                                         const ConvertOptions& options);

// tvn_convert_heic: the raw body converted. Every failure, a JSON body or a thrown one included,
// is the conversion sentence, never the router's own wording.
tl::expected<Bytes, std::string> convert_heic_command(const desktop::CommandRequest& request,
                                                      const ConvertOptions& options);

}  // namespace heic
