#pragma once
// A selection to export: volumes in catalog order, each with its chapters in catalog order.
#include <string>
#include <vector>

namespace exporting {

struct ExportChapter {
  std::string id;
  std::string title;
};

struct ExportVolume {
  std::string id;
  std::string title;
  std::vector<ExportChapter> chapters;
};

}  // namespace exporting
