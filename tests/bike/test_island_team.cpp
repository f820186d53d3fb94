// The island team: a world stepped with any number of threads comes out
// the same, bit for bit, as the library's serial step; teams start and stop
// without leaks or hangs.
#include "bike/island_team.h"
#include "bike/physics.h"
#include "support/fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Chains of boxes hinged end to end, the hinges with stops and braking
// motors, each chain resting on the ground through soft contacts with
// friction; chains 0 and 1 also touch each other, so they make one island.
// Every body is pushed each step by a force that depends on the step and
// the body.
struct Scene {
    dWorldID world;
    dJointGroupID contacts;
    std::vector<dBodyID> bodies;
    int chains;
    static constexpr int links = 5;

    explicit Scene(int chain_count) : chains(chain_count)
    {
        world = dWorldCreate();
        dWorldSetGravity(world, 0, -32, 0);
        contacts = dJointGroupCreate(0);
        for (int c = 0; c < chains; c++) {
            dBodyID previous = nullptr;
            for (int k = 0; k < links; k++) {
                dBodyID b = dBodyCreate(world);
                dMass m;
                dMassSetBox(&m, 1, 1, 0.5, 0.5);
                dBodySetMass(b, &m);
                dBodySetPosition(b, c * 3.0, 0.2 + 0.01 * k, k * 1.0);
                if (previous) {
                    dJointID h = dJointCreateHinge(world, nullptr);
                    dJointAttach(h, previous, b);
                    dJointSetHingeAnchor(h, c * 3.0, 0.2, k - 0.5);
                    dJointSetHingeAxis(h, 1, 0, 0);
                    dJointSetHingeParam(h, dParamLoStop, -0.3);
                    dJointSetHingeParam(h, dParamHiStop, 0.3);
                    dJointSetHingeParam(h, dParamVel, 0);
                    dJointSetHingeParam(h, dParamFMax, 5 + k);
                }
                bodies.push_back(b);
                previous = b;
            }
        }
    }
    ~Scene()
    {
        dJointGroupDestroy(contacts);
        dWorldDestroy(world);
    }

    void contact(dBodyID a, dBodyID b, const dReal at[3], const dReal normal[3], dReal depth)
    {
        dContact c{};
        c.surface.mode = dContactSoftERP | dContactSoftCFM | dContactApprox1;
        c.surface.mu = 0.8;
        c.surface.soft_erp = 0.5;
        c.surface.soft_cfm = 0.001;
        for (int i = 0; i < 3; i++) {
            c.geom.pos[i] = at[i];
            c.geom.normal[i] = normal[i];
        }
        c.geom.depth = depth;
        dJointID j = dJointCreateContact(world, contacts, &c);
        dJointAttach(j, a, b);
    }

    void step(int s)
    {
        const dReal up[3] = {0, 1, 0}, along[3] = {0, 0, 1};
        for (size_t i = 0; i < bodies.size(); i++) {
            dBodyID b = bodies[i];
            const dReal* p = dBodyGetPosition(b);
            int n = int(i);
            dBodyAddForce(b, ((s * 7 + n * 3) % 11 - 5) * 0.7, 20 + (s + n) % 13, ((s + 2 * n) % 9 - 4) * 0.5);
            if (p[1] < 0.25) {
                const dReal at[3] = {p[0], p[1] - 0.25, p[2]};
                contact(b, nullptr, at, up, 0.25 - p[1]);
            }
        }
        // The first two chains rub end to end: one island of ten bodies.
        if (chains >= 2) {
            const dReal at[3] = {1.5, 0.2, 2};
            contact(bodies[links], bodies[links - 1], at, along, 0.01);
        }
        dWorldStep(world, 1.0 / 128);
        dJointGroupEmpty(contacts);
    }

    std::vector<dReal> state() const
    {
        std::vector<dReal> out;
        auto add = [&](const dReal* v, int n) { out.insert(out.end(), v, v + n); };
        for (dBodyID b : bodies) {
            add(dBodyGetPosition(b), 3);
            add(dBodyGetQuaternion(b), 4);
            add(dBodyGetLinearVel(b), 3);
            add(dBodyGetAngularVel(b), 3);
        }
        return out;
    }
};

