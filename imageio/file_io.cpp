/*
 * Removes a writer's temporary file when an ending signal stops the process, and closes written
 * streams, reporting failures. One atomic pointer holds the name: WatchForEndingSignals sets it,
 * StopWatching clears it, and the handler takes it by exchange, so removal happens at most once.
 */
#include "imageio/file_io.h"

#include <atomic>
#include <csignal>

namespace {

// Points into the caller's string, which must stay alive and unchanged until StopWatching.
std::atomic<const PathName::value_type*> g_removeOnSignal{nullptr};

void RemoveAndRaise(int signal) {
    if (const PathName::value_type* name = g_removeOnSignal.exchange(nullptr)) RemoveFileNamed(name);
    // Blocked while this handler runs, the signal then takes its default
    // course.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

}  // namespace

void WatchForEndingSignals(const PathName& name) {
    static bool caught = false;
    if (!caught) {
        caught = true;
#ifdef SIGHUP
        const int signals[] = {SIGINT, SIGTERM, SIGHUP};
#else
        const int signals[] = {SIGINT, SIGTERM};
#endif
        for (const int signal : signals) {
            if (std::signal(signal, RemoveAndRaise) == SIG_IGN) std::signal(signal, SIG_IGN);  // nohup
        }
    }
    g_removeOnSignal = name.c_str();
}

void StopWatching() { g_removeOnSignal = nullptr; }

bool FinishStream(std::FILE*& stream) {
    // ferror also catches writes that failed before this flush.
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const bool closed = std::fclose(stream) == 0;
    stream = nullptr;
    return flushed && closed;
}
