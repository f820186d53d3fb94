// A persistent team of threads that shares out runs of independent tasks:
// the threads are made once, sleep on a condition variable between runs, and
// the calling thread works along with them. A task is named by its index
// and must write only what belongs to that index; whoever merges the
// results afterwards does so in index order, so the outcome never depends
// on how many threads there are or which one ran what.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

using WorkerTask = void (*)(void* context, int index);

enum { max_workers = 64 };

struct WorkerPool {
    int workers = 1; // threads sharing a run, the caller's included
    std::vector<std::thread> threads; // workers - 1 helpers
    std::mutex mutex;
    std::condition_variable wake; // a new run, or stopping
    std::condition_variable idle; // the last helper has left a run
    // The run being shared out, set under the mutex while no helper is in
    // a run.
    WorkerTask task = nullptr;
    void* context = nullptr;
    int count = 0;
    std::atomic<int> next{0}; // the next index to take
    uint64_t run_number = 0;
    int helping = 0; // helpers inside a run
    bool stopping = false;

    WorkerPool() = default;
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    // A pool left running at exit is stopped: its threads are joined.
    ~WorkerPool();
};

// The workers a setting asks for: 0 is one per core of the machine (1 when
// the machine does not say), any other number itself, at most max_workers.
int worker_count(int setting);

// Starts the pool with `workers` sharing each run: workers - 1 threads
// besides the caller's (1, or less, is no thread at all: every run is done
// by the caller in index order). A running pool with another count is
// stopped first; one with this count is left as it is. False, with a log
// line and the pool left serial, when the system refuses a thread.
bool worker_pool_start(WorkerPool* pool, int workers);
// Wakes and joins the threads; the pool is then serial. Safe on a stopped
// pool.
void worker_pool_stop(WorkerPool* pool);
// Runs task(context, i) once for every i in 0 .. count - 1 across the
// threads and the caller, and returns when all have finished. Runs are
// made one at a time from one thread, never from inside a task.
void worker_pool_run(WorkerPool* pool, int count, WorkerTask task, void* context);
