#include "base/worker_pool.h"

#include "koru/log.h"

#include <system_error>

namespace {

// Takes indices of the current run until none is left. The indices come
// from one counter, so each is taken exactly once whoever takes it.
void take_tasks(WorkerPool* pool, WorkerTask task, void* context, int count)
{
    for (;;) {
        int i = pool->next.fetch_add(1, std::memory_order_relaxed);
        if (i >= count)
            return;
        task(context, i);
    }
}

// A helper thread: asleep until a run it has not seen yet is posted (or the
// pool stops), then takes tasks of it. The caller posts the next run only
// once every helper has left this one, so what a helper copied under the
// mutex stays the run its indices belong to.
void helper(WorkerPool* pool, uint64_t seen)
{
    std::unique_lock<std::mutex> lock(pool->mutex);
    for (;;) {
        pool->wake.wait(lock, [&] { return pool->stopping || pool->run_number != seen; });
        if (pool->stopping)
            return;
        seen = pool->run_number;
        WorkerTask task = pool->task;
        void* context = pool->context;
        int count = pool->count;
        pool->helping++;
        lock.unlock();
        take_tasks(pool, task, context, count);
        lock.lock();
        if (--pool->helping == 0)
            pool->idle.notify_all();
    }
}

} // namespace

WorkerPool::~WorkerPool()
{
    worker_pool_stop(this);
}

int worker_count(int setting)
{
    long n = setting;
    if (n <= 0) {
        n = long(std::thread::hardware_concurrency());
        if (n <= 0)
            n = 1;
    }
    return n < long(max_workers) ? int(n) : int(max_workers);
}

bool worker_pool_start(WorkerPool* pool, int workers)
{
    workers = workers < 1 ? 1 : workers > max_workers ? max_workers : workers;
    if (pool->workers == workers && pool->threads.size() == size_t(workers - 1))
        return true;
    worker_pool_stop(pool);
    pool->workers = workers;
    for (int i = 1; i < workers; i++) {
        try {
            // A helper counts runs from the one posted last: none can be
            // posted while the pool starts.
            pool->threads.emplace_back(helper, pool, pool->run_number);
        } catch (const std::system_error& e) {
            koru_log("Can't start worker thread %d of %d (%s); the simulation runs on one thread\n", i, workers - 1,
                     e.what());
            worker_pool_stop(pool);
            return false;
        }
    }
    return true;
}

void worker_pool_stop(WorkerPool* pool)
{
    if (!pool->threads.empty()) {
        {
            std::lock_guard<std::mutex> lock(pool->mutex);
            pool->stopping = true;
        }
        pool->wake.notify_all();
        for (std::thread& thread : pool->threads)
            thread.join();
        pool->threads.clear();
        pool->stopping = false;
    }
    pool->workers = 1;
}

void worker_pool_run(WorkerPool* pool, int count, WorkerTask task, void* context)
{
    if (count <= 0)
        return;
    if (pool->threads.empty() || count == 1) {
        for (int i = 0; i < count; i++)
            task(context, i);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(pool->mutex);
        // A helper that woke too late for the last run may still be in it,
        // taking nothing; it must leave before the counter starts over.
        pool->idle.wait(lock, [&] { return pool->helping == 0; });
        pool->task = task;
        pool->context = context;
        pool->count = count;
        pool->next.store(0, std::memory_order_relaxed);
        pool->run_number++;
    }
    pool->wake.notify_all();
    take_tasks(pool, task, context, count);
    // Every index is taken; those a helper took are done once it has left.
    std::unique_lock<std::mutex> lock(pool->mutex);
    pool->idle.wait(lock, [&] { return pool->helping == 0; });
}
