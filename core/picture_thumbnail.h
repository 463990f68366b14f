#pragma once
// Small copies of pictures for lists (covers on the shelf, avatars on the character cards):
// drawing a large picture in a small box costs the page a full decode, a thumbnail almost nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace core {

// Pictures whose header claims more pixels are not decoded: a few bytes could ask for gigabytes.
inline constexpr int64_t kThumbnailMaxSourcePixels = 50'000'000;

// The picture scaled (aspect kept, never enlarged) to cover a box of `width` x `height`, as
// JPEG bytes, transparency laid on white; nothing when the bytes are no picture gdk-pixbuf
// decodes or claim too many pixels.
std::optional<std::string> picture_thumbnail(std::string_view picture, int width, int height);

// "image/png", "image/jpeg", "image/webp" or "image/gif" from the first bytes; nothing for
// what is none of them.
std::optional<std::string> picture_media_type(std::string_view bytes);

// The bytes of a "data:{type};base64,{content}" URL; nothing for another form.
std::optional<std::string> data_url_bytes(std::string_view url);

}  // namespace core
