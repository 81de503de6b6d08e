/*
 * Draws a bar by rewriting one line of standard error. The terminal check is made once, in the
 * constructor; when it fails, Update draws nothing and the destructor has no line to end.
 */
#include "progress_bar.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>

namespace kelvara::tool {

namespace {

constexpr std::size_t kBarWidth = 30;

bool StandardErrorIsTerminal()
{
#if defined(_WIN32)
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

} // namespace

ProgressBar::ProgressBar(std::string label, std::size_t total)
    : label_(std::move(label)), total_(total), enabled_(StandardErrorIsTerminal())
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
    // The clamp keeps `filled` within the width; otherwise the unsigned subtraction below would
    // wrap.
    done = std::min(done, total);
    // 48 of 96 fills 48 * 30 / 96 = 15 cells; a total of 0 counts as finished and avoids dividing
    // by zero.
    const std::size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
    const std::size_t percent = total == 0 ? 100 : done * 100 / total;
    std::string bar =
        label + " [" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    char tail[48];
    std::snprintf(tail, sizeof tail, "%3zu%% %zu/%zu", percent, done, total);
    return bar + tail;
}

} // namespace kelvara::tool
