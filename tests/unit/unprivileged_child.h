// Runs a piece of a test as a user without privileges, in a child process:
// root drops to nobody (65534), with no supplementary groups; any other user
// runs it as itself. A test that cannot drop privileges fails: it must not
// pass by running as root.
#pragma once

#include <grp.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

namespace kelvara::testing {

inline constexpr uid_t kNobody = 65534;
inline constexpr int kCouldNotDropPrivileges = 97;

inline bool DropPrivileges()
{
    if (::geteuid() != 0)
        return true;
    return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
           ::geteuid() == kNobody && ::setuid(0) != 0;
}

// Runs `body` in a child process, without privileges or as this process is,
// and gives the child's exit status: what `body` returns,
// kCouldNotDropPrivileges, or -1 when it did not end normally.
inline int RunInChild(const std::function<int()>& body, bool unprivileged)
{
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0)
        ::_exit(!unprivileged || DropPrivileges() ? body() : kCouldNotDropPrivileges);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int RunUnprivileged(const std::function<int()>& body) { return RunInChild(body, true); }

// A node this process can create but the unprivileged child cannot open:
// root's own file with mode 0600, or, for any other user, mode 0000.
inline void MakeNodeUnopenable(const std::filesystem::path& node)
{
    ::chmod(node.c_str(), ::geteuid() == 0 ? 0600 : 0000);
}

// The unprivileged child must be able to walk the fake tree.
inline void OpenTreeToEveryone(const std::filesystem::path& root) { ::chmod(root.c_str(), 0755); }

} // namespace kelvara::testing
