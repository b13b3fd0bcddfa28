/*
 * Runs numbered jobs on one thread each, with the calling thread starting them, joining them and
 * reporting their ends. A worker announces its job by appending its number to a list under the
 * lock; the main loop fills the free places first, then sleeps until the list holds an uncollected
 * entry. Callbacks run with the lock released, so workers can still announce themselves meanwhile.
 */
#include "tools/render/batch.h"

#include "tools/render/interrupt.h"

#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace brinkwall::render {

void runJobs(std::size_t count, int parallel, const std::function<void(std::size_t)>& job,
             const std::function<void(std::size_t)>& finished,
             const std::function<void(std::size_t, const std::string&)>& unstarted)
{
    std::size_t limit = parallel < 1 ? 1 : static_cast<std::size_t>(parallel);
    std::mutex lock;
    std::condition_variable changed;
    // Room for every job's end made here: a worker that has finished must
    // not need memory to say so (out of memory, it would be std::terminate).
    std::vector<std::size_t> done;
    done.reserve(count);
    std::size_t collected = 0;
    std::vector<std::thread> threads(count);
    std::size_t started = 0, ended = 0, running = 0;

    const auto collect = [&](std::unique_lock<std::mutex>& held) {
        while (collected < done.size()) {
            // The number is copied out before unlocking, and `collected` has moved on, so entries
            // appended during the callback are picked up by the next turn of the loop.
            const std::size_t k = done[collected++];
            held.unlock();
            // A job that never got a thread is in the list too, and its thread object is not
            // joinable.
            if (threads[k].joinable()) {
                threads[k].join();
            }
            finished(k);
            held.lock();
            ++ended;
        }
    };

    std::unique_lock<std::mutex> held(lock);
    while (ended < count) {
        if (started < count && running < limit) {
            const std::size_t k = started++;
            ++running;
            held.unlock();
            std::string refused;
            try {
                // The new thread inherits the signals held back.
                const SignalsHeld blocked;
                threads[k] = std::thread([&, k] {
                    {
                        // The inner scope ends the alternate stack's life before the job is
                        // announced.
                        const ThreadAlternateStack room;
                        job(k);
                    }
                    const std::lock_guard<std::mutex> guard(lock);
                    done.push_back(k);
                    --running;
                    changed.notify_one();
                });
            } catch (const std::system_error& e) {
                refused = e.code().message();
            } catch (const std::bad_alloc&) {
                refused = "out of memory";
            }
            held.lock();
            if (!refused.empty()) {
                --running;
                if (running > 0) {
                    // Go on with the threads there are; this job waits for one.
                    --started;
                    // The limit drops for good: refused with 5 still running, the loop waits for
                    // one of those, then retries the same number with at most 5.
                    limit = running;
                } else {
                    held.unlock();
                    unstarted(k, refused);
                    held.lock();
                    done.push_back(k);
                }
            }
            continue;
        }
        changed.wait(held, [&] { return collected < done.size(); });
        collect(held);
    }
}

} // namespace brinkwall::render
