#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

// A private Xvfb and a watch for the first window a program maps on it: the whole process
// as a user meets it, from the command to its window on the display. Kept apart from the
// Qt sources, whose names the X headers would redefine.
namespace BenchX11 {

// Starts Xvfb on a free display; empty when it is missing or does not start.
std::string startXvfb(pid_t *pid);
void stopXvfb(pid_t pid);

// Starts `argv` with `env` and returns the milliseconds from its start to the first top-level
// window it maps on `display` (-1 when none comes within `timeoutMs`). The program is killed
// then; its peak RSS in kB goes to `rssKb` when given.
double msToFirstMap(const std::string &display, const std::vector<std::string> &argv,
                    const std::vector<std::string> &env, int timeoutMs, long *rssKb = nullptr);

} // namespace BenchX11