// The scene after `steps` of the library's serial step.
std::vector<dReal> serial_state(int chains, int steps)
{
    Scene scene(chains);
    for (int s = 0; s < steps; s++)
        scene.step(s);
    return scene.state();
}

bool same_bits(const std::vector<dReal>& a, const std::vector<dReal>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(dReal)) == 0;
}

class IslandTeamTest : public ::testing::Test {
protected:
    TestHome home;
    void SetUp() override { dInitODE(); }
    void TearDown() override { dCloseODE(); }
};

TEST_F(IslandTeamTest, AnyNumberOfThreadsStepsTheWorldAsTheSerialStepDoes)
{
    constexpr int chains = 12, steps = 300;
    const std::vector<dReal> serial = serial_state(chains, steps);
    for (int workers : {2, 3, 4, 8}) {
        SCOPED_TRACE(workers);
        Scene scene(chains);
        IslandTeam* team = island_team_start(scene.world, workers);
        ASSERT_NE(team, nullptr);
        for (int s = 0; s < steps; s++)
            scene.step(s);
        EXPECT_TRUE(same_bits(scene.state(), serial));
        island_team_stop(scene.world, team);
    }
}

TEST_F(IslandTeamTest, OneWorkerOrFewerIsTheSerialStep)
{
    Scene scene(2);
    for (int workers : {1, 0, -3})
        EXPECT_EQ(island_team_start(scene.world, workers), nullptr);
    EXPECT_EQ(island_team_start(nullptr, 4), nullptr);
    island_team_stop(scene.world, nullptr);
}

TEST_F(IslandTeamTest, TeamsComeAndGoBetweenStepsWithoutChangingTheWorld)
{
    // A team started and stopped between steps, many times and with other
    // numbers of threads, hangs nowhere and leaves the world where the
    // serial step would have it; the sanitiser build finds any leak.
    constexpr int chains = 6, steps = 120;
    const std::vector<dReal> serial = serial_state(chains, steps);
    Scene scene(chains);
    const int counts[] = {2, 1, 4, 3, 1, 2, 8, 2};
    IslandTeam* team = nullptr;
    for (int s = 0; s < steps; s++) {
        if (s % 3 == 0) {
            island_team_stop(scene.world, team);
            team = island_team_start(scene.world, counts[(s / 3) % 8]);
        }
        scene.step(s);
    }
    island_team_stop(scene.world, team);
    EXPECT_TRUE(same_bits(scene.state(), serial));
}

TEST_F(IslandTeamTest, AWorldWithNoIslandsStepsWithATeam)
{
    dWorldID world = dWorldCreate();
    IslandTeam* team = island_team_start(world, 3);
    ASSERT_NE(team, nullptr);
    for (int s = 0; s < 10; s++)
        dWorldStep(world, 1.0 / 128);
    island_team_stop(world, team);
    dWorldDestroy(world);
}

// The game's world takes its number of threads from the step.
TEST(PhysicsWorkers, TheWorldTakesANewNumberOfThreadsOnlyWhenItChanges)
{
    TestHome home;
    physics_set_workers(4); // no world yet: nothing happens
    EXPECT_EQ(physics.islands, nullptr);
    physics_start();
    physics_set_workers(3);
    IslandTeam* first = physics.islands;
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(physics.island_workers, 3);
    physics_set_workers(3);
    EXPECT_EQ(physics.islands, first);
    physics_set_workers(1);
    EXPECT_EQ(physics.islands, nullptr);
    EXPECT_EQ(physics.island_workers, 1);
    physics_set_workers(2);
    EXPECT_NE(physics.islands, nullptr);
    physics_step();
    physics_stop(); // takes the team down with the world
    EXPECT_EQ(physics.islands, nullptr);
    EXPECT_EQ(physics.island_workers, 0);
}

} // namespace
