// The page's files (HTML, CSS, JavaScript), built into the tool from
// tools/view/page/.
#pragma once

#include <span>
#include <string_view>

namespace kelvara::tool::view {

struct EmbeddedFile {
    std::string_view name; // "index.html"
    std::string_view body;
};

std::span<const EmbeddedFile> EmbeddedFiles();

} // namespace kelvara::tool::view
