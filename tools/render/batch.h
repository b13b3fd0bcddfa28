#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace brinkwall::render {

// More parallel jobs than this gain nothing and would outgrow the table of
// temporary files the interrupt handler removes.
constexpr int maximumJobs = 64;

// Runs job(0) .. job(count - 1), at most `parallel` at a time, each on a
// thread of its own: a plug-in's per-thread state (Brinkwall's seed
// generator) then starts afresh for every file, so each file renders as it
// would alone, whatever the number of jobs. The workers hold the interrupt
// signals back, leaving them to the main thread. `job` must not throw.
// `finished` is called on the main thread after each job, in the order they end.
// Where the system will not start another thread (a process or pids limit),
// the jobs go on with the threads that could be made; a job for which no
// thread at all can be started is handed to `unstarted` with the reason,
// and `finished` is called for it too.
void runJobs(std::size_t count, int parallel, const std::function<void(std::size_t)>& job,
             const std::function<void(std::size_t)>& finished,
             const std::function<void(std::size_t, const std::string&)>& unstarted);

} // namespace brinkwall::render
