// The worker pool: every task of a run exactly once, whatever the number of
// threads; results merged in index order equal to a serial run's; threads
// made once, reused, and joined however often the pool starts and stops.
#include "base/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

namespace {

// Each task counts its own runs and writes a value of its index alone.
struct Tally {
    std::vector<std::atomic<int>> runs;
    std::vector<uint64_t> values;
    explicit Tally(int count) : runs(size_t(count)), values(size_t(count)) {}
};

uint64_t value_of(int i)
{
    uint64_t x = uint64_t(i) * 0x9e3779b97f4a7c15u;
    return x ^ (x >> 29);
}

void tally_task(void* context, int i)
{
    Tally* t = static_cast<Tally*>(context);
    t->runs[size_t(i)].fetch_add(1);
    t->values[size_t(i)] = value_of(i);
}

void expect_each_ran_once(const Tally& t, int count)
{
    for (int i = 0; i < count; i++)
        ASSERT_EQ(t.runs[size_t(i)].load(), 1) << "task " << i;
}

TEST(WorkerPool, EveryTaskRunsOnceForAnyCountAndWorkers)
{
    for (int workers : {1, 2, 3, 4, 8}) {
        WorkerPool pool;
        ASSERT_TRUE(worker_pool_start(&pool, workers));
        EXPECT_EQ(pool.workers, workers);
        EXPECT_EQ(pool.threads.size(), size_t(workers - 1));
        // None, one, fewer than the workers, as many, more, and many more.
        for (int count : {0, 1, 2, workers - 1, workers, workers + 1, 100, 1000}) {
            SCOPED_TRACE(testing::Message() << workers << " workers, " << count << " tasks");
            Tally tally(count);
            worker_pool_run(&pool, count, tally_task, &tally);
            expect_each_ran_once(tally, count);
            // Merged in index order, the results are a serial run's.
            uint64_t merged = 0;
            for (int i = 0; i < count; i++)
                merged = merged * 31 + tally.values[size_t(i)];
            uint64_t serial = 0;
            for (int i = 0; i < count; i++)
                serial = serial * 31 + value_of(i);
            EXPECT_EQ(merged, serial);
        }
        worker_pool_stop(&pool);
    }
}

// A run returns only once every task has finished, not when the last one
// has been handed out: here the slow tasks are the last to finish, on other
// threads than the caller's, while the caller runs out of tasks at once.
TEST(WorkerPool, RunReturnsOnlyWhenEveryTaskHasFinished)
{
    struct Finish {
        std::vector<std::atomic<int>> done;
        explicit Finish(int count) : done(size_t(count)) {}
    };
    for (int workers : {2, 4}) {
        SCOPED_TRACE(testing::Message() << workers << " workers");
        WorkerPool pool;
        ASSERT_TRUE(worker_pool_start(&pool, workers));
        for (int round = 0; round < 5; round++) {
            const int count = workers;
            Finish finish(count);
            worker_pool_run(
                &pool, count,
                [](void* context, int i) {
                    if (i > 0) // slow on every thread but, likely, the caller's
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    static_cast<Finish*>(context)->done[size_t(i)].store(1);
                },
                &finish);
            for (int i = 0; i < count; i++)
                EXPECT_EQ(finish.done[size_t(i)].load(), 1) << "task " << i << " unfinished at the return";
        }
        worker_pool_stop(&pool);
    }
}

TEST(WorkerPool, NegativeCountsRunNothing)
{
    WorkerPool pool;
    ASSERT_TRUE(worker_pool_start(&pool, 3));
    Tally tally(1);
    worker_pool_run(&pool, -5, tally_task, &tally);
    EXPECT_EQ(tally.runs[0].load(), 0);
}

// One worker is the caller alone: no thread, the tasks in index order.
TEST(WorkerPool, OneWorkerRunsInOrderOnTheCallersThread)
{
    WorkerPool pool;
    for (int workers : {1, 0, -3}) {
        ASSERT_TRUE(worker_pool_start(&pool, workers));
        EXPECT_EQ(pool.workers, 1);
        EXPECT_TRUE(pool.threads.empty());
        struct Order {
            std::vector<int> seen;
            std::thread::id caller = std::this_thread::get_id();
            bool elsewhere = false;
        } order;
        worker_pool_run(&pool, 50, [](void* context, int i) {
            Order* o = static_cast<Order*>(context);
            o->seen.push_back(i);
            o->elsewhere |= std::this_thread::get_id() != o->caller;
        }, &order);
        ASSERT_EQ(order.seen.size(), 50u);
        for (int i = 0; i < 50; i++)
            EXPECT_EQ(order.seen[size_t(i)], i);
        EXPECT_FALSE(order.elsewhere);
    }
    // A pool never started is serial too.
    WorkerPool fresh;
    Tally tally(7);
    worker_pool_run(&fresh, 7, tally_task, &tally);
    expect_each_ran_once(tally, 7);
}

// Many runs in a row, small and large, taking turns between two contexts:
// a helper waking late for one run must never take an index of the next,
// nor run an index twice.
TEST(WorkerPool, RunsFollowingEachOtherNeverMix)
{
    WorkerPool pool;
    ASSERT_TRUE(worker_pool_start(&pool, 4));
    struct Marks {
        int number = 0; // of this context's runs
        std::vector<std::atomic<int>> marks = std::vector<std::atomic<int>>(40);
        std::atomic<int> errors{0};
    } sides[2];
    for (int run = 1; run <= 3000; run++) {
        Marks& m = sides[run % 2];
        m.number++;
        const int count = 1 + run % 40;
        worker_pool_run(&pool, count, [](void* context, int i) {
            Marks* r = static_cast<Marks*>(context);
            int expected = r->number - 1;
            if (!r->marks[size_t(i)].compare_exchange_strong(expected, r->number))
                r->errors.fetch_add(1);
        }, &m);
        ASSERT_EQ(sides[0].errors.load() + sides[1].errors.load(), 0) << "run " << run;
        for (int i = 0; i < count; i++)
            ASSERT_EQ(m.marks[size_t(i)].load(), m.number) << "run " << run << " task " << i;
        // The indices past this run's count: one behind for the next run.
        for (int i = count; i < 40; i++)
            m.marks[size_t(i)].store(m.number);
    }
}

TEST(WorkerPool, StartsAndStopsManyTimes)
{
    WorkerPool pool;
    for (int round = 0; round < 200; round++) {
        const int workers = 1 + round % 5;
        ASSERT_TRUE(worker_pool_start(&pool, workers));
        ASSERT_EQ(pool.threads.size(), size_t(workers - 1));
        Tally tally(64);
        worker_pool_run(&pool, 64, tally_task, &tally);
        expect_each_ran_once(tally, 64);
        worker_pool_stop(&pool);
        EXPECT_TRUE(pool.threads.empty());
        EXPECT_EQ(pool.workers, 1);
        // Stopping a stopped pool does nothing; it still runs, serially.
        worker_pool_stop(&pool);
        Tally after(5);
        worker_pool_run(&pool, 5, tally_task, &after);
        expect_each_ran_once(after, 5);
    }
}

TEST(WorkerPool, StartingAgainKeepsOrReplacesTheThreads)
{
    WorkerPool pool;
    ASSERT_TRUE(worker_pool_start(&pool, 3));
    std::set<std::thread::id> first;
    for (std::thread& t : pool.threads)
        first.insert(t.get_id());
    // The same count: the same threads, reused.
    ASSERT_TRUE(worker_pool_start(&pool, 3));
    std::set<std::thread::id> again;
    for (std::thread& t : pool.threads)
        again.insert(t.get_id());
    EXPECT_EQ(again, first);
    // Another count: stopped and started with it.
    ASSERT_TRUE(worker_pool_start(&pool, 5));
    EXPECT_EQ(pool.threads.size(), 4u);
    ASSERT_TRUE(worker_pool_start(&pool, 1));
    EXPECT_TRUE(pool.threads.empty());
    // More than the pool takes is its limit.
    ASSERT_TRUE(worker_pool_start(&pool, max_workers + 10));
    EXPECT_EQ(pool.workers, int(max_workers));
    Tally tally(500);
    worker_pool_run(&pool, 500, tally_task, &tally);
    expect_each_ran_once(tally, 500);
    // Left running: going out of scope joins the threads.
}

TEST(WorkerPool, WorkerCountFollowsTheSettingOrTheCores)
{
    const unsigned cores = std::thread::hardware_concurrency();
    const int per_core = cores == 0 ? 1 : cores > unsigned(max_workers) ? int(max_workers) : int(cores);
    struct Case {
        int setting;
        int expected;
    } const cases[] = {
        {0, per_core}, {-1, per_core}, {1, 1}, {2, 2}, {7, 7}, {max_workers, max_workers}, {1000, max_workers},
    };
    for (const Case& c : cases)
        EXPECT_EQ(worker_count(c.setting), c.expected) << c.setting;
}

} // namespace
