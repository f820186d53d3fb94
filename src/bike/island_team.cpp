#include "bike/island_team.h"

#include "koru/log.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <exception>
#include <thread>
#include <vector>

namespace {

struct CallWait {
    bool signalled = false; // under the team's mutex
};

// A call the library posted. It is ready when its dependencies drop to
// zero; once started, the count holds one for the running call itself, and
// the call completes when that and every dependency it gained are gone.
struct Job {
    IslandTeam* team;
    dThreadedCallFunction* call;
    void* context;
    dcallindex_t index;
    std::atomic<long> dependencies;
    Job* dependent; // released when this one completes
    int* summary_fault; // set when this call or one it waited for failed
    CallWait* wait; // signalled when this one completes
    std::atomic<int> fault;
    std::atomic<bool> started;
};

} // namespace

struct IslandTeam {
    int workers = 1; // the stepping thread included
    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable wake; // a job for anyone, a wait signalled, or stopping
    std::deque<Job*> shared; // jobs posted from outside any job
    bool stopping = false;
};

namespace {

// The jobs posted by the job this thread is running, in the order they were
// posted; null on a thread that runs no job.
thread_local std::deque<Job*>* own_jobs = nullptr;

void complete(Job* job);

void make_ready(Job* job)
{
    if (own_jobs) {
        own_jobs->push_back(job);
        return;
    }
    IslandTeam* team = job->team;
    {
        std::lock_guard<std::mutex> lock(team->mutex);
        team->shared.push_back(job);
    }
    team->wake.notify_all();
}

void drop_dependencies(Job* job, long change)
{
    if (job->dependencies.fetch_add(change) + change != 0)
        return;
    if (job->started.load())
        complete(job);
    else
        make_ready(job);
}

void complete(Job* job)
{
    int fault = job->fault.load();
    if (fault && job->summary_fault)
        *job->summary_fault = 1;
    if (job->wait) {
        std::lock_guard<std::mutex> lock(job->team->mutex);
        job->wait->signalled = true;
    }
    if (job->wait)
        job->team->wake.notify_all();
    Job* dependent = job->dependent;
    delete job;
    if (dependent) {
        if (fault)
            dependent->fault.store(1);
        drop_dependencies(dependent, -1);
    }
}

void run(Job* job)
{
    job->started.store(true);
    job->dependencies.store(1);
    if (!job->call(job->context, job->index, reinterpret_cast<dCallReleaseeID>(job)))
        job->fault.store(1);
    drop_dependencies(job, -1);
}

// Runs jobs from the shared queue on this thread, each followed by every
// job it posted and every job those posted, until `finished` (read under
// the team's mutex) holds.
template <typename Finished>
void serve(IslandTeam* team, Finished finished)
{
    std::deque<Job*> own;
    std::deque<Job*>* outer = own_jobs;
    own_jobs = &own;
    std::unique_lock<std::mutex> lock(team->mutex);
    for (;;) {
        team->wake.wait(lock, [&] { return finished() || !team->shared.empty(); });
        if (finished())
            break;
        Job* job = team->shared.front();
        team->shared.pop_front();
        lock.unlock();
        run(job);
        while (!own.empty()) {
            Job* next = own.front();
            own.pop_front();
            run(next);
        }
        lock.lock();
    }
    lock.unlock();
    own_jobs = outer;
}

// A team thread serves until the team stops, which is never during a step.
void worker(IslandTeam* team)
{
    dAllocateODEDataForThread(dAllocateFlagBasicData);
    serve(team, [team] { return team->stopping; });
    dCleanupODEAllDataForThread();
}

IslandTeam* team_of(dThreadingImplementationID impl)
{
    return reinterpret_cast<IslandTeam*>(impl);
}

// The library's table of threading functions.

dMutexGroupID alloc_mutex_group(dThreadingImplementationID, dmutexindex_t count, const char* const*)
{
    return reinterpret_cast<dMutexGroupID>(new std::mutex[count]);
}

void free_mutex_group(dThreadingImplementationID, dMutexGroupID group)
{
    delete[] reinterpret_cast<std::mutex*>(group);
}

void lock_group_mutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t i)
{
    reinterpret_cast<std::mutex*>(group)[i].lock();
}

