// Scenes that change with kernel time: their statements and their levels at
// chosen moments.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>

#include "platform/rf/scene.h"

namespace {

// level_at takes seconds while `daily` points are written in hours, so 9 * HOUR is the moment a
// point 9=... stands for.
constexpr double HOUR = 3600;

// Uses EXPECT because a function that returns a value cannot hold a gtest ASSERT. A text that
// fails to parse is reported with its error, and the caller goes on with whatever the scene then
// holds.
host::rf::Scene parsed(const std::string& text) {
    host::rf::Scene sc;
    std::string error;
    EXPECT_TRUE(host::rf::parse_scene(text, &sc, &error)) << text << ": " << error;
    return sc;
}

}  // namespace

// Walks one table of lines that must parse and one of lines that must fail. timed() is asked
// whether a statement carries a schedule, not whether its level ever varies: `daily 12=1` and `on
// 0 off 5` are constant in effect and still count as timed.
TEST(SceneGrammar, SchedulesOnEachStatement) {
    // The table also fixes what the grammar tolerates: `off` before `on`, one of the two being 0,
    // several schedules on one statement in mixed order, and a trailing comment. `7=0 7=1` repeats
    // an hour on purpose, which makes a step instead of a slope.
    const char* good[] = {
        "carrier 500 100 on 10 off 20",
        "carrier 500 100 off 0 on 5",
        "hump 900 40 60 bursts 0.01 0.2",
        "plateau 800 820 40 daily 0=0.1 7=0.1 9=1 17.5=1 24=0.1",
        "plateau 800 820 40 daily 12=1",
        "carrier 500 100 daily 7=0 7=1 19=1 19=0",
        "carrier 1090 90 drift 0.3 86400",
        "carrier 868.1 120 hop 0.4 868.3 868.5",
        "carrier 433.9 80 hop 2 434.2 on 60 off 60 bursts 1 0.5 drift 0.05 600 daily 0=0 12=1",
        "floor 4 0.6 daily 0=0.8 12=1.2",
        "carrier 500 100 on 0 off 5  # never on",
    };
    // Each line gets a fresh scene, so timed() cannot be true because of an earlier line.
    for (const char* line : good) {
        host::rf::Scene sc;
        std::string error;
        EXPECT_TRUE(host::rf::parse_scene(line, &sc, &error)) << line << ": " << error;
        EXPECT_TRUE(sc.timed()) << line;
    }
    struct Case {
        const char* text;
        const char* error;
    } bad[] = {
        {"carrier 500 100 on 10", "line 1: 'on' needs 'off' with it"},
        {"carrier 500 100 off 10", "line 1: 'off' needs 'on' with it"},
        {"carrier 500 100 on 0 off 0", "line 1: 'on' and 'off' cannot both be 0"},
        {"carrier 500 100 on off 3", "line 1: 'on' needs 1 number"},
        {"carrier 500 100 on 1 2 off 3", "line 1: 'on' needs 1 number"},
        {"carrier 500 100 on -1 off 3", "line 1: not a number of 0 or more: '-1'"},
        {"hump 900 40 60 bursts 0.01", "line 1: 'bursts' needs 2 numbers"},
        {"hump 900 40 60 bursts 0 0.2", "line 1: 'bursts' needs a slot of more than 0 s and a duty from 0 to 1"},
        {"hump 900 40 60 bursts 1 1.5", "line 1: 'bursts' needs a slot of more than 0 s and a duty from 0 to 1"},
        {"plateau 1 2 3 daily", "line 1: 'daily' needs 1 or more HOUR=FACTOR"},
        {"plateau 1 2 3 daily 7", "line 1: 'daily' needs HOUR=FACTOR, not '7'"},
        {"plateau 1 2 3 daily 7=x", "line 1: 'daily' needs HOUR=FACTOR, not '7=x'"},
        {"plateau 1 2 3 daily 7=-1", "line 1: 'daily' needs HOUR=FACTOR, not '7=-1'"},
        {"plateau 1 2 3 daily =1", "line 1: 'daily' needs HOUR=FACTOR, not '=1'"},
        {"plateau 1 2 3 daily 7=", "line 1: 'daily' needs HOUR=FACTOR, not '7='"},
        {"plateau 1 2 3 daily 9=1 7=0", "line 1: 'daily' hours must rise from 0 to 24: '7=0'"},
        {"plateau 1 2 3 daily 25=1", "line 1: 'daily' hours must rise from 0 to 24: '25=1'"},
        {"carrier 1090 90 drift 0.3", "line 1: 'drift' needs 2 numbers"},
        {"carrier 1090 90 drift 0.3 0", "line 1: 'drift' needs a period of more than 0 s"},
        {"carrier 868 1 hop 0.4", "line 1: 'hop' needs 2 or more numbers"},
        {"carrier 868 1 hop 0 869", "line 1: 'hop' needs a dwell of more than 0 s"},
        {"carrier 868 1 hop 1 869 hop 1 870", "line 1: 'hop' given twice"},
        {"carrier 868 1 wobble 3", "line 1: unknown word 'wobble'"},
        {"floor 4 on 1 off 1", "line 1: 'floor' takes no 'on'"},
        {"floor 4 hop 1 5", "line 1: 'floor' takes no 'hop'"},
        {"jitter 1 daily 0=1", "line 1: 'jitter' takes no 'daily'"},
        {"carrier 1 2\n\n# note\ncarrier 500 on 1 off 1", "line 4: 'carrier' needs 2 numbers"},
        {"on 1 off 1", "line 1: unknown keyword 'on'"},
    };
    for (const Case& c : bad) {
        host::rf::Scene sc;
        std::string error;
        EXPECT_FALSE(host::rf::parse_scene(c.text, &sc, &error)) << c.text;
        // The whole message is compared, so any change of wording in the parser has to be made in
        // this table too.
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// Levels are compared for exact equality, since without schedules time must not enter the result
// at all. The floor has a spread of 0.6, so this also holds the grass still: it may differ by
// frequency and seed, but not by moment.
TEST(SceneGrammar, StatementsWithoutSchedulesNeverChange) {
    const host::rf::Scene sc = parsed("floor 4 0.6\ncarrier 500 100\nhump 900 40 60\nplateau 800 820 40\n");
    EXPECT_FALSE(sc.timed());
    // One frequency with the floor alone, then the carrier's slope and its peak, the hump's slope,
    // and the inside of the plateau. The last time, 1e7 s, is more than 115 days on, so a day that
    // wraps round is covered too.
    for (double mhz : {300.0, 499.5, 500.0, 890.0, 810.0})
        for (double t : {0.0, 1.5, 9 * HOUR, 1e7}) EXPECT_EQ(level_at(sc, 1, mhz, t), level_at(sc, 1, mhz, 0)) << mhz;
}

// Intervals include their start and exclude their end: with `on 10 off 20` the carrier is gone at
// 10 s and back at 30 s. The day wraps: from 18=0.5 to 6=0 is 12 hours, so midnight is halfway,
// factor 0.25, and 40 mV becomes 10. Where an hour is given twice the later point holds from that
// hour on, so `7=0 7=1` reads 40 mV at 7:00 sharp. A drift of 2 MHz over 400 s peaks after a
// quarter period, putting the 500 MHz carrier at 502 at 100 s and at 498 at 300 s.
TEST(SceneLevels, AtChosenKernelTimes) {
    struct Case {
        const char* scene;
        double mhz, seconds, mv;
    } cases[] = {
        // 10 s on, 20 s off, from kernel time 0
        {"carrier 500 100 on 10 off 20", 500, 0, 100},
        {"carrier 500 100 on 10 off 20", 500, 9.999, 100},
        {"carrier 500 100 on 10 off 20", 500, 10, 0},
        {"carrier 500 100 on 10 off 20", 500, 29.999, 0},
        {"carrier 500 100 on 10 off 20", 500, 30, 100},
        // linear between the day's points, around midnight; kernel time 0 is 00:00
        {"plateau 100 200 40 daily 6=0 12=1 18=0.5", 150, 12 * HOUR, 40},
        {"plateau 100 200 40 daily 6=0 12=1 18=0.5", 150, 9 * HOUR, 20},
        {"plateau 100 200 40 daily 6=0 12=1 18=0.5", 150, 15 * HOUR, 30},
        {"plateau 100 200 40 daily 6=0 12=1 18=0.5", 150, 0, 10},
        {"plateau 100 200 40 daily 6=0 12=1 18=0.5", 150, 3 * HOUR, 5},
        {"plateau 100 200 40 daily 6=0 12=1 18=0.5", 150, 36 * HOUR, 40},
        {"plateau 100 200 40 daily 7=0 7=1 19=1 19=0", 150, 6.99 * HOUR, 0},
        {"plateau 100 200 40 daily 7=0 7=1 19=1 19=0", 150, 7 * HOUR, 40},
        {"plateau 100 200 40 daily 7=0 7=1 19=1 19=0", 150, 19 * HOUR, 0},
        {"plateau 100 200 40 daily 12=0.5", 150, 3 * HOUR, 20},
        // a sine of 2 MHz over 400 s
        {"carrier 500 100 drift 2 400", 500, 0, 100},
        {"carrier 500 100 drift 2 400", 502, 100, 100},
        {"carrier 500 100 drift 2 400", 501.5, 100, 50},
        {"carrier 500 100 drift 2 400", 500, 100, 0},
        {"carrier 500 100 drift 2 400", 498, 300, 100},
        {"hump 900 40 60 drift 10 40", 910, 10, 60},
        // the floor's day moves its grass with it
        {"floor 10 daily 0=1 12=3", 700, 6 * HOUR, 20},
        {"floor 10 daily 0=1 12=3", 700, 18 * HOUR, 20},
        {"floor 10 daily 0=1 12=3\ncarrier 700 30 on 1 off 1", 700, 12 * HOUR, std::hypot(30, 30)},
        {"floor 10 daily 0=1 12=3\ncarrier 700 30 on 1 off 1", 700, 12 * HOUR + 1, 10 * (3 - 2 / (12 * HOUR))},  // off, the floor past noon,
    };
    // The seed passed is arbitrary here: none of these scenes has grass, bursts or hops. The
    // tolerance only covers rounding in the interpolation, the sine and the sum of powers.
    for (const Case& c : cases) {
        const host::rf::Scene sc = parsed(c.scene);
        EXPECT_NEAR(level_at(sc, 1, c.mhz, c.seconds), c.mv, 1e-9) << c.scene << " at " << c.mhz << " MHz, "
                                                                   << c.seconds << " s";
    }
}

// A hopping emitter sits on one channel for each dwell, every channel in
// turn over a while, chosen from the seed.
TEST(SceneLevels, HopsOverItsChannelsFromTheSeed) {
    // The statement's own frequency is a channel as well, so the carrier has three: 868, 869 and
    // 870. There is no floor, and the plateau stays far below, so a channel reads exactly 100 or
    // exactly 0.
    const host::rf::Scene sc = parsed("carrier 868 100 hop 0.5 869 870\nplateau 100 200 40 hop 2 300");
    // Finds the channel in use by listening on all three. They lie 1 MHz apart, where the
    // receiver's response has fallen to 0, so a carrier on one channel cannot be heard on its
    // neighbour.
    auto channel = [&](uint32_t seed, double t) {
        int on = -1;
        for (int c = 0; c < 3; c++)
            if (level_at(sc, seed, 868 + c, t) == 100) {
                EXPECT_EQ(on, -1) << "two channels at once";
                on = c;
            }
        EXPECT_NE(on, -1) << "no channel at " << t;
        return on;
    };
    int counts[3] = {}, changes = 0, previous = -1, differ = 0;
    // Every dwell is sampled at its start, its middle and 0.01 s before its end, so a hop inside a
    // dwell would show.
    for (int slot = 0; slot < 600; slot++) {
        const int c = channel(7, slot * 0.5);
        EXPECT_EQ(channel(7, slot * 0.5 + 0.49), c) << "one channel for the dwell";
        EXPECT_EQ(channel(7, slot * 0.5 + 0.25), c);
        counts[c]++;
        changes += c != previous;
        previous = c;
        differ += channel(8, slot * 0.5) != c;
    }
    // 600 dwells over three channels make about 200 each. The bounds are wide because the choice
    // is pseudo-random: the same channel may come twice running, so about two thirds of the
    // dwells, 400, would bring a change, and two seeds would differ about as often.
    for (int n : counts) EXPECT_NEAR(n, 200, 45);
    EXPECT_GT(changes, 300);
    EXPECT_GT(differ, 300);
    // A plateau moves whole: its centre to the channel.
    std::set<double> seen;
    // Centred on 150, the plateau covers 100 to 200; moved to 300, it covers 250 to 350. So 260
    // hears it only when moved and 150 only when at home, and a sum of 40 means it was in exactly
    // one of the two places.
    for (int slot = 0; slot < 40; slot++) seen.insert(level_at(sc, 7, 260, slot * 2.0) + level_at(sc, 7, 150, slot * 2.0));
    EXPECT_EQ(seen, (std::set<double>{40}));
}

TEST(SceneLevels, BurstsTakeTheirDutyOfTheSlots) {
    // A duty of 0.25 over 4000 slots gives about 1000 slots on, which the count below allows to
    // miss by 120.
    const host::rf::Scene sc = parsed("carrier 500 100 bursts 0.02 0.25");
    int on = 0, same = 0;
    for (int slot = 0; slot < 4000; slot++) {
        // Samples sit 1 ms inside each end of the 20 ms slot, so rounding in slot * 0.02 cannot
        // push one into the neighbouring slot.
        const double level = level_at(sc, 3, 500, slot * 0.02 + 0.001);
        EXPECT_TRUE(level == 0 || level == 100) << level;
        EXPECT_EQ(level_at(sc, 3, 500, slot * 0.02 + 0.019), level);
        on += level == 100;
        // Two unrelated seeds still agree in many slots, both on or both off: 0.25² + 0.75² =
        // 0.625, about 2500 of 4000. Hence a limit of 3600 and not a small number.
        same += level_at(sc, 4, 500, slot * 0.02 + 0.001) == level;
    }
    EXPECT_NEAR(on, 1000, 120);
    EXPECT_LT(same, 3600) << "another seed, other slots";
    // The ends of the duty range must be exact: 1 is on in the slot asked for and 0 is off in it,
    // whatever the seed draws.
    EXPECT_EQ(level_at(parsed("carrier 500 100 bursts 1 1"), 3, 500, 17.5), 100);
    EXPECT_EQ(level_at(parsed("carrier 500 100 bursts 1 0"), 3, 500, 17.5), 0);
}

// Emitters go through the same parse_scene as scene statements, but their strength is an EIRP in
// dBm and may be negative, as in the hump of -10.5. Frequencies keep the rule of 0 or more, and 0
// itself is refused with a message of its own. Limits are inclusive: longitude -180 parses, -181
// does not.
TEST(WorldGrammar, EmittersAndThePathLossExponent) {
    const char* good[] = {
        "emitter carrier 98.5 60 at 60.39 5.32",
        "emitter hump 942.5 35 -10.5 at -33.9 151.2 daily 0=0.2 9=1",
        "emitter plateau 832 862 23 at 0 -180 bursts 20 0.8",
        "emitter carrier 868 14 at 60.4 5.3 hop 0.4 867 869",
        "pathloss 2.7",
    };
    for (const char* line : good) {
        host::rf::Scene sc;
        std::string error;
        EXPECT_TRUE(host::rf::parse_scene(line, &sc, &error)) << line << ": " << error;
    }
    struct Case {
        const char* text;
        const char* error;
    } bad[] = {
        {"emitter", "line 1: 'emitter' needs carrier, hump or plateau"},
        {"emitter tower 98.5 60 at 1 2", "line 1: 'emitter' needs carrier, hump or plateau"},
        {"emitter carrier 98.5 at 1 2", "line 1: 'emitter carrier' needs 2 numbers"},
        {"emitter hump 900 35 at 1 2", "line 1: 'emitter hump' needs 3 numbers"},
        {"emitter carrier 98.5 60", "line 1: 'emitter' needs 'at LAT LON'"},
        {"emitter carrier 98.5 60 at 1", "line 1: 'emitter' needs 'at LAT LON'"},
        {"emitter carrier 98.5 60 at 91 2", "line 1: 'at' needs a latitude from -90 to 90 and a longitude from -180 to 180"},
        {"emitter carrier 98.5 60 at 1 -181", "line 1: 'at' needs a latitude from -90 to 90 and a longitude from -180 to 180"},
        {"emitter carrier 98.5 60 at 1 2x", "line 1: 'at' needs a latitude from -90 to 90 and a longitude from -180 to 180"},
        {"emitter carrier 98.5 101 at 1 2", "line 1: 'emitter carrier' needs an EIRP from -100 to 100 dBm, not '101'"},
        {"emitter carrier 98.5 high at 1 2", "line 1: 'emitter carrier' needs an EIRP from -100 to 100 dBm, not 'high'"},
        {"emitter carrier -98.5 60 at 1 2", "line 1: not a number of 0 or more: '-98.5'"},
        {"emitter carrier 0 60 at 1 2", "line 1: an emitter needs a frequency above 0"},
        {"emitter plateau 900 800 10 at 1 2", "line 1: plateau ends below its start"},
        {"emitter carrier 98.5 60 at 1 2 at 3 4", "line 1: 'at' given twice"},
        {"carrier 98.5 60 at 1 2", "line 1: 'carrier' takes no 'at'"},
        {"pathloss", "line 1: 'pathloss' needs 1 number"},
        {"pathloss 0.5", "line 1: 'pathloss' needs an exponent from 1 to 10"},
        {"pathloss 11", "line 1: 'pathloss' needs an exponent from 1 to 10"},
        {"pathloss 2 daily 0=1", "line 1: 'pathloss' takes no 'daily'"},
    };
    for (const Case& c : bad) {
        host::rf::Scene sc;
        std::string error;
        EXPECT_FALSE(host::rf::parse_scene(c.text, &sc, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

// The figures are those of a sphere of 6371 km radius. At 60° north a degree of longitude comes
// out about half a metre shorter than half a degree of meridian, because the great circle cuts
// inside the parallel. The last case asks for 0 between equal points.
TEST(WorldModel, GreatCircleDistances) {
    struct Case {
        double lat1, lon1, lat2, lon2, metres;
    } cases[] = {
        {0, 0, 1, 0, 111194.927},     // a degree of a meridian
        {60, 5, 60, 6, 55596.934},    // a degree at 60° north, across the great circle
        {0, 0, 0, 180, 20015086.796}, // half the sphere
        {-33.9, 151.2, -33.9, 151.2, 0},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(host::rf::distance_m(c.lat1, c.lon1, c.lat2, c.lon2), c.metres, 1e-3) << c.lat2 << " " << c.lon2;
}

// The level where the receiver listens on an emitter a chosen distance due
// north of the node.
TEST(WorldModel, LevelFromDistanceFrequencyAndExponent) {
    // The same length of a degree as in the distance test. Node and emitter share longitude 5, so
    // their distance is the difference in latitude times this; even the longest, 1e7 m, is 89.93
    // degrees and stays within the grammar's limit of 90.
    constexpr double METRES_PER_DEGREE = 111194.92664455874;
    struct Case {
        double mhz, metres, exponent, eirpDbm;
        double lossDb, mv;
    } cases[] = {
        {1000, 1000, 2, 20, 92.45, 515.822},
        {1000, 10000, 2, 20, 112.45, 51.5822},
        {1000, 1000, 3, 20, 122.45, 16.3117},
        {98.5, 5000, 2.7, 60, 112.1909, 5314.40},
        {100, 0.2, 2, 0, 12.45, 515822},  // closer than 1 m counts as 1 m
        {2000, 1e7, 2, 0, 178.4706, 0.00257911},
    };
    // Loss is free space at 1 m plus 10 times the exponent per decade of metres. For 1000 MHz that
    // is 32.45 dB at 1 m; 1000 m adds 60 dB with exponent 2, giving 92.45, and 90 dB with exponent
    // 3, giving 122.45. An EIRP of 20 dBm less 92.45 is -72.45 dBm, which is 54.25 dB above the
    // -126.7 dBm of 1 mV, so 515.8 mV.
    for (const Case& c : cases) {
        EXPECT_NEAR(host::rf::path_loss_db(c.mhz * 1e6, c.metres, c.exponent), c.lossDb, 1e-4) << c.mhz << " " << c.metres;
        std::ostringstream text;
        // Keeps the latitude, and with it the distance, close to the table's after the trip
        // through text. The 0.2 m case is written in scientific notation, so the parser has to
        // read that form as well.
        text.precision(15);
        text << "pathloss " << c.exponent << "\nemitter carrier " << c.mhz << " " << c.eirpDbm << " at "
             << c.metres / METRES_PER_DEGREE << " 5";
        host::rf::Scene sc = parsed(text.str());
        host::rf::place(&sc, 0, 5);
        // Compared as a ratio, because the expected levels run from 0.0026 to 515822 mV and no
        // single absolute tolerance would suit both ends.
        EXPECT_NEAR(level_at(sc, 1, c.mhz, 0) / c.mv, 1, 1e-5) << text.str();
    }
    // The document's law, both ways: 1 mV is -126.7 dBm, 100 mV -86.7 dBm.
    EXPECT_DOUBLE_EQ(host::rf::dbm_mv(-126.7), 1);
    // 40 dB above the 1 mV point, and millivolts grow tenfold for every 20 dB: 10^(40/20) = 100.
    EXPECT_NEAR(host::rf::dbm_mv(-86.7), 100, 1e-9);
}

// Every node hears a world's schedules alike, whatever its own seed; a
// scene's follow the node's seed.
TEST(WorldModel, AWorldsSchedulesAreTheSameForEveryNode) {
    // In each 0.5 s slot the emitter is either silent or on one of three channels, so both the hop
    // and the burst draws have to match between the nodes for the comparison below to hold.
    const host::rf::Scene world = parsed("emitter carrier 868 0 at 0 0 hop 0.5 869 870 bursts 0.5 0.5");
    host::rf::Scene near = parsed("floor 1"), far = parsed("floor 1");
    join(&near, world, false);
    join(&far, world, false);
    // Placing comes after the join, so that the joined emitter is there to get its level from the
    // distance.
    place(&near, 0.01, 0);
    place(&far, 0.1, 0);
    int heard = 0;
    for (int slot = 0; slot < 200; slot++) {
        for (double mhz : {868.0, 869.0, 870.0}) {
            const double t = slot * 0.5 + 0.2;
            // The nodes use different seeds, 1 and 99, and must still hear the same slots. Each
            // limit sits just above the 1 mV floor: the emitter adds about 53 mV at 0.01 degrees
            // and about 5 mV at 0.1, so only its presence decides, not its strength.
            const bool a = level_at(near, 1, mhz, t) > 1.01, b = level_at(far, 99, mhz, t) > 1.001;
            EXPECT_EQ(a, b) << mhz << " MHz at " << t << " s";
            heard += a;
        }
    }
    // Half of the 200 slots carry a burst, each heard on one of the three frequencies, so about
    // 100. This also keeps the comparison from passing on silence alone.
    EXPECT_NEAR(heard, 100, 30);
    EXPECT_EQ(near.floorMv, 1);
    // Joined with true, an empty scene takes over the world's floor and jitter, and the floor's
    // `daily` makes it timed.
    host::rf::Scene alone;
    join(&alone, parsed("floor 3 daily 0=1\njitter 2\nemitter carrier 868 0 at 0 0"), true);
    EXPECT_EQ(alone.floorMv, 3);
    EXPECT_EQ(alone.jitterMv, 2);
    EXPECT_TRUE(alone.timed());
}
