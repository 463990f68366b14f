// Export figures for a 2,000,000-character book (200 chapters of 10,000 characters in four
// volumes): the whole book as PDF and as plain text; and a research report with a long title. The PDF run reports the file size and the
// process's peak memory; run it alone (--benchmark_filter=BookPdf) for a clean peak.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <filesystem>
#include <string>

#include "core/utf8.h"
#include "export/book_text_export.h"
#include "export/research_pdf.h"
#include "export/unified_export.h"
#include "store/book_files.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;

// `chars` characters of Chinese text in paragraphs of 40 to 200 characters, drawn from 3,500
// ideographs (about the set a long novel uses) with a full stop every 20 characters.
std::string chapter_text(size_t chars, size_t seed) {
  std::string text;
  size_t in_paragraph = 0, limit = 40 + seed % 160;
  for (size_t i = 0; i < chars; ++i) {
    core::append_utf8(text, i % 20 == 19 ? U'。' : 0x4E00 + (i * 7919 + seed * 104729) % 3500);
    if (++in_paragraph >= limit) {
      text += "\n\n";
      in_paragraph = 0;
      limit = 40 + (i * 13 + seed) % 160;
    }
  }
  return text;
}

struct MillionBook {
  testing_support::TempHome home;
  std::string book_id = "big";

  MillionBook() {
    store::BookMeta meta;
    meta.id = book_id;
    meta.title = "长篇";
    meta.status = "draft";
    (void)store::write_book_meta(book_id, meta);
    store::Catalog catalog{book_id, {}};
    for (int v = 0; v < 4; ++v) {
      store::CatalogVolume volume;
      volume.id = "v" + std::to_string(v);
      volume.title = "第" + std::to_string(v + 1) + "卷";
      for (int c = 0; c < 50; ++c) {
        store::CatalogChapter chapter;
        chapter.id = volume.id + "c" + std::to_string(c);
        chapter.title = "第" + std::to_string(v * 50 + c + 1) + "章";
        chapter.status = "draft";
        (void)store::write_chapter_file(book_id, volume.id, chapter.id, chapter_text(10000, v * 50 + c));
        volume.chapters.push_back(std::move(chapter));
      }
      catalog.volumes.push_back(std::move(volume));
    }
    (void)store::write_catalog(book_id, catalog);
  }
};

void BM_BookPdf2M(benchmark::State& state) {
  MillionBook book;
  const fs::path out = book.home.home() / "book.pdf";
  for (auto _ : state) {
    auto path = exporting::unified_export(book.book_id, "book", std::nullopt, "pdf", out.string());
    if (!path) state.SkipWithError(path.error().c_str());
  }
  struct rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // cairo writes each page object uncompressed, so they can be counted in the file.
  const std::string bytes = testing_support::read_file(out);
  size_t pages = 0;
  for (size_t at = bytes.find("/Type /Page %"); at != std::string::npos; at = bytes.find("/Type /Page %", at + 1))
    ++pages;
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["file_MB"] = static_cast<double>(fs::file_size(out)) / (1024.0 * 1024.0);
  state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_BookPdf2M)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BookTxt2M(benchmark::State& state) {
  MillionBook book;
  for (auto _ : state) {
    auto path = exporting::export_txt(book.book_id);
    if (!path) state.SkipWithError(path.error().c_str());
  }
}
BENCHMARK(BM_BookTxt2M)->Unit(benchmark::kMillisecond);

// A research report whose title has this many characters (it shows in every page's header).
void BM_ResearchPdfLongTitle(benchmark::State& state) {
  testing_support::TempHome home;
  std::string title;
  for (int64_t i = 0; i < state.range(0); ++i) core::append_utf8(title, 0x4E00 + (i * 7919) % 3500);
  const fs::path out = home.home() / "report.pdf";
  for (auto _ : state) {
    auto path = exporting::export_lab_research_pdf(title, "m", "正文。", 0, 0, out.string());
    if (!path) state.SkipWithError(path.error().c_str());
  }
}
BENCHMARK(BM_ResearchPdfLongTitle)->Arg(20000)->Arg(60000)->Arg(600000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
