/*
 * Runs a program against a throwaway X server and times it from fork to its first visible
 * top-level window. startXvfb yields a display name and a pid, msToFirstMap connects to that
 * display for each measurement, and stopXvfb ends the server with the same pid. The watch on the
 * root window has to be in place before the program is forked, or a fast program could map its
 * window unseen. Failures come back as an empty name or -1.
 */
#include "BenchX11Map.h"

#include <X11/Xlib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace BenchX11 {

namespace {

// The result points into `strings`, so that vector must outlive it unchanged. The closing null is
// how execve finds the end of the list.
std::vector<char *> pointers(const std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (const std::string &s : strings)
        out.push_back(const_cast<char *>(s.c_str()));
    out.push_back(nullptr);
    return out;
}

} // namespace

std::string startXvfb(pid_t *pid)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t child = fork();
    if (child < 0)
        return {};
    if (child == 0) {
        close(fds[0]);
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 1);
        dup2(devnull, 2);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1366x768x24", "-nolisten", "tcp",
               static_cast<char *>(nullptr));
        _exit(127);
    }
    // With the parent's write end closed, a server that dies makes read return 0 and ends the loop
    // at once, not after ten seconds.
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (poll(&p, 1, 100) <= 0)
            continue;
        char c;
        const ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n')
            break;
        // The server picks the display and writes its number and a newline: "7\n" gives ":7".
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        stopXvfb(child);
        return {};
    }
    *pid = child;
    return ":" + number;
}

void stopXvfb(pid_t pid)
{
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

double msToFirstMap(const std::string &display, const std::vector<std::string> &argv,
                    const std::vector<std::string> &env, int timeoutMs, long *rssKb)
{
    // The server may still be letting go of the program killed last; it accepts again soon.
    Display *x = nullptr;
    for (int attempt = 0; attempt < 200 && !x; ++attempt) {
        x = XOpenDisplay(display.c_str());
        if (!x)
            usleep(10000);
    }
    if (!x)
        return -1;
    const Window root = DefaultRootWindow(x);
    XSelectInput(x, root, SubstructureNotifyMask);
    // Waits until the server has handled the event selection, before the program can map anything.
    XSync(x, False);

    std::vector<char *> args = pointers(argv);
    std::vector<char *> environment = pointers(env);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        dup2(devnull, 2);
        execve(args.front(), args.data(), environment.data());
        _exit(127);
    }
    double ms = -1;
    if (child > 0) {
        const int fd = ConnectionNumber(x);
        const auto deadline = start + std::chrono::milliseconds(timeoutMs);
        while (ms < 0 && std::chrono::steady_clock::now() < deadline) {
            // The 20 ms poll keeps the deadline checked while no event arrives.
            if (!XPending(x)) {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(x, &event);
            // Override-redirect windows, such as menus and tooltips, do not count as the program's
            // window.
            if (event.type == MapNotify && event.xmap.event == root && !event.xmap.override_redirect)
                ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        }
        kill(child, SIGKILL);
        int status = 0;
        rusage usage{};
        // wait4 reaps this child and reports its usage alone.
        wait4(child, &status, 0, &usage);
        if (rssKb)
            *rssKb = usage.ru_maxrss;
    }
    XCloseDisplay(x);
    return ms;
}

} // namespace BenchX11
