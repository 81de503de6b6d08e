#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace kelvara::tool {

namespace {

constexpr std::size_t kBarWidth = 30;

} // namespace

ProgressBar::ProgressBar(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), enabled_(isatty(STDERR_FILENO) == 1)
{
}

ProgressBar::~ProgressBar()
{
    if (drawn_) {
        std::fputc('\n', stderr);
    }
}

void ProgressBar::Update(std::size_t done)
{
    if (!enabled_) {
        return;
    }
    std::fprintf(stderr, "\r%s", Render(label_, done, total_).c_str());
    std::fflush(stderr);
    drawn_ = true;
}

std::string ProgressBar::Render(const std::string& label, std::size_t done, std::size_t total)
{
    done = std::min(done, total);
    const std::size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
    const std::size_t percent = total == 0 ? 100 : done * 100 / total;
    std::string bar =
        label + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    char tail[48];
    std::snprintf(tail, sizeof tail, "%3zu%% %zu/%zu", percent, done, total);
    return bar + tail;
}

} // namespace kelvara::tool
