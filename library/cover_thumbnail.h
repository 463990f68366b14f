#pragma once
// Small copies of the books' covers for the shelf: drawing a 600×900 picture in a 72×96 card
// costs the page a full decode for every card in sight, a thumbnail almost nothing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace library {

// The box a thumbnail covers: twice the shelf card's 72×96 CSS pixels, so it stays sharp on a
// HiDPI screen.
inline constexpr int kThumbWidth = 144;
inline constexpr int kThumbHeight = 192;
// Cover files larger than this (only ever put in by hand: uploads are scaled down first) are
// not read by the background pass, which would otherwise hold all of it in memory.
inline constexpr int64_t kThumbMaxSourceBytes = 64 * 1024 * 1024;

// The picture scaled to cover the box (core::picture_thumbnail).
std::optional<std::string> make_cover_thumbnail(std::string_view picture);

// Replaces the book's thumbnail with one made from `picture` (its cover's bytes), or removes
// it when none can be made. The caller holds the book's lock. False when nothing was written.
bool write_cover_thumbnail(std::string_view book_id, std::string_view picture);

// Makes the thumbnails that are missing or older than their covers (covers stored before
// thumbnails existed, restored from a backup or put in by hand), one book at a time; each
// book's lock is held only while its cover is read and while its thumbnail is written.
void refresh_cover_thumbnails();

}  // namespace library
