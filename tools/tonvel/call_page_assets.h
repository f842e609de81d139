// The report page's scripts and styles, built into the tool from their files
// (tools/tonvel/CMakeLists.txt generates the definitions): the chart library
// (third_party/uplot) and the page's own. None is terminated; each has its
// size beside it.
#pragma once

#include <cstddef>

namespace tonvel::tool::page_assets {

extern const char kUplotJs[];
extern const std::size_t kUplotJsSize;
extern const char kUplotCss[];
extern const std::size_t kUplotCssSize;
extern const char kPageJs[];
extern const std::size_t kPageJsSize;
// Only in the page of a call whose devices changed.
extern const char kPageDevicesJs[];
extern const std::size_t kPageDevicesJsSize;
extern const char kPageCss[];
extern const std::size_t kPageCssSize;

}  // namespace tonvel::tool::page_assets
