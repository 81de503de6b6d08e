// A progress bar on standard error, drawn only when standard error is a
// terminal, so that logs and pipes stay clean.
#pragma once

#include <cstddef>
#include <string>

namespace kelvara::tool {

class ProgressBar {
public:
    ProgressBar(std::string label, std::size_t total);
    ~ProgressBar(); // ends the line if anything was drawn

    void Update(std::size_t done);

    // The bar as drawn for `done` of `total`, e.g. "signal [#####.....]  50% 48/96".
    static std::string Render(const std::string& label, std::size_t done, std::size_t total);

private:
    std::string label_;
    std::size_t total_;
    bool enabled_;
    bool drawn_ = false;
};

} // namespace kelvara::tool