void unlock_group_mutex(dThreadingImplementationID, dMutexGroupID group, dmutexindex_t i)
{
    reinterpret_cast<std::mutex*>(group)[i].unlock();
}

dCallWaitID alloc_call_wait(dThreadingImplementationID)
{
    return reinterpret_cast<dCallWaitID>(new CallWait);
}

void reset_call_wait(dThreadingImplementationID impl, dCallWaitID wait)
{
    std::lock_guard<std::mutex> lock(team_of(impl)->mutex);
    reinterpret_cast<CallWait*>(wait)->signalled = false;
}

void free_call_wait(dThreadingImplementationID, dCallWaitID wait)
{
    delete reinterpret_cast<CallWait*>(wait);
}

void post_call(dThreadingImplementationID impl, int* summary_fault, dCallReleaseeID* releasee,
               ddependencycount_t dependencies, dCallReleaseeID dependent, dCallWaitID wait,
               dThreadedCallFunction* call, void* context, dcallindex_t index, const char*)
{
    Job* job = new Job;
    job->team = team_of(impl);
    job->call = call;
    job->context = context;
    job->index = index;
    job->dependencies.store(long(dependencies));
    job->dependent = reinterpret_cast<Job*>(dependent);
    job->summary_fault = summary_fault;
    job->wait = reinterpret_cast<CallWait*>(wait);
    job->fault.store(0);
    job->started.store(false);
    if (releasee)
        *releasee = reinterpret_cast<dCallReleaseeID>(job);
    if (dependencies == 0)
        make_ready(job);
}

void alter_dependencies(dThreadingImplementationID, dCallReleaseeID releasee, ddependencychange_t change)
{
    drop_dependencies(reinterpret_cast<Job*>(releasee), long(change));
}

// The stepping thread waits by working: it runs shared jobs, and what they
// post, until the call it waits for has completed. The library waits only
// there, and without a time limit.
void wait_call(dThreadingImplementationID impl, int* status, dCallWaitID wait, const dThreadedWaitTime*, const char*)
{
    CallWait* w = reinterpret_cast<CallWait*>(wait);
    serve(team_of(impl), [w] { return w->signalled; });
    if (status)
        *status = 1;
}

unsigned thread_count(dThreadingImplementationID impl)
{
    return unsigned(team_of(impl)->workers);
}

int preallocate_for_calls(dThreadingImplementationID, ddependencycount_t)
{
    return 1;
}

const dThreadingFunctionsInfo team_functions = {
    sizeof(dThreadingFunctionsInfo),
    alloc_mutex_group,
    free_mutex_group,
    lock_group_mutex,
    unlock_group_mutex,
    alloc_call_wait,
    reset_call_wait,
    free_call_wait,
    post_call,
    alter_dependencies,
    wait_call,
    thread_count,
    preallocate_for_calls,
};

void join_threads(IslandTeam* team)
{
    {
        std::lock_guard<std::mutex> lock(team->mutex);
        team->stopping = true;
    }
    team->wake.notify_all();
    for (std::thread& t : team->threads)
        t.join();
}

} // namespace

IslandTeam* island_team_start(dWorldID world, int workers)
{
    if (!world || workers <= 1)
        return nullptr;
    IslandTeam* team = new IslandTeam;
    team->workers = workers;
    for (int i = 1; i < workers; i++) {
        try {
            team->threads.emplace_back(worker, team);
        } catch (const std::exception& e) {
            koru_log("Can't start physics thread %d of %d (%s); the world steps on one thread\n", i, workers - 1,
                     e.what());
            join_threads(team);
            delete team;
            return nullptr;
        }
    }
    dWorldSetStepThreadingImplementation(world, &team_functions, reinterpret_cast<dThreadingImplementationID>(team));
    dWorldSetStepIslandsProcessingMaxThreadCount(world, unsigned(workers));
    return team;
}

void island_team_stop(dWorldID world, IslandTeam* team)
{
    if (!team || !world)
        return; // a team without its world would be left in the world's hands
    dWorldSetStepThreadingImplementation(world, nullptr, nullptr);
    dWorldSetStepIslandsProcessingMaxThreadCount(world, dWORLDSTEP_THREADCOUNT_UNLIMITED);
    join_threads(team);
    delete team;
}
